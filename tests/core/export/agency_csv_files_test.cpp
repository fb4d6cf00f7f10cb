// The four agency files written from one set of photos, compared byte for byte with the files under
// golden/, and opened in a real spreadsheet program to see that it reads the cells we meant.
#include "core/export/csv_export.hpp"

#include "core/text/text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavimond {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// At 140 characters this fits Shutterstock's limit of 150 by itself. The editorial line and its
// space add 29, which makes 169 and forces a cut.
const char* const kLouvreDescription =
    "The glass pyramid of the Louvre museum draws long queues of visitors on a warm spring morning, while "
    "the old "
    "palace wings rise behind it so.";
// Longer than 200 characters, and it stands in for the missing description of its photo. The flag
// is one visible character made of two code points, so bytes, code points and visible characters
// all give different counts.
const char* const kHarbourTitle =
    "Fishing boats \U0001F1EB\U0001F1F7 line the old harbour wall at dawn, their nets piled high and gulls "
    "circling "
    "above the quiet water, as the first light turns the stone houses of the village on the hill a warm gold "
    "colour for a few minutes before the day begins";

// Each photo brings its own set of edge cases: quotes, a line break and repeated keywords; an
// editorial line with few keywords and no categories; no extension, no editorial line and too many
// keywords and categories; two dots in the name and no description. The tests below address rows
// by position, so a new photo belongs at the end, and any change here also changes the golden
// files.
std::vector<ExportItem> photos() {
  std::vector<std::string> sixty;
  // The sixty keywords all differ, so removing repeats cannot shorten the list and only an
  // agency's limit can.
  for (int i = 1; i <= 60; ++i) sixty.push_back("tag " + std::to_string(i));
  return {
      {.filename = "IMG_0042.jpg",
       .title = "Sunset over the bay, calm water and a \"red\" boat at golden hour in the harbour",
       .description = "A red boat rests in the calm harbour,\r\nwhile the sun sets behind the hills.",
       .keywords = {"Beach", "beach", "Travel", " Café ", "Crème brûlée", "sunset", "harbour", "boat",
                    "Harbour"},
       .editorial = false,
       .editorialPrefix = "",
       .shutterstockCategories = {"Nature", "Parks/Outdoor", "People"},
       .dreamstimeCategories = {211, 112}},
      {.filename = "Louvre.JPG",
       .title =
           "Crowds at the Louvre pyramid \u2014 a long title with accents \u00e9\u00e8\u00e0 that runs past "
           "seventy characters",
       .description = kLouvreDescription,
       .keywords = {"Paris", "Louvre", "museum"},
       .editorial = true,
       .editorialPrefix = "Paris, France - May 3, 2024:",
       .shutterstockCategories = {},
       .dreamstimeCategories = {}},
      {.filename = "scan",
       .title = "Market",
       .description = "  Street market; early morning\n",
       .keywords = sixty,
       .editorial = true,
       .editorialPrefix = "",
       .shutterstockCategories = {"People"},
       .dreamstimeCategories = {211, 112, 164, 141, 155}},
      {.filename = "harbour.tar.heic",
       .title = kHarbourTitle,
       .description = "",
       .keywords = {"boats", "harbour", "dawn", "gulls", "village", "nets"},
       .editorial = false,
       .editorialPrefix = "",
       .shutterstockCategories = {},
       .dreamstimeCategories = {}},
  };
}

// Guards the fixture itself: if an edit shortened these texts, the tests of cutting would no
// longer reach the limit they are about.
TEST(AgencyCSVFiles, FixtureHasTheLengthsItIsAbout) {
  EXPECT_EQ(text::characterCount(kLouvreDescription), 140u);
  EXPECT_GT(text::characterCount(kHarbourTitle), 200u);
}

TEST(AgencyCSVFiles, WarningsInOrder) {
  using W = std::vector<std::pair<std::string, std::string>>;
  // Flattens the warnings to pairs of file name and message, so one comparison covers wording,
  // number and order.
  const auto warnings = [](AgencyCSV kind) {
    W out;
    for (const auto& w : CSVExport::rows(photos(), kind).warnings) out.emplace_back(w.filename, w.message);
    return out;
  };
  const std::string noLine = "Editorial photo with no place or date line: ";
  EXPECT_EQ(warnings(AgencyCSV::adobe),
            (W{{"scan", noLine + "Adobe Stock will refuse it. Set the place and date."}}));
  // Photos come in input order, and within a photo the keyword warning precedes the one on length,
  // then the one on category. Three keywords lack 4 and six lack 1, so the minimum is seven.
  EXPECT_EQ(warnings(AgencyCSV::shutterstock),
            (W{{"Louvre.JPG", "Shutterstock needs 4 more keywords."},
               {"Louvre.JPG", "Shutterstock's text is over 150 characters and was shortened."},
               {"Louvre.JPG", "Shutterstock needs a category."},
               {"scan", noLine + "Shutterstock will refuse it. Set the place and date."},
               {"harbour.tar.heic", "Shutterstock needs 1 more keyword."},
               {"harbour.tar.heic", "Shutterstock's text is over 150 characters and was shortened."},
               {"harbour.tar.heic", "Shutterstock needs a category."}}));
  // The minimum here is five: three keywords lack 2, and the harbour photo's six are enough.
  EXPECT_EQ(warnings(AgencyCSV::vecteezy),
            (W{{"Louvre.JPG", "Vecteezy needs 2 more keywords."},
               {"scan", noLine + "Vecteezy will refuse it. Set the place and date."}}));
  EXPECT_EQ(warnings(AgencyCSV::dreamstime),
            (W{{"Louvre.JPG", "Dreamstime needs a category, or the photo stays in Uploads."},
               {"scan", noLine + "Dreamstime will refuse it. Set the place and date."},
               {"harbour.tar.heic", "Dreamstime needs a category, or the photo stays in Uploads."}}));
}

