// The sample reports under samples/: one per known layout and its quirks, written for these tests.
// Each is read, detected and parsed as a user's import would be; UTF-16 and Windows-1252 copies made
// with iconv must read as their UTF-8 originals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/money.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

// The path hangs off TAVIMOND_SOURCE_DIR, a macro set at compile time, so the tests need the
// source tree it names to be present when they run.
std::filesystem::path sample(std::string_view name) {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/portfolio/reports/samples" / name;
}

// Keeps a title with a line break on one rendered line: the break in "Lighthouse at dusk /
// Portugal coast" becomes a backslash and an n. A backslash already in the text passes through
// unchanged, so the result is for comparing, not for decoding.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One line per sale, submission, issue and warning, in that order.
std::vector<std::string> render(const ParsedFile& file) {
  std::vector<std::string> lines;
  for (const ParsedSale& s : file.sales) {
    // An empty field still leaves its separators, so a missing value shows in the expected text:
    // no asset, file or title gives "[|||All licenses]", and an empty date leaves two spaces after
    // the row number. Gross and key are different: they are left out altogether when absent.
    lines.push_back("sale " + std::to_string(s.rowNumber) + " " + s.date + " [" + s.assetID + "|" +
                    s.fileName + "|" + escaped(s.title) + "|" + s.license + "] x" +
                    std::to_string(s.quantity) + " net " + Money::format(s.netMicros, s.currency) +
                    (s.grossMicros ? " gross " + Money::format(*s.grossMicros, s.currency) : "") +
                    (s.naturalKey ? " key " + *s.naturalKey : ""));
  }
  for (const ParsedSubmission& s : file.submissions) {
    std::string keywords;
    // The comma goes in front of a keyword once something has been collected, so fox and snow give
    // "fox,snow" with no comma at the end.
    for (const std::string& k : s.keywords) keywords += (keywords.empty() ? "" : ",") + k;
    lines.push_back("submission " + std::to_string(s.rowNumber) + " [" + s.assetID + "|" + s.fileName + "|" +
                    s.title + "] " + std::string(submissionStatusText(s.status)) +
                    (s.reason.empty() ? "" : " (" + s.reason + ")") +
                    (keywords.empty() ? "" : " {" + keywords + "}") + (s.date.empty() ? "" : " " + s.date));
  }
  for (const RowIssue& issue : file.issues) {
    lines.push_back("issue " + std::to_string(issue.rowNumber) + ": " + issue.message);
  }
  for (const std::string& warning : file.warnings) lines.push_back("warning: " + warning);
  return lines;
}

