#pragma once

// The application's four pointer-ring entries: their identifiers, symbols and the rules that decide
// for which dragged items each is offered. The titles belong to the desktop program.
//
// Items are UTF-8 local paths; a folder ends in "/" (the ring marks local folders so before it asks).
// Extensions are the text after the last dot of the last component, compared lower-cased.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::RingActions {

enum class ID { add, addAndDescribe, learnKeywords, importBuyerSearches };

// In ring order: "add" straight up, the others clockwise.
const std::array<ID, 4>& all();

// The raw value: the case name ("addAndDescribe").
std::string_view rawValue(ID id);
// The identifier of a raw value, matched exactly.
std::optional<ID> fromRawValue(std::string_view raw);

// The extensions of a buyer-search list: csv, tsv, txt, text.
const std::set<std::string>& searchListExtensions();

// Whether the entry is offered for these items:
// - add, addAndDescribe: every item is a folder or a photo of a readable type;
// - learnKeywords: every item is a folder;
// - importBuyerSearches: exactly one item, not a folder, with a search-list extension.
// No items: false.
bool accepts(ID id, const std::vector<std::string>& paths);

// The name of the entry's symbol.
std::string_view systemImage(ID id);

}  // namespace tavimond::RingActions