// Rows keep the order of photos(), so the first index picks the photo and the second the column,
// which differs between agencies for the same content.
TEST(AgencyCSVFiles, CellsOfTheRows) {
  const auto adobe = CSVExport::rows(photos(), AgencyCSV::adobe).rows;
  const auto shutterstock = CSVExport::rows(photos(), AgencyCSV::shutterstock).rows;
  const auto vecteezy = CSVExport::rows(photos(), AgencyCSV::vecteezy).rows;
  const auto dreamstime = CSVExport::rows(photos(), AgencyCSV::dreamstime).rows;
  // Counts separators plus one, which holds because no keyword in the fixture contains a comma.
  const auto keywordCount = [](const std::string& cell) {
    return cell.empty() ? 0 : 1 + std::count(cell.begin(), cell.end(), ',');
  };

  // Repeats go, generic words stay, plain-only agencies get folded letters.
  EXPECT_EQ(adobe[0][2], "beach, travel, café, crème brûlée, sunset, harbour, boat");
  EXPECT_EQ(vecteezy[0][3], "beach, travel, cafe, creme brulee, sunset, harbour, boat");
  // The same sixty keywords are cut to 49 or 50 by three agencies, while Dreamstime's row keeps
  // them all.
  EXPECT_EQ(keywordCount(adobe[2][2]), 49);
  EXPECT_EQ(keywordCount(shutterstock[2][2]), 50);
  EXPECT_EQ(keywordCount(vecteezy[2][3]), 50);
  EXPECT_EQ(keywordCount(dreamstime[2][6]), 60);

  // Of three categories the first two are kept.
  EXPECT_EQ(shutterstock[0][3], "Nature,Parks/Outdoor");
  EXPECT_EQ(text::characterCount("Paris, France - May 3, 2024: " + std::string(kLouvreDescription)), 169u);
  EXPECT_LE(text::characterCount(shutterstock[1][1]), 150u);
  EXPECT_TRUE(shutterstock[1][1].starts_with("Paris, France - May 3, 2024: The glass pyramid"));
  EXPECT_EQ(shutterstock[1][6], "Yes");
  EXPECT_EQ(shutterstock[2][6], "Yes");
  EXPECT_EQ(shutterstock[3][1], CSVExport::cut(kHarbourTitle, 150));  // no description: the title

  // Vecteezy's name drops the last extension only, so harbour.tar.heic keeps its .tar, and a name
  // without a dot stays whole.
  EXPECT_EQ(vecteezy[0][0], "IMG_0042");
  EXPECT_EQ(vecteezy[2][0], "scan");
  EXPECT_EQ(vecteezy[3][0], "harbour.tar");
  EXPECT_EQ(vecteezy[1][2], kLouvreDescription);  // without the editorial line

  EXPECT_TRUE(dreamstime[1][2].starts_with("Paris, France - May 3, 2024: The glass"));
  EXPECT_EQ(dreamstime[2][2], "Street market; early morning");  // editorial without a line: trimmed
  // Columns 3 to 5 are the category slots. Two categories leave the third slot empty, and five are
  // cut to the first three.
  EXPECT_EQ(std::vector<std::string>(dreamstime[0].begin() + 3, dreamstime[0].begin() + 6),
            (std::vector<std::string>{"211", "112", ""}));
  EXPECT_EQ(std::vector<std::string>(dreamstime[2].begin() + 3, dreamstime[2].begin() + 6),
            (std::vector<std::string>{"211", "112", "164"}));
  EXPECT_EQ(dreamstime[1][12], "1");
  EXPECT_EQ(dreamstime[0][12], "0");
}

