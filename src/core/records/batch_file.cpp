/*
 * Turns the batch into its stored text and back, moves that text to and from disk, and lists a
 * folder's photos. Encoding runs per record and then joins the texts, so save and a caller that
 * keeps record texts get the same form. Decoding throws on bad input; load turns that, like a
 * failed read, into an empty result.
 */
#include "core/records/batch_file.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/photo/photo_file.hpp"
#include "core/records/stored_json.hpp"
#include "core/text/localized_order.hpp"
#include "core/text/text.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

namespace tavimond {

std::string BatchFile::encodedRecord(const PhotoRecord& record) {
  return json::write(record.toJson(), {.escapeSlash = true});
}

// The record texts are pasted in unchecked, so each must be one complete JSON object as
// encodedRecord gives it. No records gives an empty array.
std::string BatchFile::encodedFrom(const std::vector<std::string_view>& records, std::int64_t version) {
  // What json::write gives for {"photos": [...], "version": n}: compact, keys in order.
  std::size_t size = 32;
  // The fixed parts take 24 characters, which leaves 8 of the 32 for the version's digits; the
  // added 1 is each record's comma. A longer version only costs a reallocation.
  for (const auto& record : records) size += record.size() + 1;
  std::string text;
  text.reserve(size);
  text += "{\"photos\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += ',';
    text += records[i];
  }
  text += "],\"version\":" + std::to_string(version) + "}";
  return text;
}

std::string BatchFile::encoded() const {
  std::vector<std::string> texts;
  texts.reserve(photos.size());
  for (const auto& record : photos) texts.push_back(encodedRecord(record));
  // The views point into texts, which must stay alive and unchanged until the joined string is
  // built.
  return encodedFrom(std::vector<std::string_view>(texts.begin(), texts.end()), version);
}

BatchFile BatchFile::decoded(std::string_view text) {
  const json::Value object = json::parse(text);
  BatchFile batch;
  batch.version = stored::integer(stored::required(object, "version"));
  for (const auto& record : stored::requiredArray(object, "photos"))
    batch.photos.push_back(PhotoRecord::fromJson(record));
  return batch;
}

std::optional<BatchFile> BatchFile::load(const std::filesystem::path& file) {
  try {
    return decoded(fs::readFile(file));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void BatchFile::save(const std::filesystem::path& file) const {
  const std::string bytes = encoded();  // encoding first: a failure writes nothing
  fs::writeFileAtomically(file, bytes, {.privateToUser = true});
}

std::vector<std::filesystem::path> BatchFile::photosIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a failing folder from throwing. An error part way ends the loop, and
  // the check after it then gives an empty list rather than a partial one.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::string extension = it->path().extension().string();
    // Passes over names with no extension or with a bare final dot, so that substr(1) below has at
    // least one character to return.
    if (extension.size() < 2) continue;
    if (!PhotoFile::readableExtensions.contains(text::lowercased(extension.substr(1)))) continue;
    names.push_back(std::move(name));
  }
  if (ec) return {};
  // Sorted by bytes first, so that names the order holds equal keep one fixed order.
  std::sort(names.begin(), names.end());
  const text::LocalizedOrder order;  // the file managers' order
  std::stable_sort(names.begin(), names.end(),
                   [&order](const std::string& a, const std::string& b) { return order(a, b); });
  std::vector<std::filesystem::path> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back(folder / name);
  return paths;
}

}  // namespace tavimond
