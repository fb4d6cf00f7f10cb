/*
 * Runs curl as a child process to list folders, ask for sizes, upload and delete, and turns its
 * output into names, sizes or a TransportError. Public operations validate their input, build a
 * configuration text and pass it to `run`, which filters the trace it returns. An upload adds a
 * stall watch, progress read from standard error and a size check printed by the same run; a
 * transfer cut while storing is compared with the cut before it. `list`, `remoteSize` and `send`
 * go through `withRetry`, while `folderSizes` and `removeRemains` make a single attempt.
 */
#include "core/upload/curl_transport.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/text/regex.hpp"
#include "core/text/text.hpp"
#include "core/upload/curl_config.hpp"
#include "core/upload/exit_mapping.hpp"
#include "core/upload/remote_listing.hpp"
#include "core/upload/sent_file.hpp"
#include "core/upload/upload_input.hpp"

namespace tavimond {

namespace {

using Kind = TransportError::Kind;

void throwIfFailed(const ProcessOutput& output, const UploadConnection& connection, int reply = 0) {
  if (output.status != 0) {
    throw ExitMapping::curl(output.status, output.standardError, reply,
                            connection.transport == UploadProtocol::ftp);
  }
}

// Stops one curl run (through its own stop source) when it has said nothing for the limit. Also
// forwards the caller's stop.
class StallWatch {
 public:
  // A stop already requested on `outer` runs the callback at once, inside this constructor, so
  // `run_` has to exist by then.
  StallWatch(std::chrono::milliseconds limit, const std::stop_token& outer)
      : forward_(outer, [this] { run_.request_stop(); }), thread_([this, limit] { watch(limit); }) {}
  ~StallWatch() {
    {
      std::lock_guard guard(lock_);
      // Set under the lock so that the watcher cannot miss it between testing `done_` and starting
      // to wait.
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void heard() {
    std::lock_guard guard(lock_);
    last_ = std::chrono::steady_clock::now();
  }
  std::stop_token token() const { return run_.get_token(); }
  bool stalled() const {
    std::lock_guard guard(lock_);
    return stalled_;
  }

 private:
  void watch(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    while (!done_) {
      // Worked out anew after each wake-up, because `heard` moves `last_` without waking the
      // thread. With a limit of 60 s and output at 50 s, the watcher wakes at 60, finds 110 due
      // and sleeps again.
      const auto due = last_ + limit;
      if (std::chrono::steady_clock::now() >= due) {
        // Set before the stop is requested, so that `send`, on seeing the run cancelled, finds the
        // reason already recorded. The lock is still held while stop callbacks run, so they must
        // not call back into this object.
        stalled_ = true;
        run_.request_stop();
        return;
      }
      changed_.wait_until(guard, due);
    }
  }

  // The order of these members matters: the callback uses `run_`, and the thread, started last,
  // uses all the others from its first moment.
  std::stop_source run_;
  std::stop_callback<std::function<void()>> forward_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool done_ = false;
  bool stalled_ = false;
  std::thread thread_;
};

// What an upload run printed: its first line is the upload's last reply code and curl's code for
// the upload ("226 0"), the rest is the size check's headers.
struct UploadRunOutput {
  int reply = 0;                // 0 when there is none
  std::optional<int> exitCode;  // nothing when the line is missing or unreadable
  std::string_view headers;
};

// "226 0" and a line feed give reply 226 and exit code 0. The headers are a view into the
// argument, which must outlive the result.
UploadRunOutput readUploadRun(const std::string& standardOutput) {
  UploadRunOutput result;
  const std::size_t end = standardOutput.find('\n');
  const std::string_view first(standardOutput.data(), end == std::string::npos ? standardOutput.size() : end);
  if (end != std::string::npos) result.headers = std::string_view(standardOutput).substr(end + 1);
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos) return result;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    // At most three digits, so the value stays within 999 and cannot overflow.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  result.reply = number(first.substr(0, space)).value_or(0);
  result.exitCode = number(first.substr(space + 1));
  return result;
}

// The upload was cut after the server had opened its data connection for the file.
bool cutWhileStoring(const ProcessOutput& output) {
  const UploadRunOutput printed = readUploadRun(output.standardOutput);
  // 150 and 125 announce the transfer, so one of them as the last reply means that no final reply
  // came. A missing exit code also differs from 0 and counts as not finished.
  return printed.exitCode != 0 && (printed.reply == 150 || printed.reply == 125);
}

}  // namespace

CurlTransport::CurlTransport(std::string curlPath, std::vector<double> retryDelays, RetrySleep sleep,
                             std::vector<std::string> extraArguments, std::chrono::milliseconds stallLimit)
    : curlPath_(std::move(curlPath)),
      retryDelays_(std::move(retryDelays)),
      sleep_(std::move(sleep)),
      extraArguments_(std::move(extraArguments)),
      stallLimit_(stallLimit) {}

// The last percentage in the chunk wins: 45.5% of 2000 bytes gives 910. Without one the result is
// -1, which `send` drops as lower than anything reported.
std::int64_t CurlTransport::progressBytes(std::string_view chunk, std::int64_t size) {
  static const text::Regex kPercent(R"((\d{1,3}(?:\.\d)?)%)");
  std::int64_t bytes = -1;
  for (const std::string_view line : RemoteListing::lines(chunk)) {
    // The bar, not a line of the session's trace that happens to hold a percentage.
    const std::string_view bar = line.substr(0, traceStart(line));
    const auto matches = kPercent.allMatches(bar);
    if (matches.empty()) continue;
    const double percent = std::min(100.0, std::strtod(matches.back().group(1).c_str(), nullptr));
    bytes = static_cast<std::int64_t>(std::trunc(percent * static_cast<double>(size) / 100.0));
  }
  return bytes;
}

// Finds where curl's trace begins on a line that may start with the progress bar: 8 in "## 12.5%<
// 226 ok". A line without a trace marker gives its full length, so callers can cut there without a
// special case.
std::size_t CurlTransport::traceStart(std::string_view line) {
  for (std::size_t at = 0; at + 1 < line.size(); ++at) {
    const char c = line[at];
    if (line[at + 1] == ' ' && (c == '<' || c == '>' || c == '*' || c == '{' || c == '}')) return at;
    // Only the progress bar's characters stand before a trace line on the same line.
    if (std::string_view("#=-O0123456789.% \t").find(c) == std::string_view::npos) break;
  }
  return line.size();
}

std::string CurlTransport::withoutSentLines(std::string_view standardError) {
  std::string kept;
  kept.reserve(standardError.size());
  std::size_t start = 0;
  while (start <= standardError.size()) {
    std::size_t end = standardError.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = standardError.size();
    const std::string_view line = standardError.substr(start, end - start);
    const std::size_t trace = traceStart(line);
    // Server replies stay; what curl sent (commands, the password) and its notes go.
    if (trace == line.size() || line[trace] == '<') {
      kept.append(line);
    } else {
      // The progress bar before a dropped entry is kept: "##> PASS x" becomes "##".
      kept.append(line.substr(0, trace));
    }
    if (end == standardError.size()) break;
    // Separators are copied as they are, carriage returns included, so the remaining pieces stay
    // separate lines.
    kept.push_back(standardError[end]);
    start = end + 1;
  }
  return kept;
}

// Learns from one run's trace whether the server accepted the STOR and what it held under the name
// before. "> SIZE a", "< 213 500", "> STOR a", "< 150 Ok" record an accepted store over a known
// 500 bytes.
void CurlTransport::readStoreTrace(std::string_view standardError, SendTrace& trace) {
  // The first accepted store is kept across retries; a later attempt would see the remains of the
  // earlier one as the file from before.
  if (trace.stored) return;
  bool asked = false;
  bool known = false;
  std::optional<std::int64_t> before;
  bool storing = false;
  for (const std::string_view line : RemoteListing::lines(standardError)) {
    const std::string_view entry = line.substr(traceStart(line));
    if (entry.starts_with("> SIZE ")) {
      asked = true;
    } else if (entry.starts_with("> STOR ")) {
      storing = true;
    } else if (entry.starts_with("< ") && entry.size() >= 5) {
      const std::string_view reply = entry.substr(2);
      if (storing) {
        // A first digit of 1 or 2 means the server took the command. Any other reply leaves the
        // record untouched, and either way the size check further down the trace is not read.
        if (reply[0] == '1' || reply[0] == '2') {
          trace = {true, known, before};
        }
        return;
      }
      // Just the first reply after a SIZE command answers it; replies to other commands are passed
      // over.
      if (!asked) continue;
      asked = false;
      if (reply.starts_with("213 ")) {
        std::int64_t size = 0;
        const std::string_view digits = reply.substr(4);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        // The number may end the line or be followed by a space. Anything else, such as an
        // overflowing number, leaves the earlier size unknown.
        known = error == std::errc() && size >= 0 && (end == digits.data() + digits.size() || *end == ' ');
        if (known) before = size;
      } else {
        // 550 is taken as "no such file", which is known but has no size; other refusals say
        // nothing about the file.
        known = reply.starts_with("550");
        before.reset();
      }
    }
  }
}

ProcessOutput CurlTransport::run(const std::string& config, const ProcessRunner::StderrCallback& onStderr,
                                 const std::stop_token& stop, SendTrace* trace) const {
  // curl heeds "-q", which skips the user's default configuration, only as its first argument, so
  // the extra arguments come after it.
  std::vector<std::string> args{"-q"};
  args.insert(args.end(), extraArguments_.begin(), extraArguments_.end());
  args.emplace_back("-K");
  args.emplace_back("-");
  ProcessOutput output = ProcessRunner::run(curlPath_, args, config, onStderr, stop);
  // Has to come before the filtering, which removes the "> SIZE" and "> STOR" entries it looks
  // for.
  if (trace) readStoreTrace(output.standardError, *trace);
  output.standardError = withoutSentLines(output.standardError);
  // A requested stop wins even over a run that ended well, and an end by signal 15 counts as
  // cancelled too. `stop` may be the stall watch's token, so `send` has to tell a stall from the
  // caller's stop.
  if (stop.stop_requested() || (output.signaled && output.status == 15))
    throw TransportError(Kind::cancelled, "");
  return output;
}

std::vector<std::string> CurlTransport::list(const UploadConnection& connection, std::string_view folder,
                                             std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder);
  const std::string config = CurlConfig::list(connection, folder, true);
  return withRetry(retryDelays_, stop, sleep_, [&] {
    // The failure is thrown inside the retried call so that `withRetry` gets to see it.
    const ProcessOutput output = run(config, {}, stop);
    throwIfFailed(output, connection);
    std::vector<std::string> names;
    const std::string text = text::utf8(text::scalars(output.standardOutput));
    for (std::string_view line : RemoteListing::lines(text)) {
      if (!line.empty()) names.emplace_back(line);
    }
    return names;
  });
}

std::optional<std::map<std::string, std::int64_t>> CurlTransport::folderSizes(
    const UploadConnection& connection, std::string_view folder, std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder);
  const ProcessOutput output = run(CurlConfig::list(connection, folder, false), {}, stop);
  // curl's 78 (file not found) and 9 (access denied) give an empty map: a folder that cannot be
  // entered has no known files. That differs from no value, which can come only from `parseWhole`.
  if (output.status == 78 || output.status == 9) return std::map<std::string, std::int64_t>();
  throwIfFailed(output, connection);
  return RemoteListing::parseWhole(text::utf8(text::scalars(output.standardOutput)));
}

