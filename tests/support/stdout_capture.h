// Collects what the process writes to file descriptor 1 while it lives.
#pragma once

#include <string>

namespace vostrel::testing {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture() { Take(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture and returns everything written since it began. Take
  // it before asserting: a failing assertion prints to standard output too.
  std::string Take();

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace vostrel::testing
