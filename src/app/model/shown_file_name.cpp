/*
 * Repairs the bytes first, then swaps each troublesome scalar for a single visible one, and
 * shortens last, so that the limit counts characters as shown. The cut uses byte offsets of
 * character starts and so never splits a character.
 */
#include "app/model/shown_file_name.hpp"

#include <vector>

#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';
constexpr char32_t kControlPictures = U'\u2400';  // U+2400..U+241F picture U+0000..U+001F
constexpr char32_t kDeletePicture = U'\u2421';

char32_t visible(char32_t scalar) {
  if (scalar < 0x20) return kControlPictures + scalar;
  if (scalar == 0x7F) return kDeletePicture;
  if ((scalar >= 0x80 && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029) return kReplacement;
  return scalar;
}

}  // namespace

std::string shownFileName(std::string_view bytes, std::size_t maxCharacters) {
  std::u32string scalars = text::scalars(text::wellFormedUtf8(bytes));
  for (char32_t& scalar : scalars) scalar = visible(scalar);
  const std::string name = text::utf8(scalars);
  // Three is the least that leaves one character on each side of the ellipsis.
  if (maxCharacters < 3) maxCharacters = 3;
  const std::vector<std::size_t> starts = text::characterBoundaries(name);
  // The list also holds the end of the name, hence one entry more than there are characters.
  const std::size_t count = starts.size() - 1;
  if (count <= maxCharacters) return name;
  // Two thirds of the room for the beginning, the rest (the extension with it) for the end.
  const std::size_t head = (maxCharacters - 1) * 2 / 3;
  // With the usual 44, one goes to the ellipsis, head is 43 * 2 / 3 = 28 and tail is 15.
  const std::size_t tail = maxCharacters - 1 - head;
  return name.substr(0, starts[head]) + "\u2026" + name.substr(starts[count - tail]);
}

}  // namespace tavimond::app
