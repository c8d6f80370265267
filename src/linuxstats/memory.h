// Memory figures now, from /proc/meminfo.
#pragma once

#include "linuxstats/statistics.h"

namespace vostrel::linuxstats {

// Every plain line of /proc/meminfo as "mem_" + its lower-cased name, in the
// file's unit, plus mem_swapused, mem_swapusedper, mem_memused,
// mem_memusedper, mem_realfree and mem_realfreeper.
common::Result<Stat> Memory(const Paths& paths = {});

}  // namespace vostrel::linuxstats
