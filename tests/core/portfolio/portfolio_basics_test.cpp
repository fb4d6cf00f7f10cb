/*
 * Checks three small foundations of the portfolio: content hashes of files, the errors shown to
 * the user, and the reading of submission statuses. Hashes are held against the sha256sum command,
 * which is run on a second file holding exactly the bytes the hash should cover. Errors are
 * checked for their sentence and for equality, which looks at more than the sentence shows.
 * Statuses are read in two ways that must stay apart: loosely from an agency's wording and
 * strictly from the stored name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/store/hashing.hpp"
#include "core/portfolio/submission_status.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// sha256sum's answer for a file: the reference the content hash is held to.
std::string sha256sum(const std::filesystem::path& file) {
  // The quotes keep a path with spaces together as one argument for the shell.
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[200] = {};
  // The output has to be read before the pipe is closed. If the command cannot run or finds no
  // file, nothing arrives here and the result is an empty string, which equals no hash, so the
  // calling test fails visibly.
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  // The line starts with 64 hex digits, followed by the file name, which is cut off.
  return read ? std::string(line, 64) : std::string();
}

TEST(PortfolioHashing, Sha256HexIsLowerCaseHex) {
  EXPECT_EQ(Hashing::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hashing::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PortfolioHashing, ContentHashIsTheFirstMebibyteAndTheSize) {
  const TempDir dir;
  testing::writeText(dir / "empty.jpg", "");
  // The hashed input is the start of the file, then "|" and the size in decimal. An empty file
  // therefore hashes as "|0", not as empty input.
  testing::writeText(dir / "empty-input", "|0");
  EXPECT_EQ(Hashing::contentHash(dir / "empty.jpg"), sha256sum(dir / "empty-input"));

  std::string large(3 * 1024 * 1024, '\0');
  // Runs through all 256 byte values, so the content is binary and not constant.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  testing::writeText(dir / "large.jpg", large);
  // 3145728 is 3 * 1024 * 1024: the size of the whole file, not of the part that is hashed.
  testing::writeText(dir / "large-input", large.substr(0, 1024 * 1024) + "|3145728");
  EXPECT_EQ(Hashing::contentHash(dir / "large.jpg"), sha256sum(dir / "large-input"));

  // A change past the first mebibyte leaves the hash alone; one inside it does not.
  large[2 * 1024 * 1024] ^= 1;
  testing::writeText(dir / "later.jpg", large);
  EXPECT_EQ(Hashing::contentHash(dir / "later.jpg"), Hashing::contentHash(dir / "large.jpg"));
  // The earlier change is still in place, but it was just shown not to matter, so a different hash
  // can only come from byte 10.
  large[10] ^= 1;
  testing::writeText(dir / "early.jpg", large);
  EXPECT_NE(Hashing::contentHash(dir / "early.jpg"), Hashing::contentHash(dir / "large.jpg"));

  // An unreadable path gives no hash instead of an exception.
  EXPECT_EQ(Hashing::contentHash(dir / "missing.jpg"), std::nullopt);
}

TEST(PortfolioErrors, SentencesAndEquality) {
  // The code and the statement are not part of the sentence. They do take part in equality, as the
  // comparison of "BEGIN" with "COMMIT" below shows.
  EXPECT_STREQ(PortfolioError::sqlite(5, "database is locked", "BEGIN").what(),
               "The portfolio database reported: database is locked");
  EXPECT_STREQ(PortfolioError::newerSchema(3, 2).what(),
               "The portfolio database was made by a newer Tavimond (schema 3, this one reads up to 2). "
               "Update Tavimond.");
  EXPECT_STREQ(PortfolioError::badMapping("Give the agency a name.").what(), "Give the agency a name.");
  EXPECT_STREQ(PortfolioError::empty().what(), "The file is empty.");
  EXPECT_STREQ(PortfolioError::notText().what(),
               "This is not a text file. Download the CSV export again from the agency.");
  EXPECT_STREQ(PortfolioError::noRows().what(), "The file has a header but no data rows.");
  EXPECT_STREQ(PortfolioError::unrecognized().what(),
               "Tavimond does not recognise this file's columns. Choose the columns yourself.");
  // The limit is passed in bytes, 268,435,456, and shown divided by 2^20 as 256 MB.
  EXPECT_EQ(PortfolioError::tooLarge("clip.mov", 256LL << 20).errorDescription(),
            "The file clip.mov is larger than 256 MB, more than a report file holds. Choose the agency's "
            "CSV export.");

  EXPECT_EQ(PortfolioError::sqlite(5, "locked", "BEGIN"), PortfolioError::sqlite(5, "locked", "BEGIN"));
  EXPECT_NE(PortfolioError::sqlite(5, "locked", "BEGIN"), PortfolioError::sqlite(5, "locked", "COMMIT"));
  EXPECT_NE(PortfolioError::newerSchema(3, 2), PortfolioError::newerSchema(4, 2));
  EXPECT_NE(PortfolioError::empty(), PortfolioError::noRows());
  // Binding to a const reference keeps the temporary alive, and reading the kind through the base
  // shows what a handler that catches Error would get.
  const Error& base = PortfolioError::sqlite(1, "x", "open");
  EXPECT_EQ(base.errorKind(), ErrorKind::io);
}

TEST(PortfolioSubmissionStatus, AgencyWordings) {
  // Case is ignored, and wording that matches nothing, the empty text included, counts as
  // submitted. Several entries contain a positive word inside a negative one, such as "approved"
  // in "Disapproved" or "active" in "Inactive", so negative wordings have to win over positive
  // ones. A refusal reads as rejected, while something no longer on offer reads as removed.
  const std::pair<const char*, SubmissionStatus> cases[] = {
      {"Approved", SubmissionStatus::accepted},
      {"Under Review", SubmissionStatus::pending},
      {"Declined", SubmissionStatus::rejected},
      {"Withdrawn by contributor", SubmissionStatus::removed},
      {"Not accepted", SubmissionStatus::rejected},
      {"Inactive", SubmissionStatus::removed},
      {"Failed QC", SubmissionStatus::rejected},
      {"", SubmissionStatus::submitted},
      {"Sent", SubmissionStatus::submitted},
      {"ON SALE", SubmissionStatus::accepted},
      // Negated wordings do not read as accepted.
      {"Not approved", SubmissionStatus::rejected},
      {"Disapproved", SubmissionStatus::rejected},
      {"Unpublished", SubmissionStatus::removed},
      {"Unavailable", SubmissionStatus::removed},
      {"Not live", SubmissionStatus::removed},
      {"No longer for sale", SubmissionStatus::removed},
      {"Not active", SubmissionStatus::removed},
      {"Published", SubmissionStatus::accepted},
      {"Live", SubmissionStatus::accepted},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(submissionStatusFrom(text), expected) << text;
  }
}

TEST(PortfolioSubmissionStatus, StoredAsCaseName) {
  // Runs over the whole list of statuses, so a status added there is checked for a round trip
  // through both text and JSON.
  for (const SubmissionStatus status : kSubmissionStatuses) {
    EXPECT_EQ(submissionStatusNamed(submissionStatusText(status)), status);
    const nlohmann::json json = status;
    EXPECT_EQ(json, std::string(submissionStatusText(status)));
    EXPECT_EQ(json.get<SubmissionStatus>(), status);
  }
  // Stored names must match exactly, unlike agency wordings: a capital letter is enough to miss.
  // The second function turns an unknown name into submitted instead of reporting it.
  EXPECT_EQ(submissionStatusNamed("Accepted"), std::nullopt);
  EXPECT_EQ(submissionStatusStored("archived"), SubmissionStatus::submitted);
}

}  // namespace
}  // namespace tavimond
