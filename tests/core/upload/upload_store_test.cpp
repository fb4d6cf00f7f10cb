/*
 * Pins down how the upload queue and the upload log are kept on disk: the exact JSON bytes, which
 * files load as a queue, how damaged ones are set aside, file modes and date text. Tests that
 * touch files work in a temporary folder of their own. The fixed time kNow stands in for the
 * clock, so expected dates and file names can be worked out beforehand. Directory listings show
 * which files a load or save left behind.
 */
#include "core/upload/upload_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;
using Case = UploadJob::State::Case;

// Parsed before main() runs; if parseTime refused this text, value() would throw and no test would
// start.
const UploadTime kNow = UploadJson::parseTime("2026-12-14T17:54:51Z").value();

// Sorted because directory_iterator promises no order.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every state, a finished and an unfinished job, a slash and non-ASCII text.
const std::string kGolden =
    R"({"jobs":[)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"rf123","attempts":0,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"photo","path":"\/photos\/a b\/été.jpg","remoteFolder":"","remoteName":"été.jpg","size":5242880,"state":{"queued":{}}},)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"alamy","attempts":2,"id":"0AB1E1F8-C36C-495A-93FC-0C247A3E6E50","kind":"photo","path":"\/p\/b.jpg","remoteFolder":"Stock","remoteName":"b.jpg","size":7,"state":{"uploading":{"bytes":512}}},)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"dreamstime","attempts":1,"finished":"2026-12-14T18:00:00Z","id":"1AB1E1F8-C36C-495A-93FC-0C247A3E6E51","kind":"csv","path":"\/p\/tavimond-dreamstime.csv","remoteFolder":"","remoteName":"tavimond-dreamstime.csv","size":9,"state":{"verified":{}}},)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"pond5","attempts":1,"finished":"2026-12-14T18:00:00Z","id":"2AB1E1F8-C36C-495A-93FC-0C247A3E6E52","kind":"photo","path":"\/p\/c.jpg","remoteFolder":"","remoteName":"c.jpg","size":1,"state":{"failed":{"_0":"Not sent: \"x\""}}},)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"pond5","attempts":1,"finished":"2026-12-14T18:00:00Z","id":"3AB1E1F8-C36C-495A-93FC-0C247A3E6E53","kind":"photo","path":"\/p\/d.jpg","remoteFolder":"","remoteName":"d.jpg","size":1,"state":{"skipped":{"_0":"Already on the server at the same size."}}},)"
    R"({"added":"2026-12-14T17:54:51Z","agency":"pond5","attempts":1,"finished":"2026-12-14T18:00:00Z","id":"4AB1E1F8-C36C-495A-93FC-0C247A3E6E54","kind":"photo","path":"\/p\/e.jpg","remoteFolder":"","remoteName":"e.jpg","size":1,"state":{"cancelled":{}}})"
    R"(],"version":1})";

// Comparing bytes fixes the written form as well as the content: keys in alphabetical order, no
// spaces, "/" written as "\/", é left as UTF-8, and "finished" left out for the queued and
// uploading jobs.
TEST(UploadStore, GoldenFileRoundTripsByteForByte) {
  TempDir dir;
  writeText(dir / "uploads.json", kGolden);
  const auto jobs = UploadStore::load(dir / "uploads.json", kNow);
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0].path, "/photos/a b/\xc3\xa9t\xc3\xa9.jpg");
  EXPECT_FALSE(jobs[0].finished);
  // Loading keeps an interrupted upload as it was saved, with its 512 bytes; it does not turn it
  // back into a queued one.
  EXPECT_EQ(jobs[1].state, UploadJob::State::uploading(512));
  EXPECT_EQ(jobs[3].state, UploadJob::State::failed("Not sent: \"x\""));
  EXPECT_EQ(jobs[2].kind, UploadJob::Kind::csv);
  EXPECT_EQ(jobs[2].finished, UploadJson::parseTime("2026-12-14T18:00:00Z"));
  UploadStore::save(dir / "uploads.json", jobs);
  EXPECT_EQ(readText(dir / "uploads.json"), kGolden);
  // Neither a temporary file nor a set-aside copy may remain after the save.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"uploads.json"}));
}

