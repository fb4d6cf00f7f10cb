#pragma once

// Reading and writing the learning files. The maps can hold a million entries, so objects are written
// straight from them in sorted key order, in exactly the form json::write gives, without first
// building a JSON tree.

#include "core/json/json_writer.hpp"
#include "core/learning/text_map.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavimond::learning {

// A JSON string or number as json::write writes it; throws json::WriteError for text that is not
// UTF-8 and for a number that is not finite.
std::string jsonText(std::string_view text);
std::string jsonNumber(double value);
inline std::string jsonNumber(std::int64_t value) { return std::to_string(value); }

// The first eight bytes of a key as a number that orders like the bytes (shorter keys padded with 0).
inline std::uint64_t sortPrefix(std::string_view key) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

// {"key":value,...} with the keys in byte order, which is text order for NFC keys.
template <typename Value>
void appendObject(std::string& out, const TextMap<Value>& map) {
  // Sorting by the keys' first bytes, held in the entry, spares most comparisons a visit to the keys
  // scattered over the heap.
  struct Entry {
    std::uint64_t prefix;
    std::string_view key;
    Value value;
  };
  std::vector<Entry> entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map) entries.push_back({sortPrefix(key), key, value});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
  });
  out.push_back('{');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += jsonText(entries[i].key);
    out.push_back(':');
    out += jsonNumber(entries[i].value);
  }
  out.push_back('}');
}

// The file's top-level object; throws LearningFileError when the bytes are not JSON or not an object.
json::Value parseObject(std::string_view bytes);
// The named member; throws LearningFileError when it is missing (a null counts as missing).
const json::Value& member(const json::Value& object, const char* name);
const json::Value& objectMember(const json::Value& object, const char* name);
// Throw LearningFileError naming `what` when the value is not a signed 64-bit integer or not a
// finite number.
std::int64_t integerOf(const json::Value& value, std::string_view what);
double numberOf(const json::Value& value, std::string_view what);
std::string stringOf(const json::Value& value, std::string_view what);

}  // namespace tavimond::learning
