/*
 * Pins the JSON form of Suggestion: the exact text written, that reading it back gives an equal
 * value, and that a missing or mistyped key throws instead of taking a default.
 */
#include "core/suggest/suggestion.hpp"

#include <gtest/gtest.h>

namespace tavimond {
namespace {

TEST(Suggestion, JsonRoundTripAndLabels) {
  Suggestion s{"Old harbour",
               "Boats.",
               {"harbour", "boat"},
               {{"canon", Suggestion::Reason::cameraBrand}, {"travel", Suggestion::Reason::generic}},
               true};
  // Keys come out in alphabetical order, so title is last although it is the first member, and
  // reasons are written as names.
  EXPECT_EQ(
      json::write(s.toJson()),
      R"({"description":"Boats.","keywords":["harbour","boat"],"removed":[{"keyword":"canon","reason":"cameraBrand"},)"
      R"({"keyword":"travel","reason":"generic"}],"showsPeople":true,"title":"Old harbour"})");
  EXPECT_EQ(Suggestion::fromJson(s.toJson()), s);
  EXPECT_EQ(Suggestion::label(Suggestion::Reason::padding), "repeats another keyword");
  EXPECT_EQ(Suggestion::label(Suggestion::Reason::unsupported), "not in the title or description");
}

TEST(Suggestion, DecodingNeedsEveryKeyOfItsKind) {
  const json::Value good = Suggestion{"t", "d", {"k"}, {{"k2", Suggestion::Reason::plural}}, false}.toJson();
  const char* keys[] = {"title", "description", "keywords", "removed", "showsPeople"};
  for (const char* key : keys) {
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(Suggestion::fromJson(missing), json::Value::exception) << key;
    json::Value wrongKind = good;
    // The number 7 is no string, array or boolean, so it is wrong for all five keys.
    wrongKind[key] = 7;
    EXPECT_THROW(Suggestion::fromJson(wrongKind), json::Value::exception) << key;
  }
  json::Value badReason = good;
  // A reason name it does not know throws as well.
  badReason["removed"][0]["reason"] = "Plural";
  EXPECT_THROW(Suggestion::fromJson(badReason), json::Value::exception);
}

}  // namespace
}  // namespace tavimond
