/*
 * Turns upload jobs and log entries into JSON text and queue files back into jobs. Encoding builds
 * each object key by key, and decoding reads the same keys through small readers that throw Error
 * (damaged) at the first absent or mistyped field. decodeStore catches those errors, so its caller
 * gets the full list or nothing. The state names are shared by both directions through one table.
 */
#include "core/upload/upload_job.hpp"

#include <array>
#include <charconv>

#include "core/base/error.hpp"
#include "core/json/byte_text.hpp"
#include "core/json/json_numbers.hpp"

namespace tavimond {

// Splits at the last slash: "/a/b.jpg" gives "b.jpg". A path without a slash comes back whole, and
// one that ends in a slash gives an empty name.
std::string UploadJob::fileName() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UploadJob::remotePath() const {
  return remoteFolder.empty() ? remoteName : remoteFolder + "/" + remoteName;
}

namespace UploadJson {

namespace {

using Case = UploadJob::State::Case;

// Indexed by the value of State::Case when writing and turned back into it when reading, so the
// order must match the enum. The names are part of the file format: with one renamed, a stored
// queue that uses the old name no longer loads.
constexpr std::array<std::string_view, 6> kCaseNames{"queued", "uploading", "verified",
                                                     "failed", "skipped",   "cancelled"};

[[noreturn]] void damaged(const std::string& what) {
  throw Error(ErrorKind::damaged, "The upload queue file is damaged.", what);
}

// The reference points into object and must not outlive it.
const json::Value& member(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) damaged(std::string("missing ") + key);
  return *found;
}

std::string text(const json::Value& object, const char* key) {
  const json::Value& value = member(object, key);
  if (!value.is_string()) damaged(std::string(key) + " is not text");
  return value.get<std::string>();
}

std::int64_t integer(const json::Value& object, const char* key) {
  const std::optional<std::int64_t> value = json::integerIn<std::int64_t>(member(object, key));
  if (!value) damaged(std::string(key) + " is not a 64-bit integer");
  return *value;
}

UploadTime time(const json::Value& object, const char* key) {
  const auto parsed = parseTime(text(object, key));
  if (!parsed) damaged(std::string(key) + " is not a date");
  return *parsed;
}

// Fields that the case does not use are dropped, so a state that carries them anyway (a text in a
// queued state) does not compare equal after being written and read back.
json::Value encodeState(const UploadJob::State& state) {
  json::Value values = json::Value::object();
  if (state.kind == Case::uploading) values["bytes"] = state.bytes;
  if (state.kind == Case::failed || state.kind == Case::skipped) values["_0"] = state.text;
  json::Value object = json::Value::object();
  object[std::string(kCaseNames[static_cast<std::size_t>(state.kind)])] = values;
  return object;
}

UploadJob::State decodeState(const json::Value& value) {
  if (!value.is_object()) damaged("state is not an object");
  std::optional<UploadJob::State> state;
  // Tries every name instead of stopping at the first match, so that an object with two cases,
  // {"queued":{},"failed":{"_0":"x"}}, is refused. Keys that name no case are ignored.
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    const auto found = value.find(std::string(kCaseNames[i]));
    if (found == value.end()) continue;
    if (state || !found->is_object()) damaged("state is not one case");
    UploadJob::State decoded;
    decoded.kind = static_cast<Case>(i);
    if (decoded.kind == Case::uploading) decoded.bytes = integer(*found, "bytes");
    if (decoded.kind == Case::failed || decoded.kind == Case::skipped) decoded.text = text(*found, "_0");
    state = decoded;
  }
  if (!state) damaged("state names no case");
  return *state;
}

// The caller must have checked that at + count lies inside the text. Comparing end refuses a
// number that stops early, such as "1x" for two digits. from_chars accepts a minus sign for an
// int, so "-5" would pass as two characters without the sign test.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, out);
  return error == std::errc() && end == text.data() + at + count && text[at] != '-' && text[at] != '+';
}

}  // namespace

