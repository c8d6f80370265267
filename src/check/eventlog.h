// Event-log checks: the new events of one Windows event-log channel, each
// turned into one line for the member checks.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "check/worker.h"
#include "winapi/eventreader.h"

namespace vostrel::check {

struct EventLogSources {
  winapi::EvtApi* api = nullptr;  // the system's when null
};

// "Information", "Critical", "Error", "Warning", "Verbose" or "Level%d".
std::string LevelName(uint8_t level);

// "YYYY-MM-DDThh:mm:ss|level|event id|provider|message on one line".
std::string EventLine(const winapi::EventRecord& record);

// Reads the channel one step after the start, then at every step.
void RunEventLog(std::stop_token stop, MultiCheckWorker& worker, const EventLogSources& sources = {});

}  // namespace vostrel::check
