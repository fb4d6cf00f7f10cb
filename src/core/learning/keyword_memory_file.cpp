// memory.json: {"counts":{...},"pairs":{...},"photos":n,"version":1}, sorted keys, no added white space.
#include "core/learning/keyword_memory.hpp"

#include "core/learning/keyword_key.hpp"
#include "core/learning/learning_json.hpp"

namespace tavimond {
namespace {

TextMap<std::int64_t> countsOf(const json::Value& object, const char* name) {
  const json::Value& members = learning::objectMember(object, name);
  TextMap<std::int64_t> map;
  map.reserve(members.size());
  for (auto it = members.begin(); it != members.end(); ++it) {
    // Keys written elsewhere may be decomposed; lookups use the composed form.
    map[learning::composed(it.key())] = learning::integerOf(it.value(), "\"" + std::string(name) + "\" value");
  }
  return map;
}

}  // namespace

std::string KeywordMemory::encoded() const {
  std::string out = "{\"counts\":";
  learning::appendObject(out, counts);
  out += ",\"pairs\":";
  learning::appendObject(out, pairs);
  out += ",\"photos\":" + learning::jsonNumber(photos);
  out += ",\"version\":" + learning::jsonNumber(version);
  out += "}";
  return out;
}

KeywordMemory KeywordMemory::decode(std::string_view bytes) {
  const json::Value object = learning::parseObject(bytes);
  KeywordMemory memory;
  memory.counts = countsOf(object, "counts");
  memory.pairs = countsOf(object, "pairs");
  memory.photos = learning::integerOf(learning::member(object, "photos"), "\"photos\"");
  memory.version = learning::integerOf(learning::member(object, "version"), "\"version\"");
  return memory;
}

}  // namespace tavimond
