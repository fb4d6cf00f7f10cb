#include "core/mcp/mcp_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/fs/file_descriptor.hpp"
#include "core/mcp/mcp_json.hpp"

namespace tavimond {
namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr std::size_t kDescribeIndex = 3;  // describe_photos in MCPServer::toolNames

constexpr const char* kDescribeBusy =
    "describe_photos is already describing photos for another call, and one runs at a time. Nothing was "
    "done. Wait for the other call's answer, then call again.";

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\r' && c != '\t') return false;
  }
  return true;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& word) {
  for (std::string_view item : list) {
    if (item == word) return true;
  }
  return false;
}

const json::Value& emptyObject() {
  static const json::Value empty = json::Value::object();
  return empty;
}

// A member of an object, or null when it is missing.
const json::Value& member(const json::Value& object, const char* key) {
  static const json::Value null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// The compact form of one answer object; an answer that cannot be written becomes the internal error
// with the same id, so that the client is never left waiting.
std::string encodeAnswer(const json::Value& answer) {
  if (std::optional<std::string> bytes = MCPServer::encode(answer)) return *std::move(bytes);
  const json::Value id = MCPJSON::sanitize(member(answer, "id"));
  return *MCPServer::encode(
      MCPServer::errorObject(id, kInternalError, "Internal error: the answer could not be encoded."));
}

using ToolHandler =
    std::function<json::Value(const MCPServer&, const json::Value& arguments,
                              const std::optional<json::Value>& token, const MCPServer::Notify&)>;

// In the order of MCPServer::toolNames.
const std::array<ToolHandler, 6>& toolHandlers() {
  static const std::array<ToolHandler, 6> handlers{
      [](const MCPServer& s, const json::Value& a, const auto&, const auto&) { return s.checkPhotos(a); },
      [](const MCPServer&, const json::Value& a, const auto&, const auto&) {
        return MCPServer::fitKeywords(a);
      },
      [](const MCPServer&, const json::Value& a, const auto&, const auto&) {
        return MCPServer::readMetadata(a);
      },
      [](const MCPServer& s, const json::Value& a, const auto& token, const auto& notify) {
        return s.describePhotos(a, token, notify);
      },
      [](const MCPServer&, const json::Value& a, const auto&, const auto&) {
        return MCPServer::writeMetadata(a);
      },
      [](const MCPServer&, const json::Value& a, const auto&, const auto&) {
        return MCPServer::exportCSV(a);
      },
  };
  return handlers;
}

// Blocks until `in` has input, has ended or failed (true: read it), or `stop` is signalled (false).
bool waitForInput(int in, int stop) {
  std::array<pollfd, 2> entries{pollfd{in, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries.data(), stop >= 0 ? 2 : 1, -1);
    if (ready > 0) return entries[1].revents == 0 && (entries[0].revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Blocks until `out` takes more bytes, has hung up or failed; false when it cannot be waited on.
bool waitForOutput(int out) {
  pollfd entry{out, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The answers of one batch, in the order of its messages. Every place starts open and is filled once:
// by the reading thread, or, for a describe call that went on beside, by that call's thread. Whoever
// fills the last place gets the batch's answer to send.
class PendingBatch {
 public:
  explicit PendingBatch(std::size_t size) : answers_(size), open_(size) {}

  // The whole answer when this filled the last place and some message has an answer; else nothing.
  std::optional<std::string> fill(std::size_t index, std::optional<std::string> answer) {
    const std::lock_guard lock(mutex_);
    answers_[index] = std::move(answer);
    if (--open_ > 0) return std::nullopt;
    std::string whole;
    for (const std::optional<std::string>& each : answers_) {
      if (!each) continue;
      whole += whole.empty() ? "[" : ",";
      whole += *each;
    }
    if (whole.empty()) return std::nullopt;
    return whole + "]";
  }

 private:
  std::mutex mutex_;
  std::vector<std::optional<std::string>> answers_;
  std::size_t open_;
};

}  // namespace

MCPServer::MCPServer(MCPHandlers handlers, std::string version, std::int64_t maxLineBytes)
    : handlers_(std::move(handlers)), version_(std::move(version)), maxLineBytes_(maxLineBytes) {}

MCPServer::~MCPServer() { awaitDescribe(); }

// --- Framing ---------------------------------------------------------------------------------------

void MCPServer::run(int inFd, int outFd) {
  // Signalled by a failed write, which a describe call may make while this thread waits for input:
  // the waiting ends, and so does the run.
  const fs::FileDescriptor outputFailed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::string chunk(64 * 1024, '\0');
  const Read read = [&]() -> std::optional<std::string> {
    for (;;) {
      // Waiting here, not in read(), also serves an input left in non-blocking mode.
      if (!waitForInput(inFd, outputFailed.get())) return std::nullopt;
      const ssize_t n = ::read(inFd, chunk.data(), chunk.size());
      if (n > 0) return chunk.substr(0, static_cast<std::size_t>(n));
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return std::nullopt;  // the end of the input, or a read error: either way no more lines
    }
  };
  const Write write = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(outFd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForOutput(outFd)) continue;
      if (n <= 0) {
        if (outputFailed) (void)::eventfd_write(outputFailed.get(), 1);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  serve(read, write);
}

std::string MCPServer::tooLong() const {
  return *encode(errorObject(nullptr, kInvalidRequest,
                             "Invalid request: the line is longer than " + std::to_string(maxLineBytes_) +
                                 " bytes. Send fewer photos per call."));
}

void MCPServer::serve(const Read& read, const Write& write) {
  // Set by the first failed write and never cleared. A describe call sends its progress and its answer
  // from its own thread, hence atomic, and every write is made whole under the lock.
  std::atomic<bool> usable = true;
  std::mutex writing;
  const Notify send = [&](std::string_view message) {
    const std::lock_guard lock(writing);
    if (!usable.load()) return false;
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    if (!write(line)) usable.store(false);
    return usable.load();
  };
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLineBytes_, 0));
  std::string buffer;
  bool discarding = false;

  while (usable.load()) {
    const std::optional<std::string> chunk = read();
    if (!chunk) {
      if (usable.load() && !discarding && !buffer.empty()) {
        if (std::optional<std::string> answer = handleLine(buffer, send, Dispatch::beside)) send(*answer);
      }
      break;
    }
    std::string_view rest = *chunk;
    while (usable.load() && !rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        if (!discarding) {
          buffer.append(rest);
          if (buffer.size() > limit) {
            buffer.clear();
            buffer.shrink_to_fit();
            send(tooLong());
            discarding = true;
          }
        }
        break;
      }
      const std::string_view piece = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (discarding) {
        discarding = false;  // the over-long line has ended
      } else if (buffer.size() + piece.size() > limit) {
        buffer.clear();
        send(tooLong());
      } else if (buffer.empty()) {
        if (std::optional<std::string> answer = handleLine(piece, send, Dispatch::beside)) send(*answer);
      } else {
        buffer.append(piece);
        std::string line = std::move(buffer);
        buffer.clear();
        if (std::optional<std::string> answer = handleLine(line, send, Dispatch::beside)) send(*answer);
      }
    }
  }
  // The end of the input waits for a running describe, whose answer is then the last one. When the
  // output has failed, the call could not deliver its answer, so it stops too.
  if (!usable.load()) {
    const std::lock_guard lock(describeMutex_);
    if (running_) running_->stop.request_stop();
  }
  awaitDescribe();
}

std::vector<std::string> MCPServer::respond(std::string_view bytes) {
  bool given = false;
  std::vector<std::string> written;
  serve(
      [&]() -> std::optional<std::string> {
        if (given) return std::nullopt;
        given = true;
        return std::string(bytes);
      },
      [&](std::string_view message) {
        written.emplace_back(message);
        return true;
      });
  return written;
}

// --- Messages --------------------------------------------------------------------------------------

std::optional<std::string> MCPServer::handle(std::string_view line, const Notify& notify) {
  return handleLine(line, notify, Dispatch::inPlace);
}

std::optional<std::string> MCPServer::handleLine(std::string_view line, const Notify& notify,
                                                 Dispatch dispatch) {
  if (isBlank(line)) return std::nullopt;
  // Parsing is iterative, and so is the destruction of a value: deep nesting costs memory, never
  // stack. Nothing below copies or walks a request value as a whole.
  const json::Value message = json::Value::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded()) {
    return encodeAnswer(errorObject(nullptr, kParseError, "Parse error: the line is not valid JSON."));
  }
  if (message.is_array()) return handleBatch(message, notify, dispatch);
  Beside beside{[notify](std::optional<std::string> answer) {
    if (answer) notify(*answer);
  }};
  return process(message, notify, dispatch == Dispatch::beside ? &beside : nullptr);
}

std::optional<std::string> MCPServer::handleBatch(const json::Value& batch, const Notify& notify,
                                                  Dispatch dispatch) {
  if (batch.empty())
    return encodeAnswer(errorObject(nullptr, kInvalidRequest, "Invalid request: empty batch."));
  const auto pending = std::make_shared<PendingBatch>(batch.size());
  std::optional<std::string> whole;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Beside beside{[pending, notify, i](std::optional<std::string> answer) {
      if (std::optional<std::string> filled = pending->fill(i, std::move(answer))) notify(*filled);
    }};
    std::optional<std::string> answer =
        process(batch[i], notify, dispatch == Dispatch::beside ? &beside : nullptr);
    if (!beside.started) whole = pending->fill(i, std::move(answer));
  }
  return whole;  // nothing while a describe call of the batch still runs: it sends the answer
}

std::optional<std::string> MCPServer::process(const json::Value& message, const Notify& notify,
                                              Beside* beside) {
  std::optional<json::Value> answer = answerTo(message, notify, beside);
  if (!answer) return std::nullopt;
  // Only tools/list answers with a null result: the catalogue never changes, so its encoding is made
  // once and put in the place of that null ("result" is the last key of a sorted answer).
  if (const auto result = answer->find("result"); result != answer->end() && result->is_null()) {
    static const std::string tools = *encode({{"tools", MCPServer::tools()}});
    std::string encoded = encodeAnswer(*answer);
    return encoded.replace(encoded.size() - std::string_view("null}").size(), 4, tools);
  }
  return encodeAnswer(*answer);
}

std::optional<json::Value> MCPServer::answerTo(const json::Value& message, const Notify& notify,
                                               Beside* beside) {
  if (!message.is_object()) {
    return errorObject(nullptr, kInvalidRequest, "Invalid request: a message must be a JSON object.");
  }
  const auto idIt = message.find("id");
  const bool hasId = idIt != message.end();
  if (hasId && !idIt->is_string() && !isNumber(*idIt)) {
    return errorObject(nullptr, kInvalidRequest, "Invalid request: id must be a string or a number.");
  }
  const json::Value id = hasId ? *idIt : json::Value(nullptr);

  const auto methodIt = message.find("method");
  if (methodIt == message.end()) {
    if (message.contains("result") || message.contains("error")) return std::nullopt;  // a client's answer
    return errorObject(id, kInvalidRequest, "Invalid request: no method.");
  }
  if (!methodIt->is_string())
    return errorObject(id, kInvalidRequest, "Invalid request: method must be a string.");
  if (const auto rpc = message.find("jsonrpc"); rpc != message.end() && *rpc != "2.0") {
    return errorObject(id, kInvalidRequest, "Invalid request: jsonrpc must be \"2.0\".");
  }
  const std::string& method = methodIt->get_ref<const std::string&>();
  if (!hasId) {  // a notification: never answered, and only a cancellation acts
    if (method == "notifications/cancelled") cancel(member(message, "params"));
    return std::nullopt;
  }

  if (!contains(methods, method)) return errorObject(id, kMethodNotFound, "Method not found: " + method);

  const json::Value& rawParams = member(message, "params");
  if (!rawParams.is_null() && !rawParams.is_object()) {
    return errorObject(id, kInvalidParams, "Invalid params: params must be an object.");
  }
  const json::Value& params = rawParams.is_null() ? emptyObject() : rawParams;

  if (method == "initialize") return initialize(id, params);
  if (method == "ping") return resultObject(id, json::Value::object());
  if (method == "tools/list") return resultObject(id, nullptr);  // the catalogue goes in when encoded
  return call(id, params, notify, beside);
}

json::Value MCPServer::initialize(const json::Value& id, const json::Value& params) const {
  const json::Value& asked = member(params, "protocolVersion");
  if (!asked.is_string()) {
    return errorObject(id, kInvalidParams, "Invalid params: initialize needs protocolVersion, a string.");
  }
  const std::string version = contains(supportedVersions, asked.get<std::string>())
                                  ? asked.get<std::string>()
                                  : std::string(supportedVersions[0]);
  json::Value result = json::Value::object();
  result["protocolVersion"] = version;
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["serverInfo"] = {{"name", "tavimond"}, {"title", "Tavimond"}, {"version", version_}};
  result["instructions"] = instructions;
  return resultObject(id, std::move(result));
}

std::optional<json::Value> MCPServer::call(const json::Value& id, const json::Value& params,
                                           const Notify& notify, Beside* beside) {
  const json::Value& name = member(params, "name");
  if (!name.is_string())
    return errorObject(id, kInvalidParams, "Invalid params: tools/call needs name, a string.");
  std::size_t index = toolNames.size();
  for (std::size_t i = 0; i < toolNames.size(); ++i) {
    if (toolNames[i] == name.get_ref<const std::string&>()) index = i;
  }
  if (index == toolNames.size()) {
    std::string message = "Unknown tool: " + name.get<std::string>() + ". Tools: ";
    for (std::size_t i = 0; i < toolNames.size(); ++i)
      message += (i == 0 ? "" : ", ") + std::string(toolNames[i]);
    return errorObject(id, kInvalidParams, message + ".");
  }
  const json::Value& rawArguments = member(params, "arguments");
  if (!rawArguments.is_null() && !rawArguments.is_object()) {
    return errorObject(id, kInvalidParams, "Invalid params: arguments must be an object.");
  }
  const json::Value& arguments = rawArguments.is_null() ? emptyObject() : rawArguments;

  std::optional<json::Value> token;
  if (const json::Value& meta = member(params, "_meta"); meta.is_object()) {
    const json::Value& candidate = member(meta, "progressToken");
    if (candidate.is_string() || isNumber(candidate)) token = candidate;
  }

  if (index == kDescribeIndex) {
    {
      const std::lock_guard lock(describeMutex_);
      if (running_) return resultObject(id, toolResult(kDescribeBusy, true));
    }
    if (beside != nullptr) {
      beside->started = true;
      startDescribe(id, arguments, token, notify, std::move(beside->deliver));
      return std::nullopt;
    }
  }
  return runTool(index, id, arguments, token, notify, {});
}

json::Value MCPServer::runTool(std::size_t index, const json::Value& id, const json::Value& arguments,
                               const std::optional<json::Value>& token, const Notify& notify,
                               std::stop_token stop) const {
  try {
    const json::Value result = index == kDescribeIndex
                                   ? describePhotos(arguments, token, notify, stop)
                                   : toolHandlers()[index](*this, arguments, token, notify);
    return resultObject(id, toolResult(MCPJSON::pretty(result), false));
  } catch (const BadParams& error) {
    return errorObject(id, kInvalidParams, "Invalid params: " + error.message());
  } catch (const Refused& refusal) {
    return resultObject(id, toolResult(refusal.text(), true));
  } catch (const std::exception& error) {
    return resultObject(id, toolResult("The tool failed: " + MCPJSON::validUtf8(error.what()), true));
  }
}

// --- The describe call beside the reading of lines ---------------------------------------------

void MCPServer::startDescribe(const json::Value& id, const json::Value& arguments,
                              const std::optional<json::Value>& token, const Notify& notify,
                              Deliver deliver) {
  std::stop_source stop;
  {
    const std::lock_guard lock(describeMutex_);
    running_ = RunningDescribe{id, stop};
  }
  awaitDescribe();  // a previous call's thread that has given up its place and is sending its answer
  describeThread_ = std::thread([this, id, arguments, token, notify, stop, deliver = std::move(deliver)] {
    const json::Value answer = runTool(kDescribeIndex, id, arguments, token, notify, stop.get_token());
    bool cancelled = false;
    {
      // The place is given up before the answer goes out: a client that calls again as soon as it has
      // the answer finds it free.
      const std::lock_guard lock(describeMutex_);
      cancelled = stop.stop_requested();
      running_.reset();
    }
    deliver(cancelled ? std::nullopt : std::optional<std::string>(encodeAnswer(answer)));
  });
}

void MCPServer::cancel(const json::Value& params) {
  if (!params.is_object()) return;
  const auto requestId = params.find("requestId");
  if (requestId == params.end()) return;
  const std::lock_guard lock(describeMutex_);
  if (running_ && running_->id == *requestId) running_->stop.request_stop();
}

void MCPServer::awaitDescribe() {
  if (describeThread_.joinable()) describeThread_.join();
}

// --- Answer builders -------------------------------------------------------------------------------

json::Value MCPServer::errorObject(const json::Value& id, int code, std::string_view message) {
  json::Value object = json::Value::object();
  object["jsonrpc"] = "2.0";
  object["id"] = id;
  object["error"] = {{"code", code}, {"message", std::string(message)}};
  return object;
}

json::Value MCPServer::resultObject(const json::Value& id, json::Value result) {
  json::Value object = json::Value::object();
  object["jsonrpc"] = "2.0";
  object["id"] = id;
  object["result"] = std::move(result);
  return object;
}

json::Value MCPServer::toolResult(std::string text, bool isError) {
  json::Value content = json::Value::array();
  content.push_back({{"type", "text"}, {"text", std::move(text)}});
  json::Value result = {{"content", std::move(content)}};
  if (isError) result["isError"] = true;
  return result;
}

std::optional<std::string> MCPServer::encode(const json::Value& value) { return MCPJSON::compact(value); }

std::optional<std::string> MCPServer::progressNotification(const json::Value& token, std::int64_t done,
                                                           std::int64_t total) {
  json::Value params = json::Value::object();
  params["progressToken"] = token;
  params["progress"] = done;
  params["total"] = total;
  params["message"] = "Describing photo " + std::to_string(done + 1) + " of " + std::to_string(total);
  return encode({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
}

}  // namespace tavimond
