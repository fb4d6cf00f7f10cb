/*
 * Decides which of the four ring entries fit a set of dragged paths and translates entries to and
 * from their names. Everything is judged from the spelling of the path: a closing slash makes a
 * folder, the extension makes a photo or a search list, and the disk is not consulted.
 */
#include "ring/actions/ring_actions.hpp"

#include <algorithm>

#include "core/photo/photo_file.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond::RingActions {
namespace {

// back() must not be called on an empty string, so emptiness is tested first.
bool isFolder(std::string_view path) { return !path.empty() && path.back() == '/'; }

// The lower-cased extension of the last path component; empty when it has no dot.
std::string extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The folder part is already cut off, so "/a.b/c" has no extension. "x.tar.GZ" gives "gz",
  // ".jpg" gives "jpg" and "x." gives an empty one.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view raw = name.substr(dot + 1);
  // Most extensions are plain ASCII: lowered without the full case mapping.
  return text::isAscii(raw) ? text::asciiLowered(raw) : text::lowercased(raw);
}

bool isPhotoOrFolder(const std::string& path) {
  return isFolder(path) || PhotoFile::readableExtensions.contains(extension(path));
}

}  // namespace

const std::array<ID, 4>& all() {
  // fromRawValue searches this list, so an entry missing here cannot be found by its name.
  static constexpr std::array<ID, 4> ids{ID::add, ID::addAndDescribe, ID::learnKeywords,
                                         ID::importBuyerSearches};
  return ids;
}

std::string_view rawValue(ID id) {
  switch (id) {
    case ID::add: return "add";
    case ID::addAndDescribe: return "addAndDescribe";
    case ID::learnKeywords: return "learnKeywords";
    case ID::importBuyerSearches: return "importBuyerSearches";
  }
  return "add";
}

std::optional<ID> fromRawValue(std::string_view raw) {
  for (ID id : all()) {
    if (rawValue(id) == raw) return id;
  }
  return std::nullopt;
}

const std::set<std::string>& searchListExtensions() {
  static const std::set<std::string> extensions{"csv", "tsv", "txt", "text"};
  return extensions;
}

bool accepts(ID id, const std::vector<std::string>& paths) {
  // all_of holds for an empty range, so without this line the first three entries would accept a
  // list of no items.
  if (paths.empty()) return false;
  switch (id) {
    case ID::add:
    case ID::addAndDescribe: return std::all_of(paths.begin(), paths.end(), isPhotoOrFolder);
    case ID::learnKeywords:
      return std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return isFolder(p); });
    case ID::importBuyerSearches:
      return paths.size() == 1 && !isFolder(paths.front()) &&
             searchListExtensions().contains(extension(paths.front()));
  }
  return false;
}

std::string_view systemImage(ID id) {
  switch (id) {
    case ID::add: return "plus.rectangle.on.rectangle";
    case ID::addAndDescribe: return "sparkles";
    case ID::learnKeywords: return "brain";
    case ID::importBuyerSearches: return "list.bullet.rectangle";
  }
  return "plus.rectangle.on.rectangle";
}

}  // namespace tavimond::RingActions