TEST(UploadStore, LoadingCases) {
  TempDir dir;
  const auto store = dir / "state" / "uploads.json";
  EXPECT_TRUE(UploadStore::load(store, kNow).empty());  // missing: nothing set aside
  std::filesystem::create_directories(store.parent_path());
  // Another version number is not treated as damage: the queue loads empty, but the file keeps its
  // name and place.
  writeText(store, R"({"jobs":[],"version":7,"other":true})");
  EXPECT_TRUE(UploadStore::load(store, kNow).empty());
  EXPECT_EQ(entries(store.parent_path()), (std::vector<std::string>{"uploads.json"}));

  // Left open after "state": so that each case below can add its own state object and closing
  // brackets.
  const std::string job =
      R"({"added":"2026-12-14T17:54:51Z","agency":"alamy","attempts":0,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"photo","path":"\/a.jpg","remoteFolder":"Stock","remoteName":"a.jpg","size":1,"state":)";
  // In order: broken JSON, a state with two known cases, a state with none, no version, a date
  // with a fraction of a second, and an empty file.
  const std::vector<std::string> damaged{
      "{broken",
      R"({"jobs":[)" + job + R"({"queued":{},"verified":{}}}],"version":1})",
      R"({"jobs":[)" + job + R"({}}],"version":1})",
      R"({"jobs":[)" + job + R"({"queued":{}}}]})",
      R"({"jobs":[)" + std::string(job).replace(job.find("51Z"), 3, "51.250Z") +
          R"({"queued":{}}}],"version":1})",
      "",
  };
  // All set aside in the same second: each copy keeps its own name.
  for (const std::string& text : damaged) {
    writeText(store, text);
    EXPECT_TRUE(UploadStore::load(store, kNow).empty()) << text;
    // The damaged file is moved away, not copied, which leaves the name free for the next save.
    EXPECT_FALSE(std::filesystem::exists(store)) << text;
  }
  const std::string seconds = std::to_string(kNow.time_since_epoch().count());
  // Six damaged texts give six files: the first without a number, the later ones -1 to -5. The
  // unnumbered name comes last here because "-" sorts before ".".
  EXPECT_EQ(entries(store.parent_path()),
            (std::vector<std::string>{
                "uploads.corrupt-" + seconds + "-1.json", "uploads.corrupt-" + seconds + "-2.json",
                "uploads.corrupt-" + seconds + "-3.json", "uploads.corrupt-" + seconds + "-4.json",
                "uploads.corrupt-" + seconds + "-5.json", "uploads.corrupt-" + seconds + ".json"}));
  // The first copy still holds the first text, so the later ones did not overwrite it.
  EXPECT_EQ(readText(store.parent_path() / ("uploads.corrupt-" + seconds + ".json")), "{broken");

  // A state key that names no case is passed over.
  writeText(store, R"({"jobs":[)" + job + R"({"later":1,"queued":{"x":1}}}],"version":1})");
  // One known case must remain, here "queued"; the extra "x" inside it does no harm either.
  ASSERT_EQ(UploadStore::load(store, kNow).size(), 1u);
}

TEST(UploadStore, LogIsOnlyEverAppended) {
  TempDir dir;
  const auto log = dir / "new" / "upload-log.jsonl";
  UploadJob job;
  job.path = "/p/a.jpg";
  job.remoteName = "a.jpg";
  // With an empty folder the remote path is the bare name, without a leading slash.
  EXPECT_EQ(job.remotePath(), "a.jpg");
  job.remoteFolder = "Stock";
  EXPECT_EQ(job.remotePath(), "Stock/a.jpg");
  // The folder "new" does not exist yet, so appendLog has to create it along with the file.
  UploadStore::appendLog(
      log, {kNow, "Alamy", "upload.alamy.com", job.fileName(), job.remotePath(), "verified", "5 bytes"});
  const std::string first =
      R"({"agency":"Alamy","date":"2026-12-14T17:54:51Z","detail":"5 bytes","file":"a.jpg","host":"upload.alamy.com","outcome":"verified","remote":"Stock\/a.jpg"})"
      "\n";
  EXPECT_EQ(readText(log), first);
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // st_mode also carries the file type; the mask leaves only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ::chmod(log.c_str(), 0644);  // a log the user changed stays as it is
  UploadStore::appendLog(log, {kNow, "Alamy", "h", "a.jpg", "Stock/a.jpg", "cancelled", ""});
  const std::string text = readText(log);
  // The first line must still be there byte for byte, followed by the new one.
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_TRUE(text.ends_with(R"("outcome":"cancelled","remote":"Stock\/a.jpg"})"
                             "\n"));
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The queue file holds the user's file paths: made for the user alone, like the log, in folders made
// private; a mode the user chose later stays.
TEST(UploadStore, QueueFileIsForTheUserAlone) {
  TempDir dir;
  const auto store = dir / "made" / "here" / "uploads.json";
  UploadJob job;
  job.path = "/p/a.jpg";
  job.remoteName = "a.jpg";
  UploadStore::save(store, {job});
  // Uses EXPECT because gtest's ASSERT macros return without a value, which a lambda returning the
  // mode cannot do.
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode(store), 0600u);
  EXPECT_EQ(mode(store.parent_path()), 0700u);
  EXPECT_EQ(mode(store.parent_path().parent_path()), 0700u);
  ::chmod(store.c_str(), 0640);
  // An empty queue is still written as a file. If a save replaces the file rather than rewriting
  // it, it has to carry the 0640 over.
  UploadStore::save(store, {});
  EXPECT_EQ(mode(store), 0640u);
  EXPECT_EQ(entries(store.parent_path()), (std::vector<std::string>{"uploads.json"}));
}

TEST(UploadStore, DatesAreWholeSeconds) {
  EXPECT_EQ(UploadJson::formatTime(kNow), "2026-12-14T17:54:51Z");
  // In order: a fraction, a space for the T, a day February lacks, hour 24, an offset in place of
  // Z, and a sign among the year's digits. The last is as long as a valid date, so checking the
  // length alone would not catch it.
  for (const char* bad : {"2026-12-14T17:54:51.5Z", "2026-12-14 17:54:51Z", "2026-02-30T00:00:00Z",
                          "2026-12-14T24:00:00Z", "2026-12-14T17:54:51+00:00", "+026-12-14T17:54:51Z"}) {
    EXPECT_FALSE(UploadJson::parseTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavimond
