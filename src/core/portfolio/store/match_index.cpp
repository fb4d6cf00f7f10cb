/*
 * Turns file names, titles and agency asset ids into normalised keys, files photos under them in
 * hash maps, and finds the photo of a report row by building the same keys from the row. Filing
 * and lookup share nameKeys and alnum, so a change to either alters both sides together. A name or
 * title key that a second photo claims stops giving an answer, while an asset key gives the photo
 * it was last assigned. Lookups change nothing: a caller that learns an asset id has to pass it to
 * addAsset before later rows can use it.
 */
#include "core/portfolio/store/match_index.hpp"

#include <algorithm>

#include "core/text/regex.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

constexpr std::size_t kLongestFileName = 255;  // bytes

// Copy and size suffixes that agencies and editors add to file stems, at the end of the stem.
const text::Regex& copySuffixPattern() {
  // Several endings go in one match: sunset-edit-2 and sunset_web_small both become sunset, and
  // "beach (2)" becomes beach. The words need a separator before them, so cobweb stays whole.
  static const text::Regex pattern(
      R"((?:[-_ ]+(?:copy|edit|edited|web|resized|small|large)(?:[-_ ]*\d+)?)+$|\s*\(\d+\)$)");
  return pattern;
}

std::string assetKey(std::string_view agency, std::string_view assetID) {
  return text::lowercased(agency) + "|" + text::lowercased(assetID);
}

}  // namespace

const std::vector<std::string>& MatchIndex::mediaExtensions() {
  static const std::vector<std::string> extensions{
      "jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "webp", "gif", "nef", "cr2", "cr3",
      "arw", "dng",  "psd", "eps", "ai",   "svg",  "raf",  "orf",  "rw2", "mp4", "mov"};
  return extensions;
}

std::string MatchIndex::alnum(std::string_view text) { return text::foldedLettersAndNumbers(text); }

// The position of a key is its kind, and add and match use it to choose the map in byName_, so the
// order here is fixed. For example, photos/Sunset-Edit.JPG gives sunset-edit.jpg, sunset-edit,
// sunsetedit and sunset.
std::vector<std::string> MatchIndex::nameKeys(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string full = text::lowercased(text::nfc(name));
  if (full.empty()) return {};
  std::string stem = full;
  if (const auto dot = full.rfind('.'); dot != std::string::npos) {
    const std::string_view extension = std::string_view(full).substr(dot + 1);
    const auto& media = mediaExtensions();
    // Just a known media extension is cut off: view.2 keeps its ending, because that may be part
    // of the name.
    if (std::find(media.begin(), media.end(), extension) != media.end()) stem = full.substr(0, dot);
  }
  // The pattern's search is quadratic in a long run of separators; a name longer than any file system
  // allows (255 bytes) is no file name, so it keeps its suffixes.
  const std::string stripped =
      stem.size() <= kLongestFileName ? copySuffixPattern().replaceAll(stem, "") : stem;
  std::string foldedStem = alnum(stem);
  std::string foldedStripped = alnum(stripped);
  return {std::move(full), std::move(stem), std::move(foldedStem), std::move(foldedStripped)};
}

// The first photo keeps the entry. Filing the same id again leaves the key unique; a different id
// marks it as shared, and nothing clears that mark.
void MatchIndex::file(Keyed& map, std::string key, std::int64_t id) {
  const auto [it, inserted] = map.try_emplace(std::move(key), Filed{id, false});
  if (!inserted && it->second.photoID != id) it->second.several = true;
}

std::optional<std::int64_t> MatchIndex::single(const Keyed& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end() || it->second.several) return std::nullopt;
  return it->second.photoID;
}

MatchIndex::MatchIndex(const std::vector<PortfolioPhoto>& photos,
                       const std::vector<Submission>& submissions) {
  for (const PortfolioPhoto& photo : photos) add(photo.id, photo.fileName, photo.title);
  for (const Submission& submission : submissions) {
    if (!submission.agencyAssetID.empty()) {
      addAsset(submission.agency, submission.agencyAssetID, submission.photoID);
    }
  }
}

void MatchIndex::add(std::int64_t id, std::string_view fileName, std::string_view title) {
  std::vector<std::string> keys = nameKeys(fileName);
  for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
    if (!keys[i].empty()) file(byName_[i], std::move(keys[i]), id);
  }
  std::string foldedTitle = alnum(title);
  // The same bound as in match, which looks up titles of more than 5 characters: a shorter one
  // would be filed for nothing.
  if (text::characterCount(foldedTitle) >= 6) file(byTitle_, std::move(foldedTitle), id);
}

// A later call for the same agency and asset id moves the key to the new photo. Each photo keeps
// one asset id per agency, the latest, and that is the one fits compares with.
void MatchIndex::addAsset(std::string_view agency, std::string_view assetID, std::int64_t photoID) {
  byAsset_[assetKey(agency, assetID)] = photoID;
  assetsOfPhoto_[photoID][text::lowercased(agency)] = text::lowercased(assetID);
}

// Expects agency and assetID already lower-cased, as addAsset stores them. A match is refused just
// when both ids are known and differ: a photo filed as 111 at an agency does not take a row with
// 222 there.
bool MatchIndex::fits(std::int64_t photoID, const std::string& agency, const std::string& assetID) const {
  if (assetID.empty()) return true;
  const auto photo = assetsOfPhoto_.find(photoID);
  if (photo == assetsOfPhoto_.end()) return true;
  const auto known = photo->second.find(agency);
  return known == photo->second.end() || known->second == assetID;
}

std::optional<MatchIndex::Match> MatchIndex::match(std::string_view agency, std::string_view assetID,
                                                   std::string_view fileName, std::string_view title) const {
  const std::string lowerAgency = text::lowercased(agency);
  const std::string lowerAsset = text::lowercased(assetID);
  if (!assetID.empty()) {
    const auto found = byAsset_.find(lowerAgency + "|" + lowerAsset);
    if (found != byAsset_.end()) return Match{found->second, How::asset};
  }
  const std::vector<std::string> keys = nameKeys(fileName);
  for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
    if (keys[i].empty()) continue;
    const auto id = single(byName_[i], keys[i]);
    // A key that is shared, or whose photo fits refuses, does not end the search: the next, looser
    // kind of key is tried, and the title after that.
    if (id && fits(*id, lowerAgency, lowerAsset)) return Match{*id, How::name};
  }
  const std::string foldedTitle = alnum(title);
  if (text::characterCount(foldedTitle) > 5) {
    const auto id = single(byTitle_, foldedTitle);
    if (id && fits(*id, lowerAgency, lowerAsset)) return Match{*id, How::title};
  }
  return std::nullopt;
}

}  // namespace tavimond
