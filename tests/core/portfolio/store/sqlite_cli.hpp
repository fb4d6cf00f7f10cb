#pragma once

// The sqlite3 command-line tool as an independent writer and reader of database files in the tests.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavimond::testing {

struct Sqlite3Run {
  int exitCode = 0;
  std::string printed;  // standard output and standard error together
};

// Runs `sqlite3 -batch <database>` with `script` on its standard input.
Sqlite3Run runSqlite3(const std::filesystem::path& database, std::string_view script);
// The same, returning what it printed; throws std::runtime_error (with what it printed) when it exits
// with a failure.
std::string sqlite3(const std::filesystem::path& database, std::string_view script);

// A sqlite3 process that holds a write transaction on the database (and has written `script` inside
// it) until the object goes away; it then ends without committing.
class HeldWriteLock {
 public:
  HeldWriteLock(const std::filesystem::path& database, std::string_view script);
  ~HeldWriteLock();
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace tavimond::testing
