#pragma once

// The system log, for the failures the user has to be able to find later (saving the batch). One line
// per call, from any thread.

#include <string_view>

namespace tavimond::app {

class SysLog {
 public:
  virtual ~SysLog() = default;
  virtual void error(std::string_view line) = 0;
};

// syslog(3) under the program's name.
class SystemLog final : public SysLog {
 public:
  void error(std::string_view line) override;
};

}  // namespace tavimond::app
