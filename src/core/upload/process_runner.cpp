/*
 * Starts a child program in a private working folder, feeds it a text on standard input and
 * gathers both its outputs until it ends. The launch goes through pipes, vfork and exec; a
 * separate report pipe tells the parent whether exec worked, then one poll loop moves the data and
 * the exit status is collected last. A stop request reaches the child as SIGTERM through a small
 * locked state shared with the stop callback. Folder names carry the process id, so that a later
 * sweep can tell leftovers of ended processes from folders still in use.
 */
#include "core/upload/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/app_support/user_folders.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_descriptor.hpp"
#include "core/fs/private_entries.hpp"
#include "core/text/text.hpp"
#include "core/upload/transport_error.hpp"

namespace tavimond::ProcessRunner {

namespace {

using fs::FileDescriptor;

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Pipe makePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of children started by other threads; a copy held there
  // would delay end of file on the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Where the working folders go, and the start of their names: "<runtime folder>/tavimond/child-<pid>-"
// or, without a runtime folder, "<temporary folder>/tavimond-child-<pid>-".
struct WorkPlace {
  std::filesystem::path parent;
  std::string prefix;
};

WorkPlace workPlace() {
  if (const auto runtime = userFolders::runtimeFolder()) return {*runtime / "tavimond", "child-"};
  return {std::filesystem::temp_directory_path(), "tavimond-child-"};
}

// The private working folder of one run, removed with its contents afterwards.
class WorkFolder {
 public:
  WorkFolder() {
    const WorkPlace place = workPlace();
    fs::createPrivateFolders(place.parent);
    // mkdtemp replaces the six X in place, creating for example "child-4321-a1B2c3" for process
    // 4321. sweepStaleWorkFolders reads the number back, so both must agree on this form.
    std::string pattern = (place.parent / (place.prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "working folder");
    }
    path_ = pattern;
  }
  ~WorkFolder() {
    // The error code form is used because an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Shared by the run and the stop callback: the child is signalled only when it was both started and
// stopped, and never after it was reaped.
struct ProcessBox {
  std::mutex lock;
  pid_t pid = -1;
  bool started = false;
  // Remembers a stop that arrives before the child counts as started; the launching code then
  // sends the signal itself.
  bool cancelled = false;
  bool reaped = false;
};

// The child's whole environment, in place of the parent's. Without an SSH agent the variable is
// present but empty.
std::vector<std::string> childEnvironment() {
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  return {"PATH=/usr/bin:/bin", "HOME=" + userFolders::home().string(), "LANG=en_US.UTF-8",
          std::string("SSH_AUTH_SOCK=") + (agent ? agent : "")};
}

// The result points into `texts`, which must stay alive and unchanged until exec. The closing null
// pointer is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// dup2 gives the copy no close-on-exec flag, but does nothing when both numbers are equal; the
// flag from pipe2 must then be cleared by hand or exec would close the stream.
void moveTo(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Runs in the child of vfork: it shares the parent's memory until exec, so only system calls here,
// nothing that allocates or takes a lock. The parent blocked every signal before vfork; handlers are
// reset before signals are let in, so that none runs on the shared memory.
[[noreturn]] void execChild(pid_t parent, const Pipe& in, const Pipe& out, const Pipe& err, int reportFd,
                            const char* folder, char* const* argv, char* const* envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  int code = 0;
  // If the parent ended before prctl took effect, no death signal would follow; a changed parent
  // id reveals that.
  if (::getppid() != parent) ::_exit(127);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) continue;
    // Ignored signals stay ignored across exec. SIGPIPE is reset even so, because ignoreSigpipe
    // turned it off in the parent; other ignored signals are left as they are.
    if (signal == SIGPIPE || current.sa_handler != SIG_IGN) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      ::sigaction(signal, &reset, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  moveTo(in.read.get(), 0);
  moveTo(out.write.get(), 1);
  moveTo(err.write.get(), 2);
  // Everything above 2 closes at exec; the report pipe stays usable until then.
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (::chdir(folder) == 0) ::execve(argv[0], argv, envp);
  // Reached when chdir or execve failed. After a successful exec the report pipe closes unwritten,
  // which the parent reads as end of file.
  code = errno;
  [[maybe_unused]] auto written = ::write(reportFd, &code, sizeof code);
  ::_exit(127);
}

ProcessOutput startFailure(const std::string& program, int error) {
  ProcessOutput output;
  output.status = 127;
  output.standardError = "could not start " + program + ": " + std::strerror(error);
  return output;
}

// Process-wide: writing to a child that has closed its input then fails with EPIPE, which pump
// handles, instead of killing this program.
void ignoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

// Writes the input and reads both outputs until both reach end of file.
void pump(Pipe& in, Pipe& out, Pipe& err, std::string_view input, ProcessOutput& output,
          std::string& errBytes, const StderrCallback& onStderr) {
  ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) in.write.reset();
  std::array<char, 65536> buffer{};
  // Input still unwritten does not keep the loop going: once both outputs have ended, the rest is
  // dropped.
  while (out.read || err.read) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    // Closed descriptors are left out, so positions in `fds` shift; the loop below therefore tells
    // pipes apart by descriptor, not by index.
    auto watch = [&](const FileDescriptor& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(out.read, POLLIN);
    watch(err.read, POLLIN);
    watch(in.write, POLLOUT);
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.get()) {
        // The write end is non-blocking. With a blocking write, a long input could fill the pipe
        // while the child waits for its own output to be read, and neither would move on.
        const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Of 100 bytes a first write may take 60, leaving the pipe open for the other 40. Closing
        // it afterwards gives the child its end of input; an error such as EPIPE closes it early.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
        continue;
      }
      const bool isErr = fds[i].fd == err.read.get();
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (isErr ? err.read : out.read).reset();
        continue;
      }
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      if (!isErr) {
        output.standardOutput.append(chunk);
        continue;
      }
      errBytes.append(chunk);
      // A chunk that cuts a character in two is not passed on, but its bytes stay in `errBytes`,
      // which is decoded as a whole at the end.
      if (onStderr && text::isValidUtf8(chunk)) onStderr(chunk);
    }
  }
  in.write.reset();
}

}  // namespace

