#include "core/upload/process_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/upload/transport_error.hpp"

namespace tavimond {
namespace {

const std::string kProbe = TAVIMOND_CHILD_PROBE;

// "key=value" lines of the probe's report, repeated keys joined by ",".
std::map<std::string, std::string> reportOf(const ProcessOutput& output) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(output.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string& value = facts[line.substr(0, equals)];
    value += (value.empty() ? "" : ",") + line.substr(equals + 1);
  }
  return facts;
}

// The child is gone (reaped, not a zombie) and its working folder with it.
void expectNothingLeft(const std::map<std::string, std::string>& facts) {
  if (facts.count("pid")) {
    const pid_t pid = std::stoi(facts.at("pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "child " << pid << " still exists";
  }
  if (facts.count("cwd")) {
    EXPECT_FALSE(std::filesystem::exists(facts.at("cwd")));
  }
}

TEST(ProcessRunner, ChildSeesFourVariablesThreeDescriptorsAndItsInput) {
  ::unsetenv("SSH_AUTH_SOCK");
  ::setenv("TAVIMOND_SECRET_PROBE", "must not pass", 1);
  const ProcessOutput output = ProcessRunner::run(kProbe, {"report"}, "line one\nline two", {}, {});
  ::unsetenv("TAVIMOND_SECRET_PROBE");
  EXPECT_EQ(output.status, 0);
  EXPECT_FALSE(output.signaled);
  const auto facts = reportOf(output);
  EXPECT_EQ(facts.at("env"), "PATH=/usr/bin:/bin,HOME=" + std::string(std::getenv("HOME")) +
                                 ",LANG=en_US.UTF-8,SSH_AUTH_SOCK=");
  EXPECT_EQ(facts.at("fd"), "0,1,2");
  EXPECT_NE(output.standardOutput.find("stdin=line one\nline two\n"), std::string::npos);
  // In the user's runtime folder (the tests' own), named for this process.
  const std::filesystem::path cwd = facts.at("cwd");
  EXPECT_EQ(cwd.parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "tavimond");
  EXPECT_TRUE(cwd.filename().string().starts_with("child-" + std::to_string(::getpid()) + "-")) << cwd;
  expectNothingLeft(facts);

  ::setenv("SSH_AUTH_SOCK", "/run/agent.sock", 1);
  const auto withAgent = reportOf(ProcessRunner::run(kProbe, {"report"}, "", {}, {}));
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_NE(withAgent.at("env").find("SSH_AUTH_SOCK=/run/agent.sock"), std::string::npos);
  EXPECT_NE(withAgent.at("stdin").find(""), std::string::npos);  // empty input: end of file at once
}

// A killed program's working folders go at the next start; those of living processes stay.
// The child starts with no signal blocked and SIGPIPE at its default (the program ignores it); the
// caller's own mask is as it was (the run blocks every signal while it starts the child).
TEST(ProcessRunner, ChildSignalsStartClean) {
  sigset_t blocked;
  sigset_t saved;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  const ProcessOutput output = ProcessRunner::run("/bin/cat", {"/proc/self/status"}, "", {}, {});
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, &saved, &after);
  EXPECT_EQ(::sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(::sigismember(&after, SIGUSR1), 0);
  const auto field = [&](const std::string& name) {
    const auto at = output.standardOutput.find("\n" + name + ":\t");
    return at == std::string::npos ? std::string() : output.standardOutput.substr(at + name.size() + 3, 16);
  };
  const auto has = [&](const std::string& mask, int signal) {
    return (std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1;
  };
  ASSERT_EQ(output.status, 0) << output.standardError;
  EXPECT_EQ(field("SigBlk"), "0000000000000000");
  EXPECT_FALSE(has(field("SigIgn"), SIGPIPE));
}

TEST(ProcessRunner, SweepRemovesOnlyFoldersOfEndedProcesses) {
  const auto parent = ProcessRunner::workFolderParent();
  std::filesystem::create_directories(parent);
  // A process that has ended: a child of this test, reaped.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const auto stale = parent / ("child-" + std::to_string(ended) + "-AbC123");
  const auto living = parent / ("child-" + std::to_string(::getpid()) + "-AbC123");
  const auto other = parent / "notes";
  for (const auto& folder : {stale, living, other}) std::filesystem::create_directories(folder / "inner");
  ProcessRunner::sweepStaleWorkFolders();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(living));
  EXPECT_TRUE(std::filesystem::exists(other));
  std::filesystem::remove_all(living);
  std::filesystem::remove_all(other);
}

TEST(ProcessRunner, StandardErrorArrivesInPiecesInOrder) {
  std::mutex lock;
  std::vector<std::string> chunks;
  const ProcessOutput output = ProcessRunner::run(kProbe, {"pieces", "8"}, "",
                                                  [&](std::string_view chunk) {
                                                    std::lock_guard guard(lock);
                                                    chunks.emplace_back(chunk);
                                                  },
                                                  {});
  std::string joined;
  for (const std::string& chunk : chunks) joined += chunk;
  const std::string expected = "piece 0;piece 1;piece 2;piece 3;piece 4;piece 5;piece 6;piece 7;";
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(output.standardError, expected);
  EXPECT_GT(chunks.size(), 1u);
}

TEST(ProcessRunner, ProgramThatCannotStartIsStatus127) {
  const ProcessOutput output = ProcessRunner::run("/nonexistent/curl", {"-q"}, "input", {}, {});
  EXPECT_EQ(output.status, 127);
  EXPECT_FALSE(output.signaled);
  EXPECT_TRUE(output.standardOutput.empty());
  EXPECT_EQ(output.standardError.rfind("could not start /nonexistent/curl: ", 0), 0u) << output.standardError;
}

TEST(ProcessRunner, StopBeforeDuringAndAtLaunch) {
  {  // Before: nothing starts.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ProcessRunner::run(kProbe, {"report"}, "", {}, stop.get_token()), TaskCancelled);
  }
  {  // During: the child is terminated once it is running.
    std::stop_source stop;
    const ProcessOutput output = ProcessRunner::run(
        kProbe, {"wait"}, "",
        [&](std::string_view chunk) {
          if (chunk.find("ready") != std::string_view::npos) stop.request_stop();
        },
        stop.get_token());
    EXPECT_TRUE(output.signaled);
    EXPECT_EQ(output.status, SIGTERM);
    expectNothingLeft(reportOf(output));
  }
  {  // At launch: stopped after the child started, before the run marked it started.
    std::stop_source stop;
    const ProcessOutput output = ProcessRunner::runObservingLaunch(kProbe, {"wait"}, "", {}, stop.get_token(),
                                                                   [&] { stop.request_stop(); });
    EXPECT_TRUE(output.signaled);
    EXPECT_EQ(output.status, SIGTERM);
    expectNothingLeft(reportOf(output));
  }
  {  // A child that catches the signal ends its own way; the caller tells a stop by its token.
    std::stop_source stop;
    const ProcessOutput output = ProcessRunner::run(
        kProbe, {"trap"}, "",
        [&](std::string_view chunk) {
          if (chunk.find("ready") != std::string_view::npos) stop.request_stop();
        },
        stop.get_token());
    EXPECT_FALSE(output.signaled);
    EXPECT_EQ(output.status, 1);
    EXPECT_NE(output.standardError.find("caught"), std::string::npos);
    expectNothingLeft(reportOf(output));
  }
}

TEST(ProcessRunner, ManyRunsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      const std::string input = "input " + std::to_string(i);
      const ProcessOutput output = ProcessRunner::run(kProbe, {"report"}, input, {}, {});
      if (output.status == 0 && output.standardOutput.find("stdin=" + input + "\n") != std::string::npos &&
          reportOf(output).at("fd") == "0,1,2") {
        ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 6);
}

}  // namespace
}  // namespace tavimond
