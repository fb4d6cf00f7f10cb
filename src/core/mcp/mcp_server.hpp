#pragma once

// The assistant server: JSON-RPC 2.0 in the form of the Model Context Protocol, one message per line
// in, one answer per line out. It answers initialize, ping, tools/list and tools/call, runs the six
// tools and lets a running tool send progress notifications between answers. Every line is judged on
// its own; nothing is remembered between lines.
//
// The server knows nothing of the vision model or the photo checks: it reaches them only through the
// two callbacks of `MCPHandlers`, which the program fills. Lines are handled one after the other on
// the thread that calls `run` or `serve`, each with the tool work it starts, except describe_photos:
// serve() runs that call on a thread of its own and goes on reading, so that ping, tools/list and the
// other tools are answered meanwhile and a notifications/cancelled naming the call stops it before its
// next photo. A cancelled call gets no answer. One describe runs at a time; a second one meanwhile is
// refused. In a batch the describe call runs beside in the same way: the batch's other messages are
// handled at once, and the batch's one answer array goes out when the describe call ends (without
// its answer when it was cancelled). Messages are written whole, one at a time, whichever thread sends
// them. `handle` alone runs every call, describe included, on the calling thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json_writer.hpp"
#include "core/mcp/mcp_paths.hpp"
#include "core/photo/photo_info.hpp"

namespace tavimond {

struct MCPHandlers {
  // Called before each photo with the photos done and the photos in total. Throws Cancelled when the
  // call was cancelled or the client has gone; the describe callback lets it through, so the run stops
  // before its next photo.
  using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
  // The photo checks of one photo, as the headless mode gives them.
  std::function<json::Value(const std::filesystem::path& photo)> checkPhoto;
  // The headless describe result of the photos; returns when every photo is done. `model` is the
  // word the client asked for ("standard" or "small"), if any.
  std::function<json::Value(const std::vector<std::filesystem::path>& photos,
                            const std::optional<std::string>& model, const Progress& progress)>
      describe;
};

class MCPServer {
 public:
  // An argument is missing or has the wrong form: a JSON-RPC error -32602.
  // The text is kept whole: what() stops at the first NUL, and a message may quote one.
  class BadParams : public Error {
   public:
    explicit BadParams(const std::string& message)
        : Error(ErrorKind::invalidInput, message), text_(message) {}
    const std::string& message() const { return text_; }

   private:
    std::string text_;
  };
  // The call is well formed but the tool will not do it: a tool result flagged as an error.
  class Refused : public Error {
   public:
    explicit Refused(const std::string& text) : Error(ErrorKind::invalidInput, text), text_(text) {}
    const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  // Writes the bytes of one notification (without its line feed) as a line of its own. False once the
  // output can no longer be written: the client has gone, and long work should stop.
  using Notify = std::function<bool(std::string_view message)>;
  // The next chunk of input, or nothing at its end.
  using Read = std::function<std::optional<std::string>()>;
  // Writes one whole message; false when it could not be written.
  using Write = std::function<bool(std::string_view bytes)>;

  static constexpr std::array<std::string_view, 2> supportedVersions{"2025-03-26", "2024-11-05"};
  static constexpr std::int64_t maxPaths = 500;
  static constexpr std::int64_t maxKeywords = 10000;
  static constexpr std::array<std::string_view, 4> methods{"initialize", "ping", "tools/list", "tools/call"};
  static constexpr std::array<std::string_view, 6> toolNames{
      "check_photos", "fit_keywords", "read_metadata", "describe_photos", "write_metadata", "export_csv"};
  static constexpr const char* instructions =
      "Stock-photo metadata for photos on this computer, from the Tavimond app. Everything runs on the "
      "computer; no "
      "photo is uploaded. Paths must be absolute (or start with ~/). check_photos, fit_keywords and "
      "read_metadata "
      "only read. describe_photos runs a vision model and takes several seconds per photo. write_metadata "
      "changes "
      "photo files: ask the user first and only then pass confirm: true. Descriptions made by the model can "
      "be "
      "wrong; the user should read them before saving.";

  // The six tool descriptors of tools/list, built once.
  static const json::Value& tools();

  MCPServer(MCPHandlers handlers, std::string version, std::int64_t maxLineBytes);
  ~MCPServer();
  MCPServer(const MCPServer&) = delete;
  MCPServer& operator=(const MCPServer&) = delete;

  // Serves raw descriptors until the input ends or a write fails. Writes only `outFd`. Reads and
  // writes are retried on EINTR; a write that fails (EPIPE included: ignore SIGPIPE first) stops it.
  void run(int inFd, int outFd);
  // The framing loop over any byte source and sink.
  void serve(const Read& read, const Write& write);
  // serve() over one block of bytes: every message written, each ending with its line feed.
  std::vector<std::string> respond(std::string_view bytes);
  // The answer to one line (without line feed), or nothing.
  std::optional<std::string> handle(std::string_view line, const Notify& notify = {});

