// The tools that work on the core services, called directly: what they refuse, in which order, and
// what they leave on disk.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/agencies/agency_categories.hpp"
#include "core/mcp/mcp_server.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// The refusal text or BadParams message a call ends with, "(accepted)" when it succeeds.
template <typename Call>
std::string outcome(Call call) {
  // The "bad params: " prefix keeps the two exception types apart, so an expected text also
  // settles which type was thrown. Exceptions of other types are not caught here and fail the test
  // that called.
  try {
    call();
  } catch (const MCPServer::BadParams& error) {
    return "bad params: " + error.message();
  } catch (const MCPServer::Refused& refusal) {
    return refusal.text();
  }
  return "(accepted)";
}

// Collects the path of each entry below the folder plus the bytes of regular files, so two equal
// snapshots mean that neither names nor contents changed. The iterator does not follow directory
// symlinks by default, so a link to a folder adds its own name but not that folder's files a
// second time.
std::string snapshot(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    all += entry.path().string() + "\n";
    if (entry.is_regular_file()) all += testing::readText(entry.path());
  }
  return all;
}

TEST(MCPFitKeywords, ListsLimitsAndOrderOfChecks) {
  // An empty array counts as keywords given and is answered, while a missing keywords member is
  // refused in the table below.
  const json::Value empty = MCPServer::fitKeywords({{"keywords", json::Value::array()}});
  // ASSERT rather than EXPECT, because the indexes 0, 1 and 4 used below need those elements to
  // exist.
  ASSERT_EQ(empty["agencies"].size(), 5u);
  for (const json::Value& agency : empty["agencies"]) {
    EXPECT_EQ(agency["count"], 0);
    // With no keywords an agency is short by its whole minimum. An agency without a minimum has
    // null in min, and its shortfall is 0 rather than null.
    EXPECT_EQ(agency["under"], agency["min"].is_null() ? json::Value(0) : agency["min"]);
  }
  EXPECT_TRUE(empty["agencies"][4]["max"].is_null());  // Dreamstime sets no limit
  EXPECT_EQ(empty["agencies"][0]["lead_keywords"], "The first 10 carry the most search weight.");
  // An agency without such a hint leaves the member out; it is not present as null, unlike max
  // above.
  EXPECT_FALSE(empty["agencies"][1].contains("lead_keywords"));

  // Keywords may also come as one comma-separated string, which is split and trimmed. With
  // drop_generic off, generic_removed is still in the answer, as an empty array.
  const json::Value kept = MCPServer::fitKeywords({{"keywords", "travel, sea"}, {"drop_generic", false}});
  EXPECT_EQ(kept["cleaned"], json::Value({"travel", "sea"}));
  EXPECT_EQ(kept["generic_removed"], json::Value::array());

  // The limit applies to the keywords as passed, before duplicates are merged: all entries are the
  // same "k", yet 10000 pass and 10001 are refused.
  std::vector<std::string> many(10000, "k");
  EXPECT_EQ(outcome([&] { MCPServer::fitKeywords({{"keywords", many}}); }), "(accepted)");
  many.push_back("k");
  EXPECT_EQ(outcome([&] {
              MCPServer::fitKeywords({{"keywords", many}});
            }),
            "That is 10001 keywords; the most this tool takes is 10000.");
  // Several entries hold more than one fault to fix the order of checks. With 10001 keywords, an
  // unknown agency and a numeric drop_generic, the agency is reported; with a number for
  // drop_generic and too many keywords, drop_generic is. The count is therefore tested after the
  // argument values. The number 1 and the string "true" do not pass as booleans.
  const std::vector<std::pair<json::Value, std::string>> refusals = {
      {json::Value::object(), "bad params: keywords is required."},
      {{{"keywords", "a"}, {"drop_generic", "true"}}, "bad params: drop_generic must be true or false."},
      {{{"keywords", "a"}, {"drop_generic", 1}}, "bad params: drop_generic must be true or false."},
      {{{"keywords", many}, {"agency", "getty"}, {"drop_generic", 0}},
       "bad params: agency must be one of adobe, shutterstock, alamy, vecteezy, dreamstime."},
      {{{"keywords", many}, {"drop_generic", 0}}, "bad params: drop_generic must be true or false."},
  };
  for (const auto& [arguments, text] : refusals) {
    EXPECT_EQ(outcome([&] { MCPServer::fitKeywords(arguments); }), text) << arguments;
  }
}

