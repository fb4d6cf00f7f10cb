/*
 * A thread takes connections one after another: it reads the request up to the blank line, records
 * the path, calls the test's handler and writes the answer whole, cut short, chunked or left
 * hanging. The waits for a connection, for the request and for a stalled client's close also watch
 * a wake pipe, so the destructor can end them. The recorded paths are shared with the test's
 * thread under a mutex.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tavimond::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client's early
// close into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int connection, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one, for baseUrl.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot start the test HTTP server");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  // The flag is set before the byte is written, so serve finds it set when it wakes. Nothing reads
  // that byte, so every later poll wakes too. The descriptors are closed after the join, when the
  // thread no longer uses them.
  stopping_ = true;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpTestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpTestServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void HttpTestServer::clearRequests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

void HttpTestServer::serve() {
  while (!stopping_) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) <= 0 || (watched[1].revents & POLLIN) != 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void HttpTestServer::answer(int connection) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, 10000) <= 0 || (watched[1].revents & POLLIN) != 0) return;
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  // "GET /path HTTP/1.1"
  const std::size_t start = request.find(' ') + 1;
  // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, which gives "/a".
  const std::string path = request.substr(start, request.find(' ', start) - start);
  {
    // Recorded before the answer is sent, so a client that has its answer finds its path in
    // requests(). The lock is released before the handler runs.
    std::lock_guard guard(lock_);
    requests_.push_back(path);
  }
  const Response response = handler_(path);
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  head += response.chunked ? std::string("Transfer-Encoding: chunked")
                           : "Content-Length: " + std::to_string(response.body.size());
  head += "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!sendAll(connection, head.data(), head.size())) return;
  // With a body of 100 bytes and dropAfter 40, the header still says 100, but 40 are sent before
  // the close.
  const std::size_t bodyBytes =
      std::min(response.body.size(), response.dropAfter.value_or(response.body.size()));
  if (!response.chunked) {
    if (sendAll(connection, response.body.data(), bodyBytes) && response.stall) waitForClose(connection);
    return;
  }
  // A body of 5000 bytes goes out as chunks of 4096 and 904, with the hexadecimal sizes 1000 and
  // 388.
  for (std::size_t at = 0; at < bodyBytes; at += 4096) {
    const std::string chunk = response.body.substr(at, std::min<std::size_t>(4096, bodyBytes - at));
    char size[32];
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    if (!sendAll(connection, size, static_cast<std::size_t>(length)) ||
        !sendAll(connection, chunk.data(), chunk.size()) || !sendAll(connection, "\r\n", 2))
      return;
  }
  if (response.stall) {
    // The closing zero chunk is sent only after a whole body, so a client can tell a dropped or
    // stalled answer from a finished one.
    waitForClose(connection);
  } else if (bodyBytes == response.body.size()) {
    sendAll(connection, "0\r\n\r\n", 5);
  }
}

void HttpTestServer::waitForClose(int connection) {
  char buffer[4096];
  while (true) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 || (watched[1].revents & POLLIN) != 0) return;
    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace tavimond::testing