TEST(AgencyCSVFiles, NoItemsGiveTheHeaderLineAlone) {
  EXPECT_EQ(CSVExport::text({}, AgencyCSV::adobe), "Filename,Title,Keywords,Category,Releases\r\n");
  // With no photos there is nothing to warn about either.
  const auto empty = CSVExport::rows({}, AgencyCSV::dreamstime);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_TRUE(empty.warnings.empty());
}

// The path starts from a macro set at build time, so the files do not have to be copied next to
// the test program.
std::filesystem::path goldenDir() {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/export/golden";
}

// Set TAVIMOND_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change; review the diff.
TEST(AgencyCSVFiles, FilesMatchTheGoldenBytes) {
  // Only the presence of the variable counts: setting it to 0 also rewrites the files.
  const bool update = std::getenv("TAVIMOND_UPDATE_GOLDEN") != nullptr;
  for (AgencyCSV kind : AgencyCSV::all()) {
    const std::string written = CSVExport::text(photos(), kind);
    const auto golden = goldenDir() / kind.fileName();
    // Writing comes before the comparison, so an updating run compares the text with what it has
    // just stored.
    if (update) writeText(golden, written);
    EXPECT_EQ(written, readText(golden)) << kind.fileName();
  }
}

// --- The files in a real spreadsheet program ------------------------------------------------------

std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset variable, and a string_view must not be built from null. An
  // unset PATH thus skips the loop and finds nothing.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // Moves past the colon: "/bin:/usr/bin" leaves "/usr/bin", and after the last entry the empty
    // view ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

// Reads tab-separated text as the spreadsheet writes it: a cell holding a tab, quote or line break is
// quoted, with inner quotes doubled.
std::vector<std::vector<std::string>> parseTabbed(const std::string& data) {
  // Starts with one line holding one empty cell, so there is always a last cell to append to.
  // Empty input therefore gives one line with one empty cell, not an empty list.
  std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one. In "a""b" the second quote is
      // followed by a third, so one quote is added, both are consumed, and the cell becomes a"b.
      if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
        lines.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        lines.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\t') {
      lines.back().emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      // A line break at the very end of the data opens no further line, otherwise the result would
      // have one row too many.
      if (i + 1 < data.size()) lines.emplace_back(1);
    } else {
      lines.back().back() += c;
    }
  }
  return lines;
}

TEST(AgencyCSVFiles, SpreadsheetReadsTheCellsWeWrote) {
  const std::string office = findProgram("soffice");
  // The program is optional on a development machine, so its absence skips the test and does not
  // fail it.
  if (office.empty()) GTEST_SKIP() << "soffice is not installed (package libreoffice-calc-nogui)";

  // The program's user profile, its log and the converted files all go in here, which keeps the
  // run apart from the user's own settings.
  TempDir dir;
  std::string inputs;
  for (AgencyCSV kind : AgencyCSV::all()) {
    writeText(dir / kind.fileName(), CSVExport::text(photos(), kind));
    // The quotes keep a path with spaces together as one shell argument.
    inputs += " '" + (dir / kind.fileName()).string() + "'";
  }
  // Comma-separated UTF-8 with double quotes in; tab-separated UTF-8 with double quotes out.
  const std::string command =
      "'" + office + "' -env:UserInstallation=file://" + (dir / "profile").string() +
      " --headless --infilter=CSV:44,34,76,1 --convert-to 'csv:Text - txt - csv (StarCalc):9,34,76,1'"
      " --outdir '" +
      (dir / "out").string() + "'" + inputs + " >'" + (dir / "soffice.log").string() + "' 2>&1";
  // A failure prints the program's own log, since its output was redirected there.
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(dir / "soffice.log");

  for (AgencyCSV kind : AgencyCSV::all()) {
    const auto result = CSVExport::rows(photos(), kind);
    std::vector<std::vector<std::string>> expected{kind.header()};
    // Each row is taken by value, so its cells can be rewritten into the form the spreadsheet
    // should give back.
    for (auto row : result.rows) {
      for (auto& cell : row) {  // the spreadsheet sees the cell after line breaks became spaces
        const std::string written = CSVExport::field(cell);
        // Takes off the enclosing quotes, two characters in all, if the cell was written with
        // them.
        cell = written.starts_with('"') ? CSVExport::field(cell).substr(1, written.size() - 2) : written;
        // Turns doubled quotes back into single ones, so ""red"" becomes "red". The search resumes
        // one past the quote that was kept, so that quote is not paired again: four in a row
        // become two.
        for (std::size_t at = cell.find("\"\""); at != std::string::npos; at = cell.find("\"\"", at + 1))
          cell.erase(at, 1);
      }
      expected.push_back(row);
    }
    // The converted file keeps its name but lies in the out folder, apart from the input. The
    // header is compared as well, as the first expected line.
    EXPECT_EQ(parseTabbed(readText(dir / "out" / kind.fileName())), expected) << kind.fileName();
  }
}

}  // namespace
}  // namespace tavimond
