#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time, one answer per
// connection, each answer made by the test's handler from the request path.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavimond::testing {

class HttpTestServer {
 public:
  struct Response {
    Response(int statusCode = 200, std::string content = {},
             std::vector<std::pair<std::string, std::string>> extraHeaders = {},
             std::optional<std::size_t> dropAfterBytes = std::nullopt)
        : status(statusCode),
          body(std::move(content)),
          headers(std::move(extraHeaders)),
          dropAfter(dropAfterBytes) {}

    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Close the connection after this many bytes of the body, although Content-Length promised all.
    std::optional<std::size_t> dropAfter;
    // Send the body in chunks of 4096 bytes with no Content-Length (Transfer-Encoding: chunked).
    bool chunked = false;
    // After what is sent of the body, keep the connection open and silent until the client closes it.
    bool stall = false;
  };
  using Handler = std::function<Response(const std::string& path)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  void clearRequests();

 private:
  void serve();
  void answer(int connection);
  // Waits until the client closes the connection or the server stops.
  void waitForClose(int connection);

  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tavimond::testing
