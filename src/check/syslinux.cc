#include "check/syslinux.h"

#include <memory>

#include "linux/blockdevice.h"
#include "linux/cpu.h"
#include "linux/memory.h"
#include "linux/network.h"

namespace vostrel::check {

void runSysLinux(std::stop_token stop, base& b) { runSysLinux(stop, b, SysLinuxSources{}); }

void runSysLinux(std::stop_token stop, base& b, const SysLinuxSources& sources) {
  config::MultiCheck& m = b.multiCheck();
  const std::string& subgroup = m.Subgroup;
  std::function<common::Result<linux::Stat>()> take;
  bool waitFirst = true;
  // The sources that keep a previous sample take it now, so that the first
  // measurement one step later has a full step to compare with.
  if (subgroup == "fs") {
    take = [&] { return linux::FileSystem(m.Path, stop, sources.df); };
    waitFirst = false;
  } else if (subgroup == "mem") {
    take = [&] { return linux::Memory(sources.paths); };
    waitFirst = false;
  } else if (subgroup == "cpu") {
    auto cpu = std::make_shared<linux::CPU>(sources.paths);
    take = [cpu] { return cpu->Stat(); };
  } else if (subgroup == "net") {
    auto net = std::make_shared<linux::Network>(m.Ifname, sources.paths, b.clock());
    take = [net] { return net->Stat(); };
  } else if (subgroup == "bdev") {
    auto dev = std::make_shared<linux::BlockDevice>(m.Path, sources.paths, b.clock());
    take = [dev] { return dev->Stat(); };
  } else {
    b.error("Unknown subgroup=%s", subgroup);
    return;
  }
  if (waitFirst && !b.waitForNextStep(stop)) return;
  do {
    auto stat = take();
    if (!stat) {
      b.error("Failed generate statistics. Subgroup %s. %s", subgroup, stat.error());
      continue;
    }
    for (config::Check* c : m.SubChecks) {
      auto found = stat->find(c->TypeValue());
      if (found == stat->end()) continue;
      b.queue().PutFloat(c->Objcode ? *c->Objcode : "", c->Parnum, c->ApplyCalc(found->second), c->Parname,
                         c->Uom ? *c->Uom : "");
    }
  } while (b.waitForNextStep(stop));
}

}  // namespace vostrel::check