class MCPFileToolsTest : public ::testing::Test {
 protected:
  // The member dir is already built when this body runs, and each test gets a fixture of its own,
  // so files one test changes are not seen by the next.
  MCPFileToolsTest() {
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "out");
    testing::makePicture(dir / "photos/a.jpg", 32, 24);
    // The name looks like a photo and the file exists, so a refusal can come only from reading its
    // contents.
    testing::writeText(dir / "photos/broken.jpg", "not a picture");
    // A second route to the same folder, for checking that paths are compared by the place they
    // lead to and not by their spelling.
    std::filesystem::create_symlink(dir / "photos", dir / "alias");
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  TempDir dir;
};

TEST_F(MCPFileToolsTest, WriteMetadataRefusesBeforeTouchingAnything) {
  const std::string before = snapshot(dir.path());
  // These arguments would be accepted, so each case below fails only through the changes it makes
  // to them.
  const json::Value good = {{"path", at("photos/a.jpg")}, {"title", "Sea"}, {"confirm", true}};
  // Builds a case from the good arguments. A null in the changes removes the member: {"confirm",
  // nullptr} is first merged in as null and then erased, so the tool sees no confirm at all. The
  // loop walks over changes, not arguments, so erasing does not disturb its iterator.
  const auto with = [&](json::Value changes) {
    json::Value arguments = good;
    arguments.update(changes);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->is_null()) arguments.erase(it.key());
    }
    return arguments;
  };
  const std::string confirm =
      "write_metadata changes photo files, so it needs \"confirm\": true in its arguments. Nothing was "
      "changed. Ask "
      "the user to approve the change, then call it again with confirm set to true.";
  const std::string ownFolder =
      "copy_to_folder is the photo's own folder, so a copy would replace the original. Choose another "
      "folder, or "
      "leave copy_to_folder out to write into the original. Nothing was changed.";
  // Only the boolean true confirms; a missing confirm, 1 and "true" get the same refusal. A title
  // of the wrong type is reported even when confirm is false, so types are checked first. A blank
  // title with an empty keyword list counts as nothing to write, but an empty copy_to_folder is an
  // error and is not taken as left out. The photo's own folder is recognised through the symlink
  // and with a trailing slash too.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {with({{"confirm", nullptr}}), confirm},
      {with({{"confirm", 1}}), confirm},
      {with({{"confirm", "true"}}), confirm},
      {with({{"confirm", false}, {"title", 5}}), "bad params: title must be a string."},
      {with({{"path", nullptr}}), "bad params: path is required."},
      {with({{"title", "   "}, {"keywords", json::Value::array()}}),
       "Nothing to write: give a title, a description or keywords. Fields left out or empty stay as they are "
       "in the "
       "file."},
      {with({{"path", at("photos/gone.jpg")}}),
       "Nothing was done. 1 of 1 path cannot be used:\n" + at("photos/gone.jpg") + " does not exist."},
      {with({{"copy_to_folder", ""}}), "copy_to_folder: is empty."},
      {with({{"copy_to_folder", at("photos")}}), ownFolder},
      {with({{"copy_to_folder", at("alias") + "/"}}), ownFolder},
      {with({{"path", at("photos/broken.jpg")}}), "Tavimond could not read broken.jpg. Nothing was changed."},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(outcome([&] { MCPServer::writeMetadata(arguments); }), text) << arguments;
  }
  // One comparison covers all the cases. It includes file contents, so a photo rewritten in place
  // would show as well as a stray new file.
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(MCPFileToolsTest, WriteMetadataWarnsAndReportsWhatTheFileHolds) {
  // Fifty keywords and a title of 70 characters sit exactly on the general limits, so the only
  // warning is the one for the lower limit of 49.
  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("k" + std::to_string(i));
  const json::Value answer = MCPServer::writeMetadata(
      {{"path", at("alias/a.jpg")}, {"title", std::string(70, 't')}, {"keywords", fifty}, {"confirm", true}});
  // The answer gives the path as the caller wrote it in original, and the resolved one in path.
  EXPECT_EQ(answer["original"], at("alias/a.jpg"));
  EXPECT_EQ(answer["path"], at("photos/a.jpg"));
  EXPECT_EQ(answer["keywords"].size(), 50u);
  EXPECT_EQ(answer["warnings"], json::Value({"Adobe Stock takes 49 keywords; the rest would be cut there."}));

  // k0 is already in the list and k50 is new, so 52 keywords are passed and 51 remain. The
  // warnings count the 51 and report the single duplicate separately.
  fifty.push_back("k0");
  fifty.push_back("k50");
  const json::Value more = MCPServer::writeMetadata({{"path", at("photos/a.jpg")},
                                                     {"title", std::string(71, 't')},
                                                     {"keywords", fifty},
                                                     {"confirm", true}});
  // Arrays compare element by element, so the order of the warnings is fixed here too.
  EXPECT_EQ(more["warnings"],
            json::Value({"The title is 71 characters; Adobe Stock and Vecteezy cut long titles "
                         "(Tavimond's own limit is 70).",
                         "There are 51 keywords; no agency takes more than 50.",
                         "Adobe Stock takes 49 keywords; the rest would be cut there.",
                         "1 duplicate or empty keyword was left out."}));
  // Only keywords given: the title already in the file stays.
  const json::Value keywordsOnly = MCPServer::writeMetadata(
      {{"path", at("photos/a.jpg")}, {"keywords", "a, A, b, , c"}, {"confirm", true}});
  // All 71 characters are still there, which shows that the earlier call warned about the long
  // title but did not cut it.
  EXPECT_EQ(keywordsOnly["title"], std::string(71, 't'));
  // Duplicates are found without regard to case and the first spelling stays, so "A" goes and "a"
  // is kept. The blank between two commas is dropped, and the new list replaces the 51 earlier
  // keywords instead of adding to them.
  EXPECT_EQ(keywordsOnly["keywords"], json::Value({"a", "b", "c"}));
}