  static json::Value errorObject(const json::Value& id, int code, std::string_view message);
  static json::Value resultObject(const json::Value& id, json::Value result);
  static json::Value toolResult(std::string text, bool isError);
  // Sanitized, compact, keys sorted; nothing when it cannot be written.
  static std::optional<std::string> encode(const json::Value& value);
  static bool isNumber(const json::Value& value) { return value.is_number(); }
  static bool isBool(const json::Value& value) { return value.is_boolean(); }

  // --- Argument readers of the tools: a usable value, or BadParams naming the key ----------------
  static std::vector<std::string> stringList(const json::Value& arguments, std::string_view key);
  static std::optional<std::vector<std::string>> keywordInput(const json::Value& arguments,
                                                              std::string_view key);
  static std::optional<std::string> optionalString(const json::Value& arguments, std::string_view key);
  static std::string requiredString(const json::Value& arguments, std::string_view key);
  // The lower-cased word when it is one of `allowed`.
  static std::optional<std::string> oneOf(const json::Value& arguments, std::string_view key,
                                          const std::vector<std::string>& allowed);
  // MCPPaths::photos with maxPaths; Refused with its sentence.
  static std::vector<MCPPhoto> photos(const std::vector<std::string>& paths);

  // --- The tools: the arguments object in, the result object out; BadParams or Refused ----------
  json::Value checkPhotos(const json::Value& arguments) const;
  // Throws Cancelled before the next photo once `stop` is requested.
  json::Value describePhotos(const json::Value& arguments, const std::optional<json::Value>& token,
                             const Notify& notify, std::stop_token stop = {}) const;
  static json::Value readMetadata(const json::Value& arguments);
  static json::Value fitKeywords(const json::Value& arguments);
  static json::Value writeMetadata(const json::Value& arguments);
  static json::Value exportCSV(const json::Value& arguments);
  // What read_metadata reports of one photo.
  static json::Value metadata(const PhotoInfo& info);

  // The progress notification of a describe run, or nothing when it cannot be encoded.
  static std::optional<std::string> progressNotification(const json::Value& token, std::int64_t done,
                                                         std::int64_t total);

 private:
  // Where a describe call runs: on the thread that handles its line, or beside the reading of lines
  // (serve()).
  enum class Dispatch { inPlace, beside };
  // Takes the encoded answer of a describe call that ran beside, once; nothing when it was cancelled.
  using Deliver = std::function<void(std::optional<std::string> answer)>;
  // For a message handled with Dispatch::beside: where the answer of a describe call goes when the
  // call goes on beside, and whether it did (its answer is then not the one returned).
  struct Beside {
    Deliver deliver;
    bool started = false;
  };
  // The describe call running beside the reading of lines.
  struct RunningDescribe {
    json::Value id;
    std::stop_source stop;
  };

  std::optional<std::string> handleLine(std::string_view line, const Notify& notify, Dispatch dispatch);
  std::optional<std::string> handleBatch(const json::Value& batch, const Notify& notify, Dispatch dispatch);
  // The encoded answer to one message, or nothing. `beside` is null for Dispatch::inPlace.
  std::optional<std::string> process(const json::Value& message, const Notify& notify, Beside* beside);
  std::optional<json::Value> answerTo(const json::Value& message, const Notify& notify, Beside* beside);
  // Nothing when the call went on to run beside; its answer then goes to `beside->deliver`.
  std::optional<json::Value> call(const json::Value& id, const json::Value& params, const Notify& notify,
                                  Beside* beside);
  json::Value runTool(std::size_t index, const json::Value& id, const json::Value& arguments,
                      const std::optional<json::Value>& token, const Notify& notify,
                      std::stop_token stop) const;
  void startDescribe(const json::Value& id, const json::Value& arguments,
                     const std::optional<json::Value>& token, const Notify& notify, Deliver deliver);
  // Stops the running describe call when `params.requestId` names it.
  void cancel(const json::Value& params);
  // Waits until the describe call running beside, if any, has ended and sent its answer.
  void awaitDescribe();
  json::Value initialize(const json::Value& id, const json::Value& params) const;
  std::string tooLong() const;

  MCPHandlers handlers_;
  std::string version_;
  std::int64_t maxLineBytes_;
  std::mutex describeMutex_;  // guards running_
  std::optional<RunningDescribe> running_;
  std::thread describeThread_;  // touched only by the thread that reads lines
};

}  // namespace tavimond
