// demand.json: {"imported":seconds since 2001,"source":"...","terms":{...}}, and buyer-search list files.
#include "core/learning/demand_list.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/learning/keyword_key.hpp"
#include "core/learning/learning_json.hpp"
#include "core/text/text.hpp"

namespace tavimond {

std::string DemandList::encoded() const {
  std::string out = "{\"imported\":" + learning::jsonNumber(imported.seconds);
  out += ",\"source\":" + learning::jsonText(source);
  out += ",\"terms\":";
  learning::appendObject(out, terms);
  out += "}";
  return out;
}

DemandList DemandList::decode(std::string_view bytes) {
  const json::Value object = learning::parseObject(bytes);
  DemandList list;
  list.imported = {learning::numberOf(learning::member(object, "imported"), "\"imported\"")};
  list.source = learning::stringOf(learning::member(object, "source"), "\"source\"");
  const json::Value& terms = learning::objectMember(object, "terms");
  list.terms.reserve(terms.size());
  for (auto it = terms.begin(); it != terms.end(); ++it) {
    list.terms[learning::composed(it.key())] = learning::numberOf(it.value(), "\"terms\" value");
  }
  return list;
}

std::string DemandList::decodeFile(std::string_view bytes) {
  if (text::isValidUtf8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  // ISO Latin 1: every byte is the scalar of the same number.
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) text::appendUtf8(out, static_cast<unsigned char>(byte));
  return out;
}

DemandList DemandList::importFile(const std::filesystem::path& file) {
  // The name is shown and stored as JSON text: a name that is not UTF-8 gets U+FFFD in its bad bytes.
  const std::string name = text::utf8(text::scalars(file.filename().string()));
  return parse(decodeFile(fs::readFile(file)), name);
}

}  // namespace tavimond
