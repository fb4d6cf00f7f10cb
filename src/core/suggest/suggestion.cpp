/*
 * Compares suggestions and converts them to and from JSON, with one table tying each removal
 * reason to its stored text and its label. Writing looks a reason up by its enumerator, and
 * reading looks it up by its text. Reading is strict: a missing key, a wrong kind or an unknown
 * reason throws, so no half-filled suggestion is returned.
 */
#include "core/suggest/suggestion.hpp"

#include "core/text/text.hpp"

#include <algorithm>
#include <array>

namespace tavimond {
namespace {

struct ReasonEntry {
  Suggestion::Reason reason;
  std::string_view text;
  std::string_view label;
};

// A new reason needs a row here, because entry() dereferences the search result without testing
// for the end. The text column is what saved JSON holds, so changing it makes older data
// unreadable, while a label can be reworded freely.
constexpr std::array<ReasonEntry, 6> kReasons{{
    {Suggestion::Reason::duplicate, "duplicate", "duplicate"},
    {Suggestion::Reason::generic, "generic", "generic word buyers rarely search"},
    {Suggestion::Reason::cameraBrand, "cameraBrand", "camera brand, not in the photo"},
    {Suggestion::Reason::padding, "padding", "repeats another keyword"},
    {Suggestion::Reason::plural, "plural", "plural of another keyword"},
    {Suggestion::Reason::unsupported, "unsupported", "not in the title or description"},
}};

const ReasonEntry& entry(Suggestion::Reason reason) {
  return *std::find_if(kReasons.begin(), kReasons.end(),
                       [&](const ReasonEntry& e) { return e.reason == reason; });
}

// Both ends are passed to std::equal, so lists of different length compare unequal. Order counts.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); });
}

// Reads a required key of an exact JSON kind; at() throws out_of_range when it is missing.
const json::Value& required(const json::Value& object, const char* key, json::Value::value_t kind) {
  const json::Value& v = object.at(key);
  // The kinds must match exactly, with no conversion: a "showsPeople" stored as 1 or "true" is
  // refused.
  if (v.type() != kind) {
    throw json::Value::type_error::create(302, std::string("wrong type for \"") + key + "\"", &v);
  }
  return v;
}

}  // namespace

std::string_view Suggestion::label(Reason reason) { return entry(reason).label; }
std::string_view Suggestion::reasonText(Reason reason) { return entry(reason).text; }

Suggestion::Reason Suggestion::reasonFromText(std::string_view text) {
  for (const auto& e : kReasons) {
    if (e.text == text) return e.reason;
  }
  throw json::Value::type_error::create(302, "unknown reason \"" + std::string(text) + "\"", nullptr);
}

bool Suggestion::Removed::operator==(const Removed& other) const {
  return reason == other.reason && text::canonicallyEqual(keyword, other.keyword);
}

json::Value Suggestion::Removed::toJson() const {
  return {{"keyword", keyword}, {"reason", std::string(reasonText(reason))}};
}

Suggestion::Removed Suggestion::Removed::fromJson(const json::Value& value) {
  using Kind = json::Value::value_t;
  return {required(value, "keyword", Kind::string).get<std::string>(),
          reasonFromText(required(value, "reason", Kind::string).get_ref<const std::string&>())};
}

bool Suggestion::operator==(const Suggestion& other) const {
  return showsPeople == other.showsPeople && text::canonicallyEqual(title, other.title) &&
         text::canonicallyEqual(description, other.description) && sameTexts(keywords, other.keywords) &&
         removed == other.removed;
}

json::Value Suggestion::toJson() const {
  // Made an array from the start, since a default json value is null and an empty list would then
  // fail the array check in fromJson().
  json::Value removedList = json::Value::array();
  for (const auto& r : removed) removedList.push_back(r.toJson());
  return {{"title", title},
          {"description", description},
          {"keywords", keywords},
          {"removed", std::move(removedList)},
          {"showsPeople", showsPeople}};
}

Suggestion Suggestion::fromJson(const json::Value& value) {
  using Kind = json::Value::value_t;
  Suggestion s;
  s.title = required(value, "title", Kind::string).get<std::string>();
  s.description = required(value, "description", Kind::string).get<std::string>();
  for (const auto& k : required(value, "keywords", Kind::array)) {
    // required() has checked only the container, so each element is tested on its own.
    if (!k.is_string()) throw json::Value::type_error::create(302, "keyword is not text", &k);
    s.keywords.push_back(k.get<std::string>());
  }
  for (const auto& r : required(value, "removed", Kind::array)) s.removed.push_back(Removed::fromJson(r));
  s.showsPeople = required(value, "showsPeople", Kind::boolean).get<bool>();
  return s;
}

}  // namespace tavimond
