#pragma once

// A file name as a sentence for the user shows it: one line of bounded width, whatever bytes the name
// holds. Ill-formed UTF-8 reads as U+FFFD; a control character shows as its picture (a line feed as
// U+240A, DEL as U+2421), and a C1 control or a line or paragraph separator as U+FFFD, so that one name
// never reads as two lines; a name longer than `maxCharacters` characters keeps its beginning and its
// end (where its extension is) around U+2026 in the middle.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavimond::app {

// What a line of an alert holds at its usual width.
inline constexpr std::size_t kShownNameCharacters = 44;

std::string shownFileName(std::string_view bytes, std::size_t maxCharacters = kShownNameCharacters);

}  // namespace tavimond::app
