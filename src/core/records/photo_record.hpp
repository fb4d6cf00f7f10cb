#pragma once

// One photo of the batch: where its file lies, what the file said about itself, the working words,
// what the model took out, the editorial facts, the record's state and last error, the agency
// categories and the photo-check report.

#include "core/checks/check_report.hpp"
#include "core/export/export_item.hpp"
#include "core/json/json_writer.hpp"
#include "core/photo/photo_info.hpp"
#include "core/places/place.hpp"
#include "core/places/place_finder.hpp"
#include "core/suggest/caption_prompt.hpp"
#include "core/suggest/suggestion.hpp"
#include "core/uuid/uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct PhotoRecord {
  // Stored as its text: "new", "fromFile", "described", "edited", "saved", "failed".
  enum class Status { new_, fromFile, described, edited, saved, failed };

  Uuid id;
  // The absolute path of the photo file, byte for byte: a name in another encoding than UTF-8 is kept
  // (stored as "path" with U+FFFD, which older readers show, and "pathBytes", which names the file).
  std::string path;
  PhotoInfo info;  // what the file said when the record was made
  std::string title;
  std::string description;  // an editorial photo's description may begin with its editorial line
  std::vector<std::string> keywords;
  std::vector<Suggestion::Removed> removed;  // what the last suggestion took out
  bool showsPeople = false;
  bool editorial = false;
  std::optional<Place> place;
  std::optional<std::int64_t> day;
  std::optional<std::int64_t> month;  // 1...12
  std::optional<std::int64_t> year;
  Status status = Status::new_;
  std::optional<std::string> error;  // the last error message for this photo
  std::vector<std::string> shutterstockCategories;
  std::vector<std::int64_t> dreamstimeCategories;
  std::optional<CheckReport> checks;
  // Fields the user emptied that the photo file may still hold: a save into the file takes them out,
  // where an empty field never touched leaves the file's own. Stored as "emptied", a list of "title",
  // "description" and "keywords", only when one is set.
  struct Emptied {
    bool title = false;
    bool description = false;
    bool keywords = false;
    bool operator==(const Emptied&) const = default;
  };
  Emptied emptied;
  // The keywords the model's last caption put into the record, without those the user had given: what
  // a new caption replaces. The others in `keywords` are the user's own. None until the model first
  // captions the record. Stored as "modelKeywords", only when present.
  std::optional<std::vector<std::string>> modelKeywords;

  PhotoRecord() = default;
  // A new record for a photo just read: its own words with the keywords cleaned of blanks and
  // repeats, its capture date, and its place (the given one, else the place of an editorial line at
  // the start of its description as `places` resolves it).
  PhotoRecord(const std::filesystem::path& file, PhotoInfo info, std::optional<Place> place,
              const PlaceFinder& places);

  // Takes the suggestion's words, removed keywords and people flag; the record becomes "described"
  // and loses its error, and its keywords are all the model's. Nothing else changes.
  void apply(const Suggestion& suggestion);

  // What the caption prompt is told about the photo: place, month, year and the editorial flag.
  CaptionPrompt::Hints hints() const { return {place, month, year, editorial}; }

  // The editorial line of the record's place and date, or empty when place, month or year is missing.
  // The editorial flag plays no part.
  std::string editorialPrefix() const;
  std::string filename() const;

  // The record's export row; each category list falls back to its default only when the record's own
  // list is empty.
  ExportItem exportItem(const std::vector<std::string>& defaultShutterstock,
                        const std::vector<std::int64_t>& defaultDreamstime) const;

  // Texts compare by canonical equivalence.
  bool operator==(const PhotoRecord& other) const;

  // The stored form: optional fields only when present. A number that JSON cannot hold (NaN or an
  // infinity) is not stored: the smallest optional field holding it is left out; text that is not
  // UTF-8 is stored with U+FFFD for the bad bytes, the path with its bytes beside it ("pathBytes",
  // Base64). One bad value never stops the batch being saved.
  json::Value toJson() const;
  // Throws json::Value::exception for a missing required key or a value of the wrong type. A null
  // optional field reads as absent; unknown keys are ignored.
  static PhotoRecord fromJson(const json::Value& object);

  static std::string_view statusText(Status status);
  // Exactly one of the six texts (letter case counts); nothing otherwise.
  static std::optional<Status> statusNamed(std::string_view text);
};

}  // namespace tavimond
