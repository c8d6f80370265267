/*
 * Turns a command text into words, runs them as one process per step and gives each output line to
 * the member checks that read its stream. RunCommandCheck drives the loop; MeasureCommand clears
 * the old result, runs the command under the configured timeout, and then judges the outcome in
 * two stages: first how the process ended, then what its output was worth. Since the stages are
 * separate, a command that timed out or returned an error code still reaches the sending code at
 * the end.
 */
#include "check/command.h"

#include "common/os/subprocess.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vostrel::check {
namespace {

// Appends one character, or U+FFFD for a byte that is not valid UTF-8.
// Returns the index after it.
size_t TakeCharacter(std::string_view text, size_t i, std::string& word) {
  size_t start = i;
  // DecodeUtf8 moves i past what it decoded. A genuine U+FFFD in the text takes three bytes and is
  // copied as it is; only a replacement that used up a single byte marks an invalid one.
  if (common::DecodeUtf8(text, i) == common::kReplacement && i - start == 1) {
    word += "\xEF\xBF\xBD";
  } else {
    word.append(text.substr(start, i - start));
  }
  return i;
}

}  // namespace

std::vector<std::string> SplitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from whether word is empty, so that a pair of quotes with nothing between them
  // still makes an (empty) word.
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
        ++i;
      } else {
        i = TakeCharacter(text, i, word);
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word.
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '"' || c == '\'') {
      // A quote does not end the word it stands in: a"b c"d becomes the one word ab cd.
      quote = c;
      inWord = true;
      ++i;
    } else {
      inWord = true;
      i = TakeCharacter(text, i, word);
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

void MeasureCommand(std::stop_token stop, MultiCheckWorker& worker) {
  config::MultiCheck& m = worker.multiCheck();
  worker.ResetResult();
  std::vector<std::string> words = SplitCommand(m.Execute);
  if (words.empty()) {
    worker.Error("Empty command");
    return;
  }

  // Which stream each member reads, decided once per measurement.
  std::vector<bool> readsStderr;
  for (const config::Check* c : m.SubChecks) {
    readsStderr.push_back(c->ReadsStderr());
  }
  auto onLine = [&](std::string_view line, bool isStderr) {
    for (size_t i = 0; i < m.SubChecks.size(); ++i) {
      // The flags were pushed in the order of SubChecks, so i names the same member in both.
      if (readsStderr[i] == isStderr) worker.ProcessLine(i, line);
    }
  };
  common::CommandDeadline deadline(worker.clock(), std::chrono::seconds(m.Timeout));
  auto outcome = common::RunCommand(words, stop, deadline, onLine);
  if (!outcome) {
    worker.Error("Failed execute command %s %s", common::Excerpt(m.Execute), outcome.error());
    worker.MeasurementFailed();
    worker.SendDefault();
    return;
  }

  if (outcome->timedOut) {
    if (common::AgentHealth* health = worker.services().health) ++health->killed;
    worker.Warn("Process timeout %d sec. Cancel execution. \"%s\"", m.Timeout, common::Excerpt(m.Execute));
    worker.MeasurementFailed();
  } else if (outcome->stopped || stop.stop_requested()) {
    // Nothing is sent after a stop, not even a default, and this also holds when the process had
    // already ended by itself.
    return;
  } else if (outcome->waitError) {
    worker.Error("Failed check process after execution. %s \"%s\"", *outcome->waitError, common::Excerpt(m.Execute));
    worker.MeasurementFailed();
  } else if (outcome->exitCode != 0) {
    // A positive code is only logged: code 1 after three lines still goes on to SendResult.
    worker.Error("Command return code %d \"%s\"", outcome->exitCode, common::Excerpt(m.Execute));
    // Ended by a signal: whatever it printed is not a measurement.
    if (outcome->exitCode < 0) worker.MeasurementFailed();
  }

  if (outcome->longLines > 0) {
    if (common::AgentHealth* health = worker.services().health) health->skippedLines += outcome->longLines;
    worker.Warn("Skipped %d lines longer than %d bytes in the output of \"%s\"", outcome->longLines,
                static_cast<int64_t>(common::kLineBufferMax), common::Excerpt(m.Execute));
  }
  // Tested before longLines, so one readable line is enough to send the result even when others
  // were skipped.
  if (outcome->lines > 0) {
    worker.SendResult();
  } else if (outcome->longLines > 0) {
    worker.SendDefault();  // output there was, but no line the rules could read
  } else {
    worker.Warn("Command has empty output. \"%s\"", common::Excerpt(m.Execute));
    worker.SendDefault();
  }
}

void RunCommandCheck(std::stop_token stop, MultiCheckWorker& worker) {
  do {
    MeasureCommand(stop, worker);
    // Reached however MeasureCommand returned: a failed or empty command ends its step, not the
    // loop.
    worker.StepEnds();
  } while (worker.schedule().WaitForNext(stop));
}

}  // namespace vostrel::check
