#pragma once

// Runs one child program (curl, sftp) and collects what it says.
//
// The child gets exactly four environment variables (PATH "/usr/bin:/bin", HOME, LANG "en_US.UTF-8"
// and SSH_AUTH_SOCK, empty when the program has none), no descriptor above 2, a fresh private (0700)
// working folder that is removed with its contents after the run ("tavimond/child-<pid>-XXXXXX" in
// the user's runtime folder, or "tavimond-child-<pid>-XXXXXX" in the temporary folder without one;
// a killed program's are removed by `sweepStaleWorkFolders`), and the termination signal when
// the thread that started it goes away, so that no child outlives a killed program. Its arguments
// are passed as they are, without a shell. Standard input is written while both outputs are read,
// in one poll() loop; standard error is handed to `onStderr` chunk by chunk as it arrives (a chunk
// that is not valid UTF-8 on its own is kept but not reported).
//
// A stop requested through the token sends the child SIGTERM, under the run's lock and only before
// the child is reaped (never a reused process id). The run then returns the child's own ending,
// which for a child that catches the signal (sftp exits 1) is not 15: callers decide by the token.
//
// Throws TaskCancelled only when a stop is already requested on entry (no child starts). Every
// other outcome is a ProcessOutput; a program that cannot start is status 127 with "could not start
// <path>: <reason>" as its standard error. The process ignores SIGPIPE from the first run on.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct ProcessOutput {
  int status = 0;              // exit status; the signal number when ended by a signal; 127: no start
  std::string standardOutput;  // bytes as written
  std::string standardError;   // decoded as UTF-8, invalid sequences replaced by U+FFFD
  bool signaled = false;       // ended by a signal it did not catch
};

namespace ProcessRunner {

using StderrCallback = std::function<void(std::string_view chunk)>;

ProcessOutput run(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                  const StderrCallback& onStderr, std::stop_token stop);

// The same, with `afterLaunch` called once the child has started and before the run marks it
// started: the moment in which a stop must still reach the child (for tests of that moment).
ProcessOutput runObservingLaunch(const std::string& program, const std::vector<std::string>& args,
                                 std::string_view input, const StderrCallback& onStderr, std::stop_token stop,
                                 const std::function<void()>& afterLaunch);

// The folder that holds the runs' working folders.
std::filesystem::path workFolderParent();

// Removes the working folders of processes that no longer exist (a program that was killed). Errors
// are ignored: a sweep never fails the caller.
void sweepStaleWorkFolders();

}  // namespace ProcessRunner

}  // namespace tavimond