std::string formatTime(UploadTime time) {
  // floor goes to the earlier day, so the time of day is not negative before 1970 either: one
  // second before the epoch becomes 1969-12-31 and 23:59:59, where truncation would give
  // 1970-01-01 and -1 second.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::optional<UploadTime> parseTime(std::string_view text) {
  // The length comes first because the fixed positions up to 19, here and in digits(), are read
  // without a bounds check.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() covers the length of the month and leap years: 2025-02-29 is refused, 2028-02-29
  // passes. A leap second, written as 60, is refused as well.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

json::Value encode(const UploadJob& job) {
  json::Value object = json::Value::object();
  object["added"] = formatTime(job.added);
  object["agency"] = std::string(UploadAgencyIDs::id(job.agency));
  object["attempts"] = job.attempts;
  // Left out, not written as null, while the job has not ended; decodeJob takes the absent key to
  // mean the same.
  if (job.finished) object["finished"] = formatTime(*job.finished);
  object["id"] = job.id.string();
  object["kind"] = job.kind == UploadJob::Kind::photo ? "photo" : "csv";
  json::putByteText(object, "path", job.path);
  object["remoteFolder"] = job.remoteFolder;
  json::putByteText(object, "remoteName", job.remoteName);
  object["size"] = job.size;
  object["state"] = encodeState(job.state);
  return object;
}

UploadJob decodeJob(const json::Value& value) {
  if (!value.is_object()) damaged("job is not an object");
  UploadJob job;
  job.added = time(value, "added");
  const auto agency = UploadAgencyIDs::fromId(text(value, "agency"));
  if (!agency) damaged("unknown agency");
  job.agency = *agency;
  // Read as 64 bits and narrowed only after the range test: 2147483648 is refused instead of
  // wrapping round to a negative count.
  const std::int64_t attempts = integer(value, "attempts");
  if (attempts < INT32_MIN || attempts > INT32_MAX) damaged("attempts out of range");
  job.attempts = static_cast<int>(attempts);
  if (value.contains("finished")) job.finished = time(value, "finished");
  const auto id = Uuid::parse(text(value, "id"));
  if (!id) damaged("id is not a UUID");
  job.id = *id;
  const std::string kind = text(value, "kind");
  if (kind != "photo" && kind != "csv") damaged("unknown kind");
  job.kind = kind == "photo" ? UploadJob::Kind::photo : UploadJob::Kind::csv;
  // The result is dropped on purpose: the call throws when "path" is absent or not text, before
  // byteText reads it. The same goes for "remoteName" below.
  text(value, "path");
  job.path = json::byteText(value, "path");
  job.remoteFolder = text(value, "remoteFolder");
  text(value, "remoteName");
  job.remoteName = json::byteText(value, "remoteName");
  job.size = integer(value, "size");
  job.state = decodeState(member(value, "state"));
  return job;
}

std::string encodeStore(const std::vector<UploadJob>& jobs) {
  json::Value list = json::Value::array();
  for (const UploadJob& job : jobs) list.push_back(encode(job));
  return json::write(json::Value{{"jobs", list}, {"version", 1}}, {.pretty = false, .escapeSlash = true});
}

// Both kinds of exception end here, those of the JSON library for malformed text and Error from
// the field readers. One damaged job among a hundred therefore makes the whole file unreadable,
// and no shortened list is passed off as the queue.
std::optional<std::vector<UploadJob>> decodeStore(std::string_view text) {
  try {
    const json::Value store = json::parse(text);
    if (!store.is_object() || !store.contains("version") || !store["version"].is_number_integer()) {
      return std::nullopt;
    }
    const json::Value& list = member(store, "jobs");
    if (!list.is_array()) return std::nullopt;
    std::vector<UploadJob> jobs;
    for (const json::Value& item : list) jobs.push_back(decodeJob(item));
    return jobs;
  } catch (const json::Value::exception&) {
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Unlike encode, this keeps no raw bytes beside the text. A file name that is not UTF-8 has to be
// made well formed by the caller, as UploadQueue::log does for file and remote.
std::string encodeLogEntry(const UploadLogEntry& entry) {
  const json::Value object{{"agency", entry.agency}, {"date", formatTime(entry.date)},
                           {"detail", entry.detail}, {"file", entry.file},
                           {"host", entry.host},     {"outcome", entry.outcome},
                           {"remote", entry.remote}};
  return json::write(object, {.pretty = false, .escapeSlash = true});
}

}  // namespace UploadJson

}  // namespace tavimond
