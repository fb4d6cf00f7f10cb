/*
 * Checks how a check report turns measurements into user-facing findings and how it survives JSON.
 * Findings come from the report's fields plus the pixel size passed to findings(), so even an
 * unchecked report can yield a size finding. The tests pin the exact limits, wording, rounding and
 * order, then the round trip through toJson, json::write, json::parse and fromJson. Changing a
 * message or a limit means changing the expected text here.
 */
#include "core/checks/check_report.hpp"

#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

namespace tavimond {
namespace {

using Kind = CheckReport::Finding::Kind;

// Keeps the order of the findings, so comparing the result checks sequence as well as content.
std::vector<Kind> kinds(const std::vector<CheckReport::Finding>& findings) {
  std::vector<Kind> out;
  for (const auto& f : findings) out.push_back(f.kind);
  return out;
}

// The message of the only finding of `kind`, or "" when there is none.
std::string messageOf(const CheckReport& report, Kind kind, std::int64_t width = 6000,
                      std::int64_t height = 4000) {
  // The default 6000 x 4000 gives no size finding, so callers testing other fields need not pass a
  // size. A second finding of the same kind would overwrite the first.
  std::string found;
  for (const auto& f : report.findings(width, height)) {
    if (f.kind == kind) found = f.message;
  }
  return found;
}

TEST(CheckReportFindings, SizeFromPixelSize) {
  struct Case {
    std::int64_t width, height;
    std::string message;
  };
  // The limit is exclusive: exactly 6.0 megapixels passes. A zero side gives no finding. 2300 x
  // 1720 is 3,956,000 pixels, shown as 4.0 after rounding to one decimal. The list grows as the
  // size shrinks: five names at that size, six at 3.0 and nine at 1.9.
  const Case cases[] = {
      {6000, 4000, ""},
      {3000, 2000, ""},  // exactly 6.0 megapixels
      {0, 0, ""},
      {0, 5000, ""},
      {2000, 1500,
       "3.0 megapixels: below the minimum at 123RF, Alamy, Adobe Stock, Shutterstock, Vecteezy, "
       "Depositphotos."},
      {2300, 1720, "4.0 megapixels: below the minimum at 123RF, Alamy, Adobe Stock, Shutterstock, Vecteezy."},
      {1600, 1200,
       "1.9 megapixels: below the minimum at 123RF, Alamy, Adobe Stock, Shutterstock, Vecteezy, "
       "Depositphotos, "
       "Dreamstime, Getty Images, Pond5."},
      {std::int64_t{1} << 40, std::int64_t{1} << 40, ""},  // the product does not fit 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(messageOf(CheckReport::unchecked(), Kind::size, c.width, c.height), c.message);
  }
  EXPECT_TRUE(CheckReport::unchecked().findings(6000, 4000).empty());
  // The size finding stands alone, so the unset measurements of an unchecked report are not read
  // as bad values.
  EXPECT_EQ(kinds(CheckReport::unchecked().findings(2000, 1500)), std::vector<Kind>{Kind::size});
}

TEST(CheckReportFindings, ThresholdsAndMessages) {
  // One report is changed step by step, so earlier findings stay in it. That does not disturb
  // later checks, because messageOf picks out a single kind.
  CheckReport r = CheckReport::unchecked();
  // 25.0 itself is sharp enough; only values below it are reported.
  r.sharpness = 25.0;
  EXPECT_EQ(messageOf(r, Kind::soft), "");
  r.sharpness = 24.99;
  EXPECT_EQ(messageOf(r, Kind::soft),
            "The sharpest part of this photo is soft. Agencies often refuse it for focus or blur.");

  r.clippedHighlights = 0.06;
  EXPECT_EQ(messageOf(r, Kind::highlights), "");
  // The highlight limit of 0.06 is also exclusive. 0.0601 is 6.01 percent and prints as 6%.
  r.clippedHighlights = 0.0601;
  EXPECT_EQ(messageOf(r, Kind::highlights),
            "6% of the photo is pure white. Reviewers flag blown highlights.");
  r.clippedShadows = 0.15;
  EXPECT_EQ(messageOf(r, Kind::shadows), "");
  // The percentage is cut down to a whole number, not rounded, so this value prints as 28%.
  r.clippedShadows = 0.29;  // 0.29 × 100 lies just under 29
  EXPECT_EQ(messageOf(r, Kind::shadows), "28% of the photo is pure black. Reviewers flag crushed shadows.");

  r.faces = 1;
  EXPECT_EQ(messageOf(r, Kind::people),
            "1 face: commercial use needs a model release for each recognisable person, or submit it as "
            "editorial.");
  r.faces = 2;
  EXPECT_EQ(messageOf(r, Kind::people),
            "2 faces: commercial use needs a model release for each recognisable person, or submit it as "
            "editorial.");

  // At most four words are quoted, in their given order; FIVE and SIX are dropped without a mark.
  r.text = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX"};
  EXPECT_EQ(messageOf(r, Kind::text),
            "Visible text: ONE, TWO, THREE, FOUR. Brand names and logos need editorial use or removal.");
  r.text = {"SALE"};
  EXPECT_EQ(messageOf(r, Kind::text),
            "Visible text: SALE. Brand names and logos need editorial use or removal.");
}

TEST(CheckReportFindings, ProfileNames) {
  struct Case {
    const char* name;
    bool flagged;
  };
  // The match ignores letter case and accepts text after the sRGB name, so the first two rows
  // raise nothing.
  for (auto [name, flagged] : {Case{"sRGB IEC61966-2.1", false}, Case{"SRGB", false},
                               Case{"Display P3", true}, Case{"Adobe RGB (1998)", true}}) {
    CheckReport r = CheckReport::unchecked();
    r.colorProfile = name;
    EXPECT_EQ(messageOf(r, Kind::profile), flagged
                                               ? "The color profile is " + std::string(name) +
                                                     ". Agencies expect sRGB; colors may shift on their site."
                                               : "")
        << name;
  }
  // With no profile recorded there is no finding, so a missing profile is not treated as a wrong
  // one.
  EXPECT_EQ(messageOf(CheckReport::unchecked(), Kind::profile), "");
}

TEST(CheckReportFindings, FixedOrderWhateverTheEnumeration) {
  // The fields are filled in a different order from the expected findings, and 100 x 100 pixels
  // adds the size finding. No horizon is set, so tilt is absent from the list and only its name is
  // checked below.
  CheckReport r;
  r.sharpness = 1;
  r.clippedHighlights = 0.5;
  r.clippedShadows = 0.5;
  r.text = {"SALE"};
  r.faces = 3;
  r.colorProfile = "Display P3";
  auto found = r.findings(100, 100);
  EXPECT_EQ(kinds(found), (std::vector<Kind>{Kind::soft, Kind::people, Kind::text, Kind::highlights,
                                             Kind::shadows, Kind::profile, Kind::size}));
  EXPECT_EQ(found[1].id(), "people");
  EXPECT_EQ(CheckReport::Finding::kindName(Kind::tilt), "tilt");
}

TEST(CheckReportJson, MinimalReportHasFiveKeysAndRoundTrips) {
  CheckReport r;
  r.sharpness = 31.5;
  r.clippedShadows = 0.25;
  r.faces = 2;
  // Keys come out in alphabetical order. Empty optionals are left out, while the five required
  // fields are written even at their defaults, such as 0.0 and an empty text array.
  EXPECT_EQ(json::write(r.toJson()),
            R"({"clippedHighlights":0.0,"clippedShadows":0.25,"faces":2,"sharpness":31.5,"text":[]})");
  EXPECT_EQ(CheckReport::fromJson(json::parse(json::write(r.toJson()))), r);
}

TEST(CheckReportJson, FullReportRoundTrips) {
  CheckReport r;
  r.sharpness = 120.25;
  r.clippedHighlights = 0.01;
  r.clippedShadows = 0.02;
  r.horizonDegrees = -3.5;
  r.horizonConfidence = 0.75;
  r.text = {"FOR SALE", "12 Oak St"};
  r.faces = 1;
  r.colorProfile = "Display P3";
  r.copySpace = "left";
  r.featurePrint = std::vector<std::uint8_t>{0, 1, 2, 253, 254, 255, 7};
  json::Value stored = r.toJson();
  // The bytes are stored as Base64: 0, 1, 2 become AAEC, then 253, 254, 255 become /f7/, and the
  // single 7 left over is padded to Bw==.
  EXPECT_EQ(stored["featurePrint"], "AAEC/f7/Bw==");
  // The five required keys plus the five optionals set above.
  EXPECT_EQ(stored.size(), 10u);
  // Escaping writes each slash as \/, so the slashes inside the Base64 text must come back
  // unchanged after parsing.
  EXPECT_EQ(CheckReport::fromJson(json::parse(json::write(stored, {.escapeSlash = true}))), r);
}

TEST(CheckReportJson, ReadingIsLenientOnlyWhereAllowed) {
  // The closing brace is left off so that more keys can be appended.
  const char* base = R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":40,"text":["A"])";
  // Unknown keys are ignored and a null optional is empty.
  CheckReport r =
      CheckReport::fromJson(json::parse(std::string(base) + R"(,"colorProfile":null,"extra":[1]})"));
  EXPECT_FALSE(r.colorProfile);
  // A whole number is accepted for the fractional sharpness field, whereas 1.5 is refused below
  // for the face count.
  EXPECT_EQ(r.sharpness, 40);
  EXPECT_EQ(r.faces, 1);

  // Each entry is valid JSON, so the failure has to come from fromJson. An optional key may be
  // missing or null, but a wrong type or malformed Base64 in it still rejects the whole report.
  const char* broken[] = {
      R"({"clippedHighlights":0,"clippedShadows":0,"sharpness":40,"text":[]})",               // no faces
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":null,"sharpness":40,"text":[]})",  // null required
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1.5,"sharpness":40,"text":[]})",
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":"40","text":[]})",
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":40,"text":"A"})",
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":40,"text":[1]})",
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":40,"text":[],"copySpace":3})",
      R"({"clippedHighlights":0,"clippedShadows":0,"faces":1,"sharpness":40,"text":[],"featurePrint":"AB=C"})",
      R"([1,2])",
  };
  for (const char* text : broken) {
    EXPECT_THROW(CheckReport::fromJson(json::parse(text)), CheckReport::DecodeError) << text;
  }
}

}  // namespace
}  // namespace tavimond
