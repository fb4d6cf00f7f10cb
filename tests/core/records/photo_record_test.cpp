/*
 * Builds photo records from file metadata and checks the values they start with, then changes
 * fields directly or through a suggestion and reads the results back. The constructor takes a
 * path, the metadata, an optional place and a shared place index. What it derives from them, such
 * as the status, cleaned keywords, date and place, is what hints, prefix and export draw on later.
 * Each test makes its own records, so the tests can run in any order. The prefix is worked out
 * from the fields as they are at the time of the call.
 */
#include "core/records/photo_record.hpp"

#include <gtest/gtest.h>

namespace tavimond {
namespace {

// No capture date is set here, so a test that needs one sets `captured` on the result before
// building the record. The strings and the list are taken by value and moved in, so a caller's own
// list is still intact for comparison afterwards.
PhotoInfo fileInfo(std::string title, std::vector<std::string> keywords, std::string description = "") {
  PhotoInfo info;
  info.pixelWidth = 6000;
  info.pixelHeight = 4000;
  info.title = std::move(title);
  info.description = std::move(description);
  info.keywords = std::move(keywords);
  return info;
}

// The two places differ in country code because the prefix names the region for US and the country
// for FR.
const Place kParis{"Paris", "Île-de-France", "France", "FR", 0.4};
const Place kAustin{"Austin", "Texas", "United States", "US", 2.1};

TEST(PhotoRecord, StatusAndKeywordsFromTheFile) {
  using S = PhotoRecord::Status;
  struct Case {
    const char* what;
    std::string title;
    std::vector<std::string> keywords;
    S status;
    std::vector<std::string> kept;
  };
  // The fromFile status takes a non-empty title and at least five keywords, both judged as read.
  // In the second row five entries come in; trimming, dropping blanks and matching without case
  // leave two, and the status is still fromFile. A title of three spaces counts because it is not
  // trimmed first, while six keywords under an empty title give new_. Among repeats the first
  // spelling is kept, as with STRASSE over strasse.
  const Case cases[] = {
      {"four keywords", "Bay", {"a", "b", "c", "d"}, S::new_, {"a", "b", "c", "d"}},
      {"five as read, fewer kept",
       "Bay",
       {" Beach", "beach", "", "BEACH ", "sea"},
       S::fromFile,
       {"Beach", "sea"}},
      {"title of spaces counts", "   ", {"a", "b", "c", "d", "e"}, S::fromFile, {"a", "b", "c", "d", "e"}},
      {"empty title never", "", {"a", "b", "c", "d", "e", "f"}, S::new_, {"a", "b", "c", "d", "e", "f"}},
      {"line breaks stay, spaces go",
       "",
       {"sunset\n", "\tsea\u00A0", "\u2003"},
       S::new_,
       {"sunset\n", "sea"}},
      {"canonically equal repeats", "", {"Caf\u00e9", "cafe\u0301", "CAF\u00c9"}, S::new_, {"Caf\u00e9"}},
      {"case-mapped repeats",
       "",
       {"STRASSE", "strasse", "\u0130stanbul", "i\u0307stanbul"},
       S::new_,
       {"STRASSE", "\u0130stanbul"}},
  };
  for (const auto& c : cases) {
    const PhotoRecord record("/photos/a.jpg", fileInfo(c.title, c.keywords), std::nullopt,
                             PlaceFinder::shared());
    EXPECT_EQ(record.status, c.status) << c.what;
    EXPECT_EQ(record.keywords, c.kept) << c.what;
    // The metadata inside the record must stay raw: cleaning works on the record's own list, so
    // spaces, blanks and repeats are still found here.
    EXPECT_EQ(record.info.keywords, c.keywords) << c.what;
  }
}

TEST(PhotoRecord, NewRecordFields) {
  PhotoInfo info = fileInfo("Bay", {"sea"}, "Calm water");
  info.captured = CaptureDate{2024, 5, 3};
  const PhotoRecord record("/photos/trip/a.jpg", info, kAustin, PlaceFinder::shared());
  EXPECT_EQ(record.path, "/photos/trip/a.jpg");
  EXPECT_EQ(record.filename(), "a.jpg");
  EXPECT_EQ(record.title, "Bay");
  EXPECT_EQ(record.description, "Calm water");
  EXPECT_EQ(record.info, info);
  EXPECT_EQ(record.day, 3);
  EXPECT_EQ(record.month, 5);
  EXPECT_EQ(record.year, 2024);
  EXPECT_EQ(record.place, kAustin);
  EXPECT_FALSE(record.editorial || record.showsPeople || record.error || record.checks);
  EXPECT_TRUE(record.removed.empty() && record.shutterstockCategories.empty() &&
              record.dreamstimeCategories.empty());
  // Two records built from the same arguments get different ids, so an id cannot be worked out
  // again from the path or the metadata.
  EXPECT_NE(record.id, PhotoRecord("/photos/trip/a.jpg", info, kAustin, PlaceFinder::shared()).id);

  // Hints carry the place, month, year and editorial flag; the day, 3 here, is left out.
  EXPECT_EQ(record.hints(), (CaptionPrompt::Hints{kAustin, 5, 2024, false}));

  const PhotoRecord undated("/photos/b.jpg", fileInfo("", {}), std::nullopt, PlaceFinder::shared());
  EXPECT_FALSE(undated.day || undated.month || undated.year || undated.place);
}

TEST(PhotoRecord, EditorialLineInTheDescription) {
  const std::string line = "Paris, France - May 3, 2024: Crowds at the pyramid";
  // A given place wins over the line's place.
  const PhotoRecord given("/p/a.jpg", fileInfo("", {}, line), kAustin, PlaceFinder::shared());
  EXPECT_TRUE(given.editorial);
  EXPECT_EQ(given.place, kAustin);
  EXPECT_EQ(given.description, line);  // the line stays

  // Without one, the place index resolves the line's city.
  const PhotoRecord resolved("/p/a.jpg", fileInfo("", {}, line), std::nullopt, PlaceFinder::shared());
  EXPECT_TRUE(resolved.editorial);
  // ASSERT ends the test on an empty place, since the next lines dereference it.
  ASSERT_TRUE(resolved.place);
  EXPECT_EQ(resolved.place->name, "Paris");
  EXPECT_EQ(resolved.place->countryCode, "FR");

  // A place that holds a dash is read up to the first dash when the whole of it names no place.
  const std::pair<std::string, std::string> dashed[] = {
      {"Nice - France - May 3, 2024: Carnival", "Nice"},
      {"Paris - Nice - May 2024: Train", "Paris"},
      {"Paris, France \u2013 May 3, 2024: Crowds - market day", "Paris"},
  };
  // In the second row the text before the date is "Paris - Nice", and the cut at the first dash
  // leaves Paris although Nice is a place too. The third row has an en dash before the date and a
  // hyphen after the colon; that hyphen belongs to the caption and must not upset the reading of
  // the place.
  for (const auto& [description, city] : dashed) {
    const PhotoRecord record("/p/a.jpg", fileInfo("", {}, description), std::nullopt, PlaceFinder::shared());
    EXPECT_TRUE(record.editorial) << description;
    ASSERT_TRUE(record.place) << description;
    EXPECT_EQ(record.place->name, city) << description;
  }

  // The form of the line alone makes the record editorial. Its city cannot be resolved, so the
  // place stays empty, and the prefix with it, even though the line holds a full date.
  const PhotoRecord unknown("/p/a.jpg", fileInfo("", {}, "Qwxzzyville, Nowhere - May 3, 2024: A street"),
                            std::nullopt, PlaceFinder::shared());
  EXPECT_TRUE(unknown.editorial);
  EXPECT_FALSE(unknown.place);
  EXPECT_EQ(unknown.editorialPrefix(), "");

  // A known city in running text is not enough: without the dash, date and colon of an editorial
  // line, neither the flag nor the place is set.
  const PhotoRecord plain("/p/a.jpg", fileInfo("", {}, "A street in Paris"), std::nullopt,
                          PlaceFinder::shared());
  EXPECT_FALSE(plain.editorial);
  EXPECT_FALSE(plain.place);
}

TEST(PhotoRecord, EditorialPrefixNeedsPlaceMonthAndYearOnly) {
  // One record is filled step by step, so each expected prefix depends on the assignments above
  // it.
  PhotoRecord record("/p/a.jpg", fileInfo("", {}), kAustin, PlaceFinder::shared());
  EXPECT_EQ(record.editorialPrefix(), "");  // no date
  record.month = 5;
  record.year = 2024;
  EXPECT_EQ(record.editorialPrefix(), "Austin, Texas - May 2024:");
  record.day = 3;
  // The flag is still false while the prefix is already there: the prefix depends on place and
  // date and does not wait for the flag.
  EXPECT_FALSE(record.editorial);
  EXPECT_EQ(record.editorialPrefix(), "Austin, Texas - May 3, 2024:");
  record.place = kParis;  // outside the United States the country stands for the region
  EXPECT_EQ(record.editorialPrefix(), "Paris, France - May 3, 2024:");
  // Day and month are still set, but without a year there is no shortened form; the whole prefix
  // becomes empty.
  record.year.reset();
  EXPECT_EQ(record.editorialPrefix(), "");
}

TEST(PhotoRecord, ApplyChangesOnlyTheSuggestedFields) {
  PhotoInfo info = fileInfo("Old", {"old"}, "Old words");
  info.captured = CaptureDate{2023, 7, 14};
  PhotoRecord record("/p/a.jpg", info, kParis, PlaceFinder::shared());
  // Fields that apply() must leave alone get values unlike a new record's, so an accidental reset
  // shows in the final comparison. The failed status and the error text are there to be replaced
  // and cleared.
  record.editorial = true;
  record.status = PhotoRecord::Status::failed;
  record.error = "The model stopped.";
  record.shutterstockCategories = {"Nature"};
  record.dreamstimeCategories = {211};
  record.checks = CheckReport::unchecked();
  // Taken before apply(), this copy is later patched with just the fields that may change. When
  // apply() is meant to set a further field, that field has to be patched below as well.
  PhotoRecord before = record;

  const Suggestion suggestion{
      "New title", "New words", {"sea", "boat"}, {{"photo", Suggestion::Reason::generic}}, true};
  record.apply(suggestion);
  EXPECT_EQ(record.title, "New title");
  EXPECT_EQ(record.description, "New words");
  EXPECT_EQ(record.keywords, suggestion.keywords);
  EXPECT_EQ(record.modelKeywords, suggestion.keywords);
  EXPECT_EQ(record.removed, suggestion.removed);
  EXPECT_TRUE(record.showsPeople);
  EXPECT_EQ(record.status, PhotoRecord::Status::described);
  EXPECT_FALSE(record.error);

  before.title = record.title;
  before.description = record.description;
  before.keywords = record.keywords;
  before.modelKeywords = record.keywords;
  before.removed = record.removed;
  before.showsPeople = true;
  before.status = PhotoRecord::Status::described;
  before.error.reset();
  EXPECT_EQ(record, before);  // nothing else moved
}

TEST(PhotoRecord, ExportItemFallsBackToDefaultsListByList) {
  PhotoRecord record("/photos/IMG_0042.jpg", fileInfo("Bay", {"sea", "boat"}, "Calm"), kParis,
                     PlaceFinder::shared());
  record.month = 5;
  record.year = 2024;
  record.editorial = true;
  record.dreamstimeCategories = {211, 112};
  // The record has no categories of the first kind and two of the second, so the first list comes
  // from the defaults while the second stays {211, 112} without 59.
  const ExportItem item = record.exportItem({"Nature", "People"}, {59});
  EXPECT_EQ(item.filename, "IMG_0042.jpg");
  EXPECT_EQ(item.title, "Bay");
  EXPECT_EQ(item.description, "Calm");
  EXPECT_EQ(item.keywords, (std::vector<std::string>{"sea", "boat"}));
  EXPECT_TRUE(item.editorial);
  EXPECT_EQ(item.editorialPrefix, "Paris, France - May 2024:");
  EXPECT_EQ(item.shutterstockCategories, (std::vector<std::string>{"Nature", "People"}));
  EXPECT_EQ(item.dreamstimeCategories,
            (std::vector<std::int64_t>{211, 112}));  // never merged with the default

  record.shutterstockCategories = {"Arts"};
  // Clearing a list brings its default back, here 59; the other list is now filled and shuts its
  // own default out.
  record.dreamstimeCategories.clear();
  const ExportItem other = record.exportItem({"Nature"}, {59});
  EXPECT_EQ(other.shutterstockCategories, (std::vector<std::string>{"Arts"}));
  EXPECT_EQ(other.dreamstimeCategories, (std::vector<std::int64_t>{59}));
}

TEST(PhotoRecord, StatusTexts) {
  using S = PhotoRecord::Status;
  const std::pair<S, const char*> texts[] = {
      {S::new_, "new"},      {S::fromFile, "fromFile"}, {S::described, "described"},
      {S::edited, "edited"}, {S::saved, "saved"},       {S::failed, "failed"}};
  for (const auto& [status, text] : texts) {
    // Both directions are checked, so a status survives being turned into text and read back.
    EXPECT_EQ(PhotoRecord::statusText(status), text);
    EXPECT_EQ(PhotoRecord::statusNamed(text), status);
  }
  // Names match exactly: case and a trailing space matter, and an unknown text gives no status
  // instead of a default one.
  for (const char* other : {"New", "fromfile", "", "new "})
    EXPECT_FALSE(PhotoRecord::statusNamed(other)) << other;
}

}  // namespace
}  // namespace tavimond