std::optional<std::int64_t> CurlTransport::remoteSize(const UploadConnection& connection,
                                                      std::string_view folder, std::string_view name,
                                                      std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  return withRetry(retryDelays_, stop, sleep_,
                   [&] { return remoteSizeOnce(connection, folder, name, stop); });
}

// One attempt without retries. `judgeCut` relies on that, as it already runs inside the retries of
// `send`.
std::optional<std::int64_t> CurlTransport::remoteSizeOnce(const UploadConnection& connection,
                                                          std::string_view folder, std::string_view name,
                                                          const std::stop_token& stop) const {
  const ProcessOutput headOutput = run(CurlConfig::head(connection, folder, name), {}, stop);
  if (headOutput.status == 78 || headOutput.status == 9) return std::nullopt;
  throwIfFailed(headOutput, connection);
  if (auto size = RemoteListing::contentLength(headOutput.standardOutput)) return size;
  // Not every server's answer yields a length, so the folder listing is the second source.
  return listedSize(connection, folder, name, stop);
}

std::optional<std::int64_t> CurlTransport::listedSize(const UploadConnection& connection,
                                                      std::string_view folder, std::string_view name,
                                                      const std::stop_token& stop) const {
  const ProcessOutput listOutput = run(CurlConfig::list(connection, folder, false), {}, stop);
  // Unlike in the size request, statuses 78 and 9 are failures here; nothing is returned only when
  // the listing worked and lacks the name.
  throwIfFailed(listOutput, connection);
  for (const auto& [entry, size] :
       RemoteListing::parse(text::utf8(text::scalars(listOutput.standardOutput)))) {
    if (RemoteListing::sameName(entry, name)) return size;
  }
  return std::nullopt;
}

// Sorts out which of the run's two transfers the single exit status belongs to. Status 78 after a
// printed "226 0" means the upload went through and the size check found no file, so nothing is
// returned; status 78 without a printed code is thrown as the upload's failure.
std::optional<std::int64_t> CurlTransport::sizeAfterUpload(const ProcessOutput& output,
                                                           const UploadConnection& connection,
                                                           std::string_view folder, std::string_view name,
                                                           const std::stop_token& stop) const {
  const UploadRunOutput printed = readUploadRun(output.standardOutput);
  // The upload failed, or curl ended before it could say how the upload went.
  if (output.status != 0 && printed.exitCode != 0) throwIfFailed(output, connection, printed.reply);
  // Else a failure is the size check's.
  if (output.status == 78 || output.status == 9) return std::nullopt;
  throwIfFailed(output, connection);
  if (auto size = RemoteListing::contentLength(printed.headers)) return size;
  return listedSize(connection, folder, name, stop);
}

void CurlTransport::removeRemains(const UploadConnection& connection, std::string_view folder,
                                  std::string_view name, std::int64_t complete,
                                  std::optional<std::int64_t> before, std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  const auto held = remoteSizeOnce(connection, folder, name, stop);
  // Deletes only what looks like a partial upload. With 1000 bytes complete and 400 before, a file
  // of 400 is the old one and stays, while one of 700 is removed.
  if (!held || *held == complete || held == before) return;
  throwIfFailed(run(CurlConfig::remove(connection, folder, name), {}, stop), connection);
}