// Takes the automatic route, where parseAuto picks the layout itself. KnownLayouts compares its
// result with that of calling detect and parse by hand.
ParsedFile importSample(std::string_view name) {
  return PortfolioImporter::parseAuto(DelimitedReader::readFile(sample(name)));
}

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Follows a sample through reading, detection and parsing as separate steps, so a failure shows
// which of them went wrong.
TEST(SampleReports, KnownLayouts) {
  struct Case {
    const char* file;
    const char* format;
    // Counted from 0, while the row numbers in `lines` count from 1: with the header at 0, the
    // first sale is row 2.
    std::int64_t headerRow;
    // Must follow the order in which render writes, not row order: in the Adobe sample the issue
    // for row 5 comes after the sale from row 6.
    std::vector<std::string> lines;
  };
  // Some results are easy to misread. The last part of a per-image key counts repeats, so the two
  // rows for 2150002 under Standard end in 1 and 2 and keep distinct keys. Returns have a negative
  // quantity as well as a negative amount. 31/04/2024 has the right shape but April has 30 days,
  // so that row becomes an issue instead of a sale on another day.
  const std::vector<Case> cases = {
      {"f1-shutterstock-daily.csv",
       "shutterstock-earnings",
       0,
       {"sale 2 2024-05-01 [|||All licenses] x3 net 1.14 USD key day|shutterstock|2024-05-01|USD",
        "sale 3 2024-05-02 [|||All licenses] x0 net 0.00 USD key day|shutterstock|2024-05-02|USD",
        "sale 4 2024-05-03 [|||All licenses] x5 net 12.60 USD key day|shutterstock|2024-05-03|USD",
        "sale 6 2024-05-05 [|||All licenses] x-1 net -0.38 USD key day|shutterstock|2024-05-05|USD",
        "warning: This file has daily totals, not per-photo rows, so these sales count in the totals but not "
        "in "
        "per-photo or keyword results."}},
      {"f2-shutterstock-per-image.csv",
       "shutterstock-per-image",
       0,
       {"sale 2  [2150001||Red fox in fresh snow|Standard] x4 net 1.32 USD key "
        "snap|shutterstock|2150001||Standard|1",
        "sale 3  [2150002||Harbour at dawn, Lisbon|Standard] x1 net 0.33 USD key "
        "snap|shutterstock|2150002||Standard|1",
        "sale 4  [2150002||Harbour at dawn, Lisbon|Standard] x1 net 0.33 USD key "
        "snap|shutterstock|2150002||Standard|2",
        "sale 5  [2150003||Olive grove in autumn|Enhanced] x1 net 28.50 USD key "
        "snap|shutterstock|2150003||Enhanced|1",
        "sale 6  [2150004||Street musician|Standard] x-1 net -0.33 USD key "
        "snap|shutterstock|2150004||Standard|1",
        "issue 7: No earnings amount."}},
      {"f3-alamy-portfolio.csv",
       "alamy-portfolio",
       2,
       {"submission 5 [2R4K7PX|IMG_0412.jpg|Red fox in fresh snow] accepted {fox,snow,winter}",
        "submission 6 [2R4K7PY|IMG_0413.jpg|Harbour at dawn, Lisbon] rejected (Soft focus in the centre) "
        "{harbour,boats}",
        "submission 7 [2R4K7PZ|IMG_0414.jpg|Olive grove] pending",
        "submission 8 [2R4K7Q0|IMG_0415.jpg|Street musician] removed",
        "submission 10 [|IMG_0416.jpg|Empty beach] submitted {beach}",
        "issue 9: The row has neither a file name nor an image ref."}},
      {"f4-alamy-sales.tsv",
       "alamy-sales",
       0,
       {"sale 2 2024-04-03 [2R4K7PX|IMG_0412.jpg||Editorial] x1 net 18.00 EUR gross 45.00 EUR",
        "sale 3 2024-04-14 [2R4K7PY|IMG_0413.jpg||Commercial] x1 net 1234.56 USD gross 3085.00 USD",
        "sale 4 2024-04-14 [2R4K7PY|IMG_0413.jpg||Commercial] x-1 net -18.00 USD gross -45.00 USD",
        "issue 5: \"31/04/2024\" is not a date Tavimond can read."}},
      {"f5-adobe-sales.csv",
       "adobe-sales",
       0,
       {"sale 2 2024-03-04 [401122||Lighthouse at dusk\\nPortugal coast|Standard] x1 net 0.38 USD",
        "sale 4 2024-03-05 [401123||Mountain lake|Extended] x1 net 26.40 USD",
        "sale 6 2024-03-06 [401125||City at night|Standard] x-1 net -0.38 USD", "issue 5: No date."}},
      {"f6-dreamstime.csv",
       "dreamstime-sales",
       0,
       {"sale 2 2024-03-12 [30040050||Caf\u00e9 in Paris|Web] x1 net 0.35 USD",
        "sale 3 2024-03-13 [30040051||Street caf\u00e9 \u20ac menu|Extended] x1 net 2.50 USD",
        "sale 4 2024-03-14 [30040052||Old bridge|Web] x1 net 1.05 USD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RawTable table = DelimitedReader::readFile(sample(c.file));
    const PortfolioImporter::Detection detection = PortfolioImporter::detect(table);
    // The optional is dereferenced from here on, so this has to be an ASSERT. It leaves the whole
    // test, and the layouts after the failing one are then not tried.
    ASSERT_TRUE(detection.format.has_value());
    EXPECT_EQ(detection.format->id, c.format);
    EXPECT_EQ(detection.headerRow, c.headerRow);
    const ParsedFile file = PortfolioImporter::parse(table, *detection.format, detection.headerRow);
    EXPECT_EQ(render(file), c.lines);
    // A set drops duplicates, so equal sizes mean that no two sales in the file share a row hash.
    // Rows 3 and 4 of the per-image sample put this to the test: same image, license, quantity and
    // amount, yet two hashes are expected.
    std::set<std::string> hashes;
    for (const ParsedSale& sale : file.sales) hashes.insert(sale.rowHash);
    EXPECT_EQ(hashes.size(), file.sales.size());
    // This also holds parseAuto to the same result as detect followed by parse.
    EXPECT_EQ(file, importSample(c.file));  // read twice, the same rows and hashes
  }
}

TEST(SampleReports, LaterCopiesRestateTheSamePeriod) {
  // std::pair deduces const char* for the literals, so names of different lengths still give one
  // pair type, which the braced list needs.
  for (const auto& [earlier, later] :
       {std::pair{"f1-shutterstock-daily.csv", "f1-shutterstock-daily-later.csv"},
        std::pair{"f2-shutterstock-per-image.csv", "f2-shutterstock-per-image-later.csv"}}) {
    SCOPED_TRACE(later);
    const ParsedFile first = importSample(earlier);
    const ParsedFile second = importSample(later);
    // A key met in both files: the same figures give the same row hash, changed figures another one.
    std::map<std::string, const ParsedSale*> byKey;
    // The map points into first.sales, so `first` must stay alive and unchanged while it is used.
    // The key is dereferenced unchecked: only layouts that give their sales a natural key, as
    // these two do, can be listed above.
    for (const ParsedSale& sale : first.sales) byKey[*sale.naturalKey] = &sale;
    int same = 0;
    int changed = 0;
    for (const ParsedSale& sale : second.sales) {
      const auto found = byKey.find(*sale.naturalKey);
      // A sale found only in the later file has nothing to be compared with.
      if (found == byKey.end()) continue;
      const bool equalFigures =
          found->second->netMicros == sale.netMicros && found->second->quantity == sale.quantity;
      if (equalFigures) {
        ++same;
      } else {
        ++changed;
      }
      // Checks both directions at once: equal figures with different hashes fail, and so do
      // changed figures with equal hashes.
      EXPECT_EQ(found->second->rowHash == sale.rowHash, equalFigures) << *sale.naturalKey;
    }
    // Without these minimums the test would pass even if no key matched, since the loop would then
    // have compared nothing.
    EXPECT_GE(same, 2);
    EXPECT_GE(changed, 1);
  }
}

TEST(SampleReports, TieAndUserMapping) {
  const RawTable tie = DelimitedReader::readFile(sample("f7-adobe-dreamstime-tie.csv"));
  const PortfolioImporter::Detection detection = PortfolioImporter::detect(tie);
  // When two layouts fit equally well, detection picks neither and lists both as candidates.
  EXPECT_EQ(detection.format, std::nullopt);
  ASSERT_EQ(detection.candidates.size(), 2u);
  EXPECT_EQ(detection.candidates[0].agency, "Adobe Stock");
  EXPECT_EQ(detection.candidates[1].agency, "Dreamstime");

  const RawTable generic = DelimitedReader::readFile(sample("f8-generic-sales-status.csv"));
  // Headers that fit no known layout give a default Detection, with nothing chosen and nothing
  // offered.
  EXPECT_EQ(PortfolioImporter::detect(generic), PortfolioImporter::Detection{});
  GenericMapping mapping = GenericMapping::suggest(generic, 0, "Northlight Images");
  EXPECT_EQ(mapping.columns.fileName, 0);
  EXPECT_EQ(mapping.columns.date, 1);
  EXPECT_EQ(mapping.columns.net, std::nullopt);  // "Net (EUR)" is no known name
  EXPECT_EQ(mapping.columns.status, 3);
  EXPECT_EQ(mapping.columns.reason, 4);
  // Stands in for the user's own choices: the amount column that suggest left unset, and a
  // currency for the amounts. Columns count from 0, so this is the third.
  mapping.columns.net = 2;
  mapping.defaultCurrency = "EUR";
  const ParsedFile file = PortfolioImporter::parse(generic, mapping);
  EXPECT_EQ(file.formatTitle, "Northlight Images (columns chosen by you)");
  // One row can yield both a sale and a submission, as rows 2 and 3 do. Row 4 has a status but no
  // amount, so it gives a submission and an issue. Row 5 names no photo, yet its 0.80 EUR is kept
  // as a sale beside the issue.
  EXPECT_EQ(render(file), (std::vector<std::string>{
                              "sale 2 2024-02-03 [|IMG_0412.jpg||] x1 net 4.20 EUR",
                              "sale 3 2024-02-05 [|IMG_0413.jpg||] x1 net 1.10 EUR",
                              "sale 5 2024-02-07 [|||] x1 net 0.80 EUR",
                              "submission 2 [|IMG_0412.jpg|] accepted 2024-02-03",
                              "submission 3 [|IMG_0413.jpg|] rejected (Too soft) 2024-02-05",
                              "submission 4 [|IMG_0414.jpg|] pending",
                              "issue 4: No earnings amount.",
                              "issue 5: The row names no photo.",
                          }));
}

TEST(SampleReports, Utf16AndWindows1252CopiesReadAsTheOriginals) {
  // One folder serves all the samples, because each redirect overwrites the copy made in the round
  // before.
  const testing::TempDir dir;
  for (const char* name :
       {"f1-shutterstock-daily.csv", "f2-shutterstock-per-image.csv", "f3-alamy-portfolio.csv",
        "f4-alamy-sales.tsv", "f5-adobe-sales.csv", "f6-dreamstime.csv", "f7-adobe-dreamstime-tie.csv",
        "f8-generic-sales-status.csv"}) {
    SCOPED_TRACE(name);
    const RawTable original = DelimitedReader::readFile(sample(name));
    // iconv keeps a UTF-8 mark as U+FEFF, which Windows-1252 cannot hold: convert the text after it.
    const std::string source = (dir / "source").string();
    // The doubled backslashes leave the escapes for sed to read. The leading 1 limits the change
    // to the first line, and a sample without the mark is copied as it is.
    ASSERT_TRUE(run("sed '1s/^\\xEF\\xBB\\xBF//' '" + sample(name).string() + "' > '" + source + "'"));
    const std::string utf16 = (dir / "utf16").string();
    // The octal bytes 377 376 are FF FE, the little-endian mark. They are written by hand because
    // iconv adds none when the byte order is named, and the braces send both outputs to one file.
    ASSERT_TRUE(
        run("{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE '" + source + "'; } > '" + utf16 + "'"));
    const std::string cp1252 = (dir / "cp1252").string();
    // iconv fails on a character that Windows-1252 lacks, so new samples must keep to its set; é
    // and € are both in it. This copy carries no mark, so the reader has only the bytes to go by.
    ASSERT_TRUE(run("iconv -f UTF-8 -t WINDOWS-1252 '" + source + "' > '" + cp1252 + "'"));
    EXPECT_EQ(DelimitedReader::readFile(utf16), original);
    EXPECT_EQ(DelimitedReader::readFile(cp1252), original);
  }
}

}  // namespace
}  // namespace tavimond
