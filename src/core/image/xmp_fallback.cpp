/*
 * Finds three properties in an XMP packet by plain text search, without parsing the XML, so damage
 * behind an element does not hide it. For each property, property() gets the content from
 * element(), splits it with listItems() and has unescaped() resolve the references. Contents are
 * passed along as views into the packet; the resulting texts are copies. Prefixes are matched as
 * written, so the same property under another prefix is not found.
 */
#include "core/image/xmp_fallback.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/text/text.hpp"

namespace tavimond::image::detail {
namespace {

// Text with the five named entities and numeric character references resolved; an unknown reference
// stays as written.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    // The longest reference without leading zeros, &#x10FFFF;, has its semicolon 9 places after
    // the ampersand. One more than 10 places away is taken as unrelated, and the ampersand is
    // copied as plain text.
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back(text[i]);
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [entity, c] : kNamed) {
      if (name == entity) {
        out.push_back(c);
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [ptr, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // from_chars stops at the first character that is no digit, so the pointer test refuses
      // &#12z;. Zero, surrogates and codes above 0x10FFFF also stay as written.
      if (error == std::errc() && ptr == digits.data() + digits.size() && code > 0 && code <= 0x10FFFF &&
          (code < 0xD800 || code > 0xDFFF)) {
        text::appendUtf8(out, static_cast<char32_t>(code));
        done = true;
      }
    }
    if (!done) {
      out.append(text.substr(i, end - i + 1));
    }
    // Output is not scanned again, so &amp;lt; becomes &lt; and not a bare angle bracket.
    i = end;
  }
  return out;
}

// The content of the first element `name` (none when it is missing or not closed).
std::optional<std::string_view> element(std::string_view packet, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = packet.find(open); at != std::string_view::npos; at = packet.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    // The search also hits longer names that merely begin with this one; only a bracket or white
    // space ends the name.
    if (after >= packet.size() ||
        (packet[after] != '>' && !std::isspace(static_cast<unsigned char>(packet[after]))))
      continue;
    const std::size_t tagEnd = packet.find('>', after);
    if (tagEnd == std::string_view::npos) return std::nullopt;
    // A self-closed tag such as <dc:title /> has empty content, which property() reports as
    // present with an empty text.
    if (packet[tagEnd - 1] == '/') return std::string_view();
    const std::size_t close = packet.find("</" + std::string(name) + ">", tagEnd);
    if (close == std::string_view::npos) return std::nullopt;
    return packet.substr(tagEnd + 1, close - tagEnd - 1);
  }
  return std::nullopt;
}

// One rdf:li element; `isDefault` is set when its start tag mentions x-default.
struct Item {
  bool isDefault = false;
  std::string text;
};

std::vector<Item> listItems(std::string_view content) {
  std::vector<Item> items;
  for (std::size_t at = content.find("<rdf:li"); at != std::string_view::npos;
       at = content.find("<rdf:li", at + 1)) {
    const std::size_t tagEnd = content.find('>', at);
    if (tagEnd == std::string_view::npos) break;
    const std::string_view tag = content.substr(at, tagEnd - at);
    Item item;
    item.isDefault = tag.find("x-default") != std::string_view::npos;
    if (content[tagEnd - 1] != '/') {
      const std::size_t close = content.find("</rdf:li>", tagEnd);
      // An item without an end tag ends the list, and the items before it are kept.
      if (close == std::string_view::npos) break;
      item.text = unescaped(content.substr(tagEnd + 1, close - tagEnd - 1));
    }
    items.push_back(std::move(item));
  }
  return items;
}

XmpProperty property(std::string_view packet, std::string_view name, bool languageAlternative) {
  XmpProperty result;
  const std::optional<std::string_view> content = element(packet, name);
  if (!content) return result;
  result.present = true;
  std::vector<Item> items = listItems(*content);
  // Content without any markup is the value itself. Content with other markup but no items leaves
  // the property present, with no text and an empty list.
  if (items.empty() && content->find('<') == std::string_view::npos) {
    result.text = unescaped(*content);
    return result;
  }
  std::vector<std::string> texts;
  if (languageAlternative) {
    for (const Item& item : items) {
      // The first default item becomes the text and moves to the front; a second one is listed
      // like any other. Items "Hafen" (de) and "Harbour" (x-default) give the text "Harbour" and
      // the list "Harbour", "Hafen". Without a default the text stays unset.
      if (item.isDefault && !result.text) {
        result.text = item.text;
        texts.insert(texts.begin(), item.text);
      } else {
        texts.push_back(item.text);
      }
    }
  } else {
    for (Item& item : items) texts.push_back(std::move(item.text));
  }
  result.items = std::move(texts);
  return result;
}

}  // namespace

FallbackXmp readXmpLeniently(std::string_view packet) {
  return {property(packet, "dc:title", true), property(packet, "dc:description", true),
          property(packet, "dc:subject", false)};
}

}  // namespace tavimond::image::detail
