#pragma once

// One file (a photo or an agency CSV file) bound for one agency's upload server, with its state;
// one line of the upload log; and their JSON forms in uploads.json and upload-log.jsonl.
//
// Dates are whole seconds in UTC, written "2026-12-14T17:54:51Z"; a date in another form (fractional
// seconds included) cannot be read. A state is an object with one key, its case name:
// {"queued":{}}, {"uploading":{"bytes":512}}, {"failed":{"_0":"..."}}, ...
// A path or remote name that is not UTF-8 (a file name in another encoding) is sent by its bytes: it
// is kept as json::putByteText writes it ("path" shown with U+FFFD, "pathBytes" byte for byte).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_writer.hpp"
#include "core/upload/upload_agency.hpp"
#include "core/uuid/uuid.hpp"

namespace tavimond {

using UploadTime = std::chrono::sys_seconds;

struct UploadJob {
  enum class Kind { photo, csv };

  struct State {
    enum class Case { queued, uploading, verified, failed, skipped, cancelled };
    Case kind = Case::queued;
    std::int64_t bytes = 0;  // uploading only
    std::string text;        // failed and skipped only

    static State queued() { return {}; }
    static State uploading(std::int64_t sent) { return {Case::uploading, sent, {}}; }
    static State verified() { return {Case::verified, 0, {}}; }
    static State failed(std::string why) { return {Case::failed, 0, std::move(why)}; }
    static State skipped(std::string why) { return {Case::skipped, 0, std::move(why)}; }
    static State cancelled() { return {Case::cancelled, 0, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  Uuid id;
  std::string path;  // absolute local path
  UploadAgencyID agency = UploadAgencyID::shutterstock;
  Kind kind = Kind::photo;
  std::string remoteFolder;
  std::string remoteName;
  std::int64_t size = 0;
  State state;
  int attempts = 0;
  UploadTime added{};
  std::optional<UploadTime> finished;

  std::string fileName() const;
  bool isFinished() const { return !isActive(); }
  bool isActive() const { return state.kind == State::Case::queued || state.kind == State::Case::uploading; }
  // remoteFolder "/" remoteName, or the name alone when there is no folder.
  std::string remotePath() const;

  friend bool operator==(const UploadJob&, const UploadJob&) = default;
};

struct UploadLogEntry {
  UploadTime date{};
  std::string agency;  // the display name
  std::string host;
  std::string file;
  std::string remote;
  std::string outcome;  // "verified", "skipped", "failed", "cancelled"
  std::string detail;
  friend bool operator==(const UploadLogEntry&, const UploadLogEntry&) = default;
};

namespace UploadJson {

std::string formatTime(UploadTime time);
// Exactly "YYYY-MM-DDTHH:MM:SSZ" with a valid date and time; nothing otherwise.
std::optional<UploadTime> parseTime(std::string_view text);

json::Value encode(const UploadJob& job);
// Throws tavimond::Error (damaged) when the object is not a job.
UploadJob decodeJob(const json::Value& value);

// The whole queue file: {"jobs":[...],"version":1}, compact, sorted keys, "/" written as "\/".
std::string encodeStore(const std::vector<UploadJob>& jobs);
// Nothing when the text is not a readable queue file.
std::optional<std::vector<UploadJob>> decodeStore(std::string_view text);

// One compact JSON object, without the line feed.
std::string encodeLogEntry(const UploadLogEntry& entry);

}  // namespace UploadJson

}  // namespace tavimond
