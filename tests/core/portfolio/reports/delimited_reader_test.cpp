/*
 * Checks how report files become a table: from raw bytes through decoding and the choice of
 * delimiter to rows with their line numbers. Most tests pass bytes straight to the reader and
 * compare the resulting table or the kind of error. The later ones go through real files, where
 * the type, the size and the start of the file are judged before the rest is read. Small helpers
 * build input that is awkward to write as a literal, such as UTF-16 text and text with a set share
 * of control bytes.
 */
#include "core/portfolio/reports/delimited_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/portfolio/portfolio_error.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::int64_t>;

// Gives the kind of error that reading raises. If nothing is thrown the test is marked as failed,
// and the value returned after that only satisfies the signature; no case here expects noRows.
PortfolioError::Kind failure(std::string_view bytes) {
  try {
    DelimitedReader::read(bytes);
  } catch (const PortfolioError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "read without failure";
  return PortfolioError::Kind::noRows;
}

// Writes the mark and then each unit with its low byte first. Units are not checked, so lone
// surrogates can be passed through on purpose.
std::string utf16le(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// `count` bytes of text of which `control` are the byte 01.
std::string withControlBytes(std::size_t count, std::size_t control) {
  std::string bytes(count, 'a');
  for (std::size_t i = 0; i < count; i += 64) bytes[i] = ',';
  // Spreads the control bytes evenly at distinct positions, so their number is exact: 246 in 8192
  // lie 33 apart. The offset of 1 requires `control` to be less than `count`.
  for (std::size_t i = 0; i < control; ++i) bytes[i * (count / control) + 1] = '\x01';
  return bytes;
}

TEST(DelimitedReader, RowsCellsAndLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
    Lines lines;
    char delimiter = ',';
    bool cutOff = false;
  };
  // Some rules the cases pin down: a quote opens a quoted value only as the first character of a
  // cell, so a"b and a quote after spaces stay literal. A row still inside quotes at the end is
  // dropped with a warning, while the rows before it are kept. Bytes that are not valid UTF-8 make
  // the whole text Windows-1252: ED A0 80 becomes three characters, the last of them the euro
  // sign.
  const std::vector<Case> cases = {
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a,b\n1,2",
       {{"a", "b"}, {"1", "2"}},
       {1, 2}},
      {"trailing comma", "a,b,\nc,d,e", {{"a", "b", ""}, {"c", "d", "e"}}, {1, 2}},
      {"quoted comma and quotes",
       "\"x,y\",\"say \"\"hi\"\"\",\"\"\nz,1,2",
       {{"x,y", "say \"hi\"", ""}, {"z", "1", "2"}},
       {1, 2}},
      {"quotes inside a field", "a\"b,  \"c\"\nd,e", {{"a\"b", "\"c\""}, {"d", "e"}}, {1, 2}},
      {"text after a closing quote", "\"ab\"cd,e\nf,g", {{"abcd", "e"}, {"f", "g"}}, {1, 2}},
      {"two-line quoted value", "a,\"one\ntwo\"\nb,c", {{"a", "one\ntwo"}, {"b", "c"}}, {1, 3}},
      {"CR LF", "a,b\r\nc,d\r\n\r\ne,f\r\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, {1, 2, 4}},
      {"lone CR", "a,b\rc,d\r\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, {1, 2, 4}},
      {"CR LF inside quotes", "\"a\r\nb\",c\r\nd,e", {{"a\r\nb", "c"}, {"d", "e"}}, {1, 3}},
      {"blank and empty-cell lines", "a,b\n\n , \nc,d", {{"a", "b"}, {"c", "d"}}, {1, 4}},
      {"cut off in a quote", "a,b\nc,\"d\ne", {{"a", "b"}}, {1}, ',', true},
      {"cut off after a doubled quote", "a,b\nc,\"d\"\"", {{"a", "b"}}, {1}, ',', true},
      {"semicolons", "a;b;c\n1;2;3", {{"a", "b", "c"}, {"1", "2", "3"}}, {1, 2}, ';'},
      {"tabs", "a\tb\tc, d\n1\t2\t3", {{"a", "b", "c, d"}, {"1", "2", "3"}}, {1, 2}, '\t'},
      {"no delimiter", "alpha\nbeta", {{"alpha"}, {"beta"}}, {1, 2}},
      {"comma wins a full tie", "a,b;c\nd,e;f", {{"a", "b;c"}, {"d", "e;f"}}, {1, 2}},
      {"no-break space trimmed",
       "\xC2\xA0"
       "a\xE2\x80\x83,b c\n1,2",
       {{"a", "b c"}, {"1", "2"}},
       {1, 2}},
      {"a surrogate in UTF-8 is Windows-1252",
       "a,\xED\xA0\x80",
       {{"a", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}},
       {1}},
      {"Windows-1252", "\xE9\n", {{"\xC3\xA9"}}, {1}},
      {"NUL past the binary test is a character",
       std::string(9000, 'x') + ",\n" + std::string(1, '\0') + "y,z",
       {{std::string(9000, 'x'), ""}, {std::string(1, '\0') + "y", "z"}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawTable table = DelimitedReader::read(c.text);
    EXPECT_EQ(table.rows, c.rows);
    EXPECT_EQ(table.rowNumbers, c.lines);
    EXPECT_EQ(table.delimiter, c.delimiter);
    EXPECT_EQ(table.warnings, c.cutOff ? std::vector<std::string>{DelimitedReader::kCutOffWarning}
                                       : std::vector<std::string>{});
  }
}

TEST(DelimitedReader, Utf16ReadsLikeUtf8) {
  // The camera character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so equal tables
  // show that pairs are joined when decoding.
  const RawTable expected = DelimitedReader::read("Name,Caf\xC3\xA9\n\xF0\x9F\x93\xB7,2\n");
  EXPECT_EQ(DelimitedReader::read(utf16le(u"Name,Caf\u00E9\n\U0001F4F7,2\n")), expected);
  std::string bigEndian = "\xFE\xFF";
  // Puts a zero byte before each character, which is big-endian order for ASCII. The string_view
  // leaves out the literal's closing NUL.
  for (const char c : std::string_view("a,b\n")) bigEndian += std::string(1, '\0') + c;
  EXPECT_EQ(DelimitedReader::read(bigEndian).rows, (Rows{{"a", "b"}}));
}

TEST(DelimitedReader, FailuresOfTheWholeFile) {
  // "Empty" covers more than no bytes: only marks and spaces, only empty cells, or a single row
  // lost to an unclosed quote. The text with a NUL is given its length, since the literal would
  // otherwise end at that byte. Literals are split after \xFE because a following "a" would be
  // read as another hex digit.
  const std::vector<std::pair<std::string, PortfolioError::Kind>> cases = {
      {"", PortfolioError::Kind::empty},
      {" \n\t\r\n  ", PortfolioError::Kind::empty},
      {"\xEF\xBB\xBF", PortfolioError::Kind::empty},
      {"\xEF\xBB\xBF\xEF\xBB\xBF \n", PortfolioError::Kind::empty},
      {",,\n", PortfolioError::Kind::empty},
      {"\"a,b\nc", PortfolioError::Kind::empty},
      {std::string("a,b\0c", 5), PortfolioError::Kind::notText},
      {withControlBytes(8192, 246), PortfolioError::Kind::notText},  // 3 %
      {utf16le(u"a,\xD800"), PortfolioError::Kind::notText},         // lone surrogate
      {utf16le(u"a,\xDC00,b"), PortfolioError::Kind::notText},
      {"\xFF\xFE"
       "a",
       PortfolioError::Kind::notText},             // odd byte count
      {"caf\x81", PortfolioError::Kind::notText},  // unassigned in Windows-1252
      {utf16le(u"  \n"), PortfolioError::Kind::empty},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(failure(bytes), expected) << bytes;
  }
  // Exactly 2 % control bytes is still text.
  EXPECT_NO_THROW(DelimitedReader::read(withControlBytes(5000, 100)));
  // No bytes are not binary, which is why an empty file is reported as empty and not as something
  // other than text.
  EXPECT_FALSE(DelimitedReader::looksBinary(""));
}

TEST(DelimitedReader, DelimiterLooksOnlyAtTheFirstTwelveRows) {
  std::string text;
  // Twelve rows with semicolons fill the sample exactly; the forty comma rows after them would win
  // if they were counted.
  for (int i = 0; i < 12; ++i) text += "a;b;c\n";
  for (int i = 0; i < 40; ++i) text += "a,b,c,d\n";
  EXPECT_EQ(DelimitedReader::read(text).delimiter, ';');
  // And only at the first 32,768 scalars: read whole, the comma rows after the long third line would
  // win; the sample ends inside that line, which is dropped as cut.
  std::string longLine;
  // 40,000 characters, enough for the sample to end within this line.
  for (int i = 0; i < 20000; ++i) longLine += "1,";
  const std::string commaRows = "1,2\n1,2\n1,2\n1,2\n1,2\n";
  EXPECT_EQ(DelimitedReader::sniff("x;y\nx;y\n" + longLine + "\n" + commaRows), ';');
  // The same text with the long line cut to 3000 characters fits the sample whole. The comma rows
  // are now seen and win, which shows that the size of the sample made the difference above.
  EXPECT_EQ(DelimitedReader::sniff("x;y\nx;y\n" + longLine.substr(0, 3000) + "\n" + commaRows), ',');
}

TEST(DelimitedReader, FilesAreCheckedBeforeTheyAreReadWhole) {
  const testing::TempDir dir;
  testing::writeText(dir / "report.csv", "a,b\n1,2\n");
  EXPECT_EQ(DelimitedReader::readFile(dir / "report.csv").rows, (Rows{{"a", "b"}, {"1", "2"}}));

  std::string video(64 * 1024, 'v');
  // One NUL near the start is enough for the file to be refused as not text.
  video[100] = '\0';
  testing::writeText(dir / "clip.mov", video);
  EXPECT_THROW(DelimitedReader::readFile(dir / "clip.mov"), PortfolioError);

  // A sparse file past the limit is refused by its size, naming it.
  const std::filesystem::path huge = dir / "huge.csv";
  testing::writeText(huge, "a,b\n");
  // Growing the file sets its size without writing 256 MB of data, so the test stays quick on file
  // systems with sparse files.
  std::filesystem::resize_file(huge, DelimitedReader::kMaxFileBytes + 1);
  try {
    DelimitedReader::readFile(huge);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const PortfolioError& error) {
    EXPECT_EQ(error.kind(), PortfolioError::Kind::tooLarge);
    // The error carries the file name without its folder.
    EXPECT_EQ(error.text(), "huge.csv");
    EXPECT_NE(std::string(error.what()).find("256 MB"), std::string::npos);
  }
  // A missing file is a failure of the system, not of the report, and keeps its own exception
  // type.
  EXPECT_THROW(DelimitedReader::readFile(dir / "missing.csv"), std::system_error);
}

// A FIFO would hold the read until something writes to it; it, and a folder, are refused at once.
TEST(DelimitedReader, OnlyRegularFilesAreRead) {
  const testing::TempDir dir;
  // An assertion, because the loop below means nothing without the pipe.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.csv");
  for (const char* name : {"pipe.csv", "folder.csv"}) {
    SCOPED_TRACE(name);
    try {
      // Opening a pipe for reading normally waits for a writer, so a reader that did not check the
      // file type in time would hang here instead of failing.
      DelimitedReader::readBytes(dir / name);
      ADD_FAILURE() << "read";
    } catch (const PortfolioError& error) {
      EXPECT_EQ(error.kind(), PortfolioError::Kind::notAFile);
      EXPECT_EQ(std::string(error.what()),
                std::string(name) + " is not an ordinary file. Choose the agency's CSV export.");
    }
  }
}

}  // namespace
}  // namespace tavimond
