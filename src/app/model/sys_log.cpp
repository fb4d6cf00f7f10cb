/*
 * Passes the line to syslog(3) as an argument of a fixed format, so a percent sign in it stays
 * text; the copy supplies the terminating null.
 */
#include "app/model/sys_log.hpp"

#include <syslog.h>

#include <string>

namespace tavimond::app {

void SystemLog::error(std::string_view line) {
  const std::string text(line);
  ::syslog(LOG_USER | LOG_ERR, "%s", text.c_str());
}

}  // namespace tavimond::app
