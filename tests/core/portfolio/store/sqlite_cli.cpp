/*
 * Drives the sqlite3 command-line tool as a child process through two pipes, one for its input and
 * one for what it prints. A single run feeds a script, reads the answer to its end and then
 * collects the exit status; a held lock keeps the input open from construction to destruction. In
 * both, closing the input pipe is what lets sqlite3 finish.
 */
#include "core/portfolio/store/sqlite_cli.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavimond::testing {

namespace {

// A pipe may take only part of the bytes, so the rest is offered again until none is left.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to sqlite3");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Starts sqlite3 on the database with its standard input and output on pipes; standard error joins
// standard output.
pid_t spawnSqlite3(const std::filesystem::path& database, int& input, int& output) {
  // O_CLOEXEC keeps the unused pipe ends out of sqlite3: with its own copy of in[1] it would never
  // see the end of its input. dup2 clears the flag on 0, 1 and 2.
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execlp("sqlite3", "sqlite3", "-batch", database.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input = in[1];
  output = out[0];
  return pid;
}

}  // namespace

Sqlite3Run runSqlite3(const std::filesystem::path& database, std::string_view script) {
  int input = -1;
  int output = -1;
  const pid_t pid = spawnSqlite3(database, input, output);
  // A helper process writes the script, so that a long script and a long answer cannot block each
  // other.
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(output);
    try {
      writeAll(input, script);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(input);
  std::string printed;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::waitpid(pid, &status, 0);
  // The second wait has overwritten status, so this is the result of sqlite3: 127 if it could not
  // be started, 128 if it did not exit normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, std::move(printed)};
}

std::string sqlite3(const std::filesystem::path& database, std::string_view script) {
  Sqlite3Run run = runSqlite3(database, script);
  if (run.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + run.printed);
  return std::move(run.printed);
}

HeldWriteLock::HeldWriteLock(const std::filesystem::path& database, std::string_view script) {
  pid_ = spawnSqlite3(database, input_, output_);
  // BEGIN IMMEDIATE asks for the write lock at once, not at the first write. The input stays open,
  // so sqlite3 waits for more with the transaction open.
  writeAll(input_, "BEGIN IMMEDIATE;\n" + std::string(script) + "\nSELECT 'locked';\n");
  std::string printed;
  char c;
  while (printed.find("locked\n") == std::string::npos) {
    const ssize_t n = ::read(output_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("sqlite3 did not take the lock: " + printed);
    printed.push_back(c);
  }
}

HeldWriteLock::~HeldWriteLock() {
  ::close(input_);  // sqlite3 reads the end of its input and leaves without committing
  char buffer[256];
  while (::read(output_, buffer, sizeof buffer) > 0) {
  }
  ::close(output_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace tavimond::testing