void CurlTransport::send(const UploadConnection& connection, const std::filesystem::path& local,
                         std::string_view folder, std::string_view name, const Progress& progress,
                         std::stop_token stop, SendTrace* trace) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  // Read once, before the first attempt: progress and the size check of each attempt are measured
  // against this number.
  const std::int64_t size = localFileSize(local);
  const std::string config = CurlConfig::upload(connection, folder, name, local.string());
  // Lives outside the retried call so that one attempt can compare its cut with the one before.
  std::optional<std::int64_t> lastCut;
  withRetry(retryDelays_, stop, sleep_, [&] {
    progress(0);
    // Reports of one attempt never fall back.
    std::mutex reportLock;
    std::int64_t reported = 0;
    // A new watch for each attempt, because a stop source that has been triggered cannot be reset.
    StallWatch watch(stallLimit_, stop);
    const auto onStderr = [&](std::string_view chunk) {
      // Any output counts as life, trace lines as well as the progress bar.
      watch.heard();
      const std::int64_t bytes = progressBytes(chunk, size);
      std::lock_guard guard(reportLock);
      // The lock covers both the comparison and the report, so reports leave in rising order. It
      // also means that `progress` runs with the lock held.
      if (bytes < reported) return;
      reported = bytes;
      progress(bytes);
    };
    ProcessOutput output;
    try {
      output = run(config, onStderr, watch.token(), trace);
    } catch (const TransportError& error) {
      // Becomes a timeout only if the watch ended the run; when the caller has asked to stop as
      // well, the cancellation stands.
      if (error.kind() != Kind::cancelled || stop.stop_requested() || !watch.stalled()) throw;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stallLimit_).count();
      throw TransportError(Kind::timeout, "nothing moved for " + std::to_string(seconds) + " seconds");
    }
    try {
      // Uses the caller's stop, not the watch's: a follow-up listing does not call `heard`, so the
      // watch could otherwise end it.
      checkSizeOnServer(sizeAfterUpload(output, connection, folder, name, stop), size, name);
    } catch (const TransportError& error) {
      if (error.kind() != Kind::interrupted || !cutWhileStoring(output)) throw;
      // Always throws, so the full size below is not reported for a cut upload.
      judgeCut(error, connection, folder, name, size, lastCut, stop);
    }
    // Reported only once the size check has passed, whatever the bar showed last.
    progress(size);
  });
}

// Tells a full server from a broken connection by whether two cuts in a row stop at the same byte.
// Of 1000 bytes, a first cut at 400 is remembered and thrown on; a second at 400 becomes a quota
// error, while one at 600 just replaces the remembered value.
void CurlTransport::judgeCut(const TransportError& cut, const UploadConnection& connection,
                             std::string_view folder, std::string_view name, std::int64_t size,
                             std::optional<std::int64_t>& lastCut, const std::stop_token& stop) const {
  std::optional<std::int64_t> kept;
  try {
    kept = remoteSizeOnce(connection, folder, name, stop);
  } catch (const TransportError&) {
    // If the size cannot be asked for, the original interruption is the error to report, and
    // `lastCut` keeps its value.
    throw cut;
  }
  // Zero bytes or no file at all, even twice, is no sign of a quota, and neither is a file that
  // reached its full size.
  if (kept && *kept > 0 && *kept < size && kept == lastCut) {
    throw TransportError(Kind::quota, "the server took " + std::to_string(*kept) + " of " +
                                          std::to_string(size) + " bytes, twice");
  }
  lastCut = kept;
  throw cut;
}

}  // namespace tavimond
