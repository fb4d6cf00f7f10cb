/*
 * Starts a program with its standard input and output on two pipes and its standard error in a
 * file, then exchanges JSON messages with it, one per line. A request writes a line and takes the
 * next line read as its answer, so it fits only while no other message is due; a caller expecting
 * notifications uses send and readLine itself. Bytes read past a line feed stay buffered for the
 * next read. Closing the input gives the child its end of file, so a caller does that before
 * waiting for a normal exit.
 */
#include "mcp_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tavimond::testing {

MCPChild::MCPChild(const std::filesystem::path& stderrFile)
    : MCPChild(std::vector<std::string>{TAVIMOND_PROGRAM, "--mcp"}, stderrFile) {}

MCPChild::MCPChild(const std::vector<std::string>& command, const std::filesystem::path& stderrFile,
                   bool nonBlocking) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int in[2];
  int out[2];
  // Close-on-exec drops the child's spare pipe ends at execv. A surviving copy of its own input's
  // write end would keep it from ever seeing end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    if (nonBlocking) {
      ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
      ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

MCPChild::~MCPChild() {
  // Both ends close before the wait, so a child blocked on reading or writing is released.
  closeInput();
  closeOutputReader();
  if (pid_ > 0) wait();
}

void MCPChild::send(const std::string& line) {
  const std::string withEnd = line + "\n";
  std::string_view bytes = withEnd;
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error("cannot write to the server");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string MCPChild::readLine() {
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[65536];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    // At the end, an unfinished last line is returned once, then empty strings.
    if (n <= 0) return std::exchange(pending_, {});
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

json::Value MCPChild::request(int id, const std::string& method, const json::Value& params) {
  send(json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
  return json::parse(readLine());
}

json::Value MCPChild::callTool(int id, const std::string& name, const json::Value& arguments) {
  return request(id, "tools/call", {{"name", name}, {"arguments", arguments}})["result"];
}

void MCPChild::closeInput() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
}

void MCPChild::closeOutputReader() {
  if (output_ >= 0) ::close(std::exchange(output_, -1));
}

int MCPChild::wait() {
  int status = 0;
  // Resetting pid_ keeps the destructor from waiting a second time.
  if (::waitpid(std::exchange(pid_, -1), &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

json::Value resultText(const json::Value& toolResult) {
  return json::parse(toolResult.at("content").at(0).at("text").get<std::string>());
}

}  // namespace tavimond::testing