ProcessOutput runObservingLaunch(const std::string& program, const std::vector<std::string>& args,
                                 std::string_view input, const StderrCallback& onStderr, std::stop_token stop,
                                 const std::function<void()>& afterLaunch) {
  ignoreSigpipe();
  // A stop before the launch throws; a later one signals the child, and the result is returned as
  // usual.
  if (stop.stop_requested()) throw TaskCancelled();

  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = childEnvironment();
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  std::optional<WorkFolder> folder;
  try {
    folder.emplace();
  } catch (const std::system_error& error) {
    return startFailure(program, error.code().value());
  }
  Pipe in = makePipe(), out = makePipe(), err = makePipe(), report = makePipe();

  ProcessBox box;
  // If the stop is already requested, the callback runs right here, before there is a pid. `box`
  // is declared first so that it outlives the callback.
  std::stop_callback onStop(stop, [&box] {
    std::lock_guard guard(box.lock);
    box.cancelled = true;
    if (box.started && !box.reaped) ::kill(box.pid, SIGTERM);
  });

  // vfork, not fork: fork copies the page tables of everything the process holds (the vision model's
  // weights in the desktop program), which made every child cost tens of milliseconds more.
  const pid_t parent = ::getpid();
  // Taken before vfork, like argv and envp, since the child may not allocate.
  const char* const folderPath = folder->path().c_str();
  sigset_t all;
  sigset_t saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::vfork();
  if (pid == 0) execChild(parent, in, out, err, report.write.get(), folderPath, argv.data(), envp.data());
  // Saved before signals are let in again, as a handler could change errno.
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return startFailure(program, forkError);

  // The parent must drop the child's ends: its own copies would keep the reads below from ever
  // seeing end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();
  int launchError = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &launchError, sizeof launchError);
  } while (got < 0 && errno == EINTR);
  // A full int means the launch failed with that errno; zero bytes mean exec succeeded. The failed
  // child is still waited for, so that no zombie remains.
  if (got == static_cast<ssize_t>(sizeof launchError)) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    return startFailure(program, launchError);
  }

  if (afterLaunch) afterLaunch();
  {
    std::lock_guard guard(box.lock);
    box.pid = pid;
    box.started = true;
    if (box.cancelled) ::kill(pid, SIGTERM);
  }

  ProcessOutput output;
  std::string errBytes;
  try {
    pump(in, out, err, input, output, errBytes, onStderr);
  } catch (...) {
    std::lock_guard guard(box.lock);
    ::kill(pid, SIGTERM);
  }

  // Wait without reaping, close the door on the stop callback, then reap.
  siginfo_t info{};
  // Until it is reaped, the ended child keeps its pid, so a stop callback running now cannot hit
  // an unrelated process that was given the same number.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(box.lock);
    box.reaped = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    // The status is a signal number here, such as 15 for SIGTERM; `signaled` tells it from an exit
    // code of 15.
    output.status = WTERMSIG(status);
    output.signaled = true;
  } else {
    output.status = WEXITSTATUS(status);
  }
  output.standardError = text::utf8(text::scalars(errBytes));
  return output;
}

ProcessOutput run(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                  const StderrCallback& onStderr, std::stop_token stop) {
  return runObservingLaunch(program, args, input, onStderr, std::move(stop), {});
}

std::filesystem::path workFolderParent() { return workPlace().parent; }

void sweepStaleWorkFolders() {
  const WorkPlace place = workPlace();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(place.parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(place.prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(place.prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // From "4321-a1B2c3" this reads 4321 and stops at the dash. A name without a positive number,
    // or with no dash right after it, is left alone.
    if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') continue;
    struct stat info {};
    // lstat does not follow links, so a link to a folder is skipped, as are folders of other users
    // in a shared temporary folder.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
      continue;
    // A process of that id that exists (or that this user may not signal) may still use it.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace tavimond::ProcessRunner
