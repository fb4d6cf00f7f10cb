#include "core/mcp/mcp_server.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/mcp/mcp_json.hpp"

namespace tavimond {
namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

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

}  // namespace

MCPServer::MCPServer(MCPHandlers handlers, std::string version, std::int64_t maxLineBytes)
    : handlers_(std::move(handlers)), version_(std::move(version)), maxLineBytes_(maxLineBytes) {}

// --- Framing ---------------------------------------------------------------------------------------

void MCPServer::run(int inFd, int outFd) {
  std::string chunk(64 * 1024, '\0');
  const Read read = [&]() -> std::optional<std::string> {
    for (;;) {
      const ssize_t n = ::read(inFd, chunk.data(), chunk.size());
      if (n > 0) return chunk.substr(0, static_cast<std::size_t>(n));
      if (n < 0 && errno == EINTR) continue;
      return std::nullopt;  // the end of the input, or a read error: either way no more lines
    }
  };
  const Write write = [outFd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(outFd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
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
  // Set by the first failed write and never cleared. A describe run sends its progress from its own
  // thread while this one waits, hence atomic.
  std::atomic<bool> usable = true;
  const Notify send = [&](std::string_view message) {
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
      if (!discarding && !buffer.empty()) {
        if (std::optional<std::string> answer = handle(buffer, send)) send(*answer);
      }
      return;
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
        if (std::optional<std::string> answer = handle(piece, send)) send(*answer);
      } else {
        buffer.append(piece);
        std::string line = std::move(buffer);
        buffer.clear();
        if (std::optional<std::string> answer = handle(line, send)) send(*answer);
      }
    }
  }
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
  if (isBlank(line)) return std::nullopt;
  // Parsing is iterative, and so is the destruction of a value: deep nesting costs memory, never
  // stack. Nothing below copies or walks a request value as a whole.
  const json::Value message = json::Value::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded()) {
    return encodeAnswer(errorObject(nullptr, kParseError, "Parse error: the line is not valid JSON."));
  }
  if (!message.is_array()) {
    return process(message, notify);
  }
  if (message.empty())
    return encodeAnswer(errorObject(nullptr, kInvalidRequest, "Invalid request: empty batch."));
  std::string batch;
  for (const json::Value& element : message) {
    std::optional<std::string> answer = process(element, notify);
    if (!answer) continue;
    batch += batch.empty() ? "[" : ",";
    batch += *answer;
  }
  if (batch.empty()) return std::nullopt;
  return batch + "]";
}

std::optional<std::string> MCPServer::process(const json::Value& message, const Notify& notify) const {
  std::optional<json::Value> answer = answerTo(message, notify);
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

std::optional<json::Value> MCPServer::answerTo(const json::Value& message, const Notify& notify) const {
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
  if (!hasId) return std::nullopt;  // a notification: never run, never answered

  const std::string& method = methodIt->get_ref<const std::string&>();
  if (!contains(methods, method)) return errorObject(id, kMethodNotFound, "Method not found: " + method);

  const json::Value& rawParams = member(message, "params");
  if (!rawParams.is_null() && !rawParams.is_object()) {
    return errorObject(id, kInvalidParams, "Invalid params: params must be an object.");
  }
  const json::Value& params = rawParams.is_null() ? emptyObject() : rawParams;

  if (method == "initialize") return initialize(id, params);
  if (method == "ping") return resultObject(id, json::Value::object());
  if (method == "tools/list") return resultObject(id, nullptr);  // the catalogue goes in when encoded
  return call(id, params, notify);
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

json::Value MCPServer::call(const json::Value& id, const json::Value& params, const Notify& notify) const {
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

  try {
    const json::Value result = toolHandlers()[index](*this, arguments, token, notify);
    return resultObject(id, toolResult(MCPJSON::pretty(result), false));
  } catch (const BadParams& error) {
    return errorObject(id, kInvalidParams, "Invalid params: " + error.message());
  } catch (const Refused& refusal) {
    return resultObject(id, toolResult(refusal.text(), true));
  } catch (const std::exception& error) {
    return resultObject(id, toolResult("The tool failed: " + MCPJSON::validUtf8(error.what()), true));
  }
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
