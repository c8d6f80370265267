// There is no Windows event log and no performance-counter library here:
// loading them fails, which the checks and validation report as such.
#include "winapi/evt_api.h"
#include "winapi/pdh_api.h"

namespace vostrel::winapi {

common::Result<EvtApi*> LoadEvtApi() {
  return common::Fail("failed to load wevtapi.dll: the Windows Event Log is not available on this system");
}

common::Result<PdhApi*> LoadPdhApi() {
  return common::Fail("failed to load pdh.dll: performance counters are not available on this system");
}

}  // namespace vostrel::winapi