TEST_F(MCPFileToolsTest, CopiesTakeFreeNamesAndLeaveNothingElse) {
  // std::filesystem::exists follows links and says false for this one, so a search for a free name
  // that relied on it would pick a.jpg.
  std::filesystem::create_symlink(dir / "nowhere.jpg", dir / "out/a.jpg");  // taken, though dangling
  const json::Value arguments = {
      {"path", at("photos/a.jpg")}, {"title", "Sea"}, {"copy_to_folder", at("out")}, {"confirm", true}};
  EXPECT_EQ(MCPServer::writeMetadata(arguments)["path"], at("out/a-2.jpg"));
  EXPECT_EQ(MCPServer::writeMetadata(arguments)["path"], at("out/a-3.jpg"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
    names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The exact list also shows that no temporary file stays behind in the output folder.
  EXPECT_EQ(names, (std::vector<std::string>{"a-2.jpg", "a-3.jpg", "a.jpg"}));
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.jpg"));
}

TEST_F(MCPFileToolsTest, ExportCSVRefusals) {
  const std::string before = snapshot(dir.path());
  const json::Value good = {
      {"paths", {at("photos/a.jpg")}}, {"agency", "adobe"}, {"output_folder", at("out")}};
  // Unlike the helper in the write_metadata test, this one leaves nulls in place. The tool gets
  // "agency": null and answers as if the member were missing.
  const auto with = [&](const json::Value& changes) {
    json::Value arguments = good;
    arguments.update(changes);
    return arguments;
  };
  // Twelve files that exist but hold no picture, created after the first snapshot.
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) {
    twelve.push_back(at("photos/bad" + std::to_string(i) + ".jpg"));
    testing::writeText(twelve.back(), "x");
  }
  // The expected text names only the first ten of the twelve failures, bad0 to bad9, in the order
  // the paths were given.
  std::string nothing = "Nothing was exported.";
  for (int i = 0; i < 10; ++i)
    nothing += " " + twelve[static_cast<std::size_t>(i)] + ": could not be read as a photo.";
  // 1e300 is a number but far outside the integer range, and it gets the same refusal as true.
  // 12.0 passes as the whole number 12, so only 9999 is named, once for each time it was given.
  // Dreamstime categories are checked even when the agency is another one. "Alamy" is recognised
  // despite its capital, and is refused before the relative path is looked at.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {with({{"agency", nullptr}}), "bad params: agency is required."},
      {with({{"output_folder", 3}}), "bad params: output_folder must be a string."},
      {with({{"dreamstime_categories", {true}}}),
       "bad params: dreamstime_categories must be an array of numbers."},
      {with({{"dreamstime_categories", {1e300}}}),
       "bad params: dreamstime_categories must be an array of numbers."},
      {with({{"shutterstock_categories", "Nature"}}),
       "bad params: shutterstock_categories must be an array of strings."},
      {with({{"agency", "Alamy"}, {"paths", {"relative.jpg"}}}),
       "Alamy has no CSV import: it reads the title, description and keywords from the photo files. Use "
       "write_metadata instead."},
      {with({{"agency", "vecteezy"}, {"dreamstime_categories", {12.0, 9999, 9999}}}),
       "Not Dreamstime category ids: 9999, 9999."},
      {with({{"output_folder", at("photos/a.jpg")}}),
       "output_folder: " + at("photos/a.jpg") + " is a file, not a folder."},
      {with({{"paths", twelve}}), nothing},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(outcome([&] { MCPServer::exportCSV(arguments); }), text) << arguments;
  }
  const std::string wrongCase = outcome([&] {
    MCPServer::exportCSV(with({{"shutterstock_categories", {"nature"}}}));
  });
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(wrongCase.rfind("Not Shutterstock categories: nature. They are: ", 0), 0u) << wrongCase;
  // A list of n names has n - 1 commas between them, so the count shows that the refusal offers
  // every category. This holds as long as no category name contains a comma itself.
  EXPECT_EQ(std::count(wrongCase.begin(), wrongCase.end(), ','),
            static_cast<long>(shutterstockCategories().size()) - 1);
  // The test's own unreadable files have to go first, because the earlier snapshot was taken
  // without them.
  for (const auto& path : twelve) std::filesystem::remove(path);
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(MCPFileToolsTest, ExportCSVTakesTheNextFreeName) {
  testing::writeText(dir / "out/tavimond-shutterstock.csv", "one");
  testing::writeText(dir / "out/tavimond-shutterstock-2.csv", "two");
  // A valid Dreamstime category does no harm in an export for another agency.
  const json::Value answer = MCPServer::exportCSV({{"paths", {at("photos/a.jpg")}},
                                                   {"agency", "shutterstock"},
                                                   {"output_folder", at("out")},
                                                   {"dreamstime_categories", {12.0}}});
  EXPECT_EQ(answer["path"], at("out/tavimond-shutterstock-3.csv"));
  EXPECT_EQ(answer["rows"], 1);
  // Fixes the number of members in the answer, so adding one means changing this test.
  EXPECT_EQ(answer.size(), 6u);
  EXPECT_EQ(testing::readText(dir / "out/tavimond-shutterstock.csv"), "one");
  EXPECT_EQ(testing::readText(dir / "out/tavimond-shutterstock-2.csv"), "two");
}

TEST_F(MCPFileToolsTest, ReadMetadataKeepsGoingPastAnUnreadablePhoto) {
  // HOME must be set for this test, since a path cannot be built from a null pointer.
  testing::makePicture(std::filesystem::path(std::getenv("HOME")) / "home.jpg", 8, 8);
  const json::Value answer =
      MCPServer::readMetadata({{"paths", {at("photos/a.jpg"), at("photos/broken.jpg"), "~/home.jpg"}}});
  // The elements are indexed below, so a shorter answer has to stop the test here.
  ASSERT_EQ(answer["results"].size(), 3u);
  EXPECT_EQ(answer["results"][0]["width"], 32);
  EXPECT_FALSE(answer["results"][0].contains("date"));
  EXPECT_FALSE(answer["results"][0].contains("gps"));
  // The failure takes its photo's place in the results, with the error and the path as its only
  // members, and the photo after it is still read.
  EXPECT_EQ(answer["results"][1], json::Value({{"error", "Tavimond could not read broken.jpg."},
                                               {"path", at("photos/broken.jpg")}}));
  // The leading tilde is expanded, and the answer holds the full path.
  EXPECT_EQ(answer["results"][2]["path"], std::string(std::getenv("HOME")) + "/home.jpg");
}

TEST(MCPMetadata, OptionalMembers) {
  PhotoInfo info;
  // Day 0 stands for an unknown day, and the date is shortened to year and month.
  info.captured = CaptureDate{2024, 5, 0};
  info.cameraMake = "";
  // This description opens with place, date and colon, which makes it editorial. The one tried
  // further down also has a place, a date and a colon, but inside a sentence, and does not count.
  info.description = "Paris, France - May 3, 2024:";
  const json::Value object = MCPServer::metadata(info);
  EXPECT_EQ(object["date"], "2024-05");
  EXPECT_FALSE(object.contains("camera_make"));
  EXPECT_EQ(object["editorial"], true);
  info.description = "A street in Paris on May 3, 2024: busy.";
  // Without a month the date is left out altogether, even though the year is known.
  info.captured->month = 0;
  EXPECT_EQ(MCPServer::metadata(info)["editorial"], false);
  EXPECT_FALSE(MCPServer::metadata(info).contains("date"));
}

}  // namespace
}  // namespace tavimond
