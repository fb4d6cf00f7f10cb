/*
 * Runs the model downloader against a local HTTP server and checks what it requests, reports,
 * throws and leaves in the model folder. A small catalog supplies both the bytes the server sends
 * and the digests the downloader expects, and a test replaces single answers to provoke a failure.
 * Files are fetched one after another, largest first, so the file that fails decides which ones
 * are already in place. Verified files survive a failure and are reused by the next run, while the
 * marker for a complete model appears only after success.
 */
#include "core/models/model_downloader.hpp"

#include "core/models/byte_count.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace tavimond {
namespace {

using testing::HttpTestServer;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// A small catalog entry served by the test server: two files of equal size keep their catalog order.
struct TestCatalog {
  // The true bytes of each file by name, used both to answer requests and to compare with what was
  // stored.
  std::map<std::string, std::string> contents;
  VisionModel model;

  TestCatalog() {
    std::string weights(300000, '\0');
    // The bytes vary and start with 0, then 3, 7 and 11, so data shifted by a byte or handled as a
    // zero-terminated string would not match the digest.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<char>(i * 31 >> 3);
    // Listed neither by size nor by name. The two small files are 8 bytes each with b before a, so
    // sorting by name, or a sort that does not keep equal elements in order, would show in the
    // requests. The sizes add up to 340016 bytes.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"b.json", R"({"b": 1})"},
        {"tokenizer.json", std::string(40000, 't')},
        {"a.json", R"({"a": 2})"},
        {"weights.safetensors", weights}};
    // The digest is computed from a file, so each content is written to disk once before its
    // catalog entry is made.
    TempDir scratch;
    // Only the repository and the files are replaced; the revision of the small model stays and
    // becomes part of the addresses and the marker.
    model = VisionModel::small();
    model.repo = "org/tiny-model";
    model.files.clear();
    for (const auto& [path, bytes] : files) {
      contents[path] = bytes;
      writeText(scratch / path, bytes);
      model.files.push_back(
          {path, static_cast<std::int64_t>(bytes.size()), ModelStore::sha256(scratch / path)});
    }
  }
  // Spells out the address the downloader is expected to request. The server compares against it,
  // so a wrong repository or revision gets a 404.
  std::string address(const std::string& path) const {
    return "/" + model.repo + "/resolve/" + model.revision + "/" + path;
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string comes back.
  std::string fileOf(const std::string& address) const { return address.substr(address.rfind('/') + 1); }
};

// One call of the progress function. The defaulted comparison lets whole vectors of reports be
// checked at once.
struct Report {
  std::int64_t done;
  std::int64_t total;
  bool operator==(const Report&) const = default;
};

// Dot files are included, so the marker and forgotten temporary files show up in the result.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ModelDownloaderTest : public ::testing::Test {
 protected:
  // The server calls respond for each request, so an override set between two downloads takes
  // effect without a new server.
  ModelDownloaderTest()
      : server([this](const std::string& path) { return respond(path); }), store(root.path() / "Models") {}

  // The server answers every catalog file with its content unless a test overrides one.
  HttpTestServer::Response respond(const std::string& path) {
    const std::string file = catalog.fileOf(path);
    // Overrides come first and match on the last part of the path alone. That lets a test answer
    // addresses outside the catalog, such as the target of a redirect.
    if (const auto special = overrides.find(file); special != overrides.end()) return special->second;
    if (path == catalog.address(file) && catalog.contents.count(file) != 0)
      return {200, catalog.contents.at(file)};
    return {404, "not here"};
  }

  // The capacity stands in for the free disk space. With no value the space is unknown and the
  // download goes ahead. It is captured by value because the downloader keeps the function after
  // this call has returned.
  ModelDownloader downloader(std::optional<std::int64_t> capacity = std::nullopt) const {
    return ModelDownloader(store, server.baseUrl(),
                           [capacity](const std::filesystem::path&) { return capacity; });
  }

  // Returns the reports of a successful run. When the download throws they are lost, so tests that
  // need them after a failure collect their own.
  std::vector<Report> download(std::stop_token stop = {}) {
    std::vector<Report> reports;
    // A new downloader for each run, so what a later run knows about an earlier one comes from the
    // disk.
    downloader().download(
        catalog.model,
        [&](std::int64_t done, std::int64_t total) {
          reports.push_back({done, total});
        },
        stop);
    return reports;
  }

  std::filesystem::path folder() const { return store.folder(catalog.model); }

  // After a failure: no marker, no temporary file, and exactly the files named still in place.
  void expectLeftBehind(const std::vector<std::string>& files) const {
    EXPECT_FALSE(store.isInstalled(catalog.model));
    // Sorted like the folder listing, so callers may name the files in any order.
    std::vector<std::string> expected = files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(folder()), expected);
  }

  // Members are built in this order and destroyed in reverse. The catalog and the overrides must
  // come before the server, whose handler reads them, and root before the store, whose path is
  // derived from it.
  TestCatalog catalog;
  std::map<std::string, HttpTestServer::Response> overrides;
  TempDir root;
  HttpTestServer server;
  ModelStore store;
};

TEST_F(ModelDownloaderTest, FreshDownloadFetchesLargestFirstWithByteProgress) {
  const std::int64_t total = catalog.model.totalBytes();
  const std::vector<Report> reports = download();
  // By size: 300000, then 40000, then the two files of 8 bytes in catalog order.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                   catalog.address("weights.safetensors"), catalog.address("tokenizer.json"),
                                   catalog.address("b.json"), catalog.address("a.json")}));
  // One report at the start and one after each of the four files make five, so a sixth needs
  // progress within a file. ASSERT also protects front and back, which must not be called on an
  // empty vector.
  ASSERT_GE(reports.size(), 6u);
  EXPECT_EQ(reports.front(), (Report{0, total}));
  EXPECT_EQ(reports.back(), (Report{total, total}));
  // Bytes arrive in more than one report for the large file, and never go backwards.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [](const Report& r) { return r.done > 0 && r.done < 300000; }));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    // Equal neighbours are allowed: the same figure comes once when a file's last bytes arrive and
    // again when the file is in place.
    EXPECT_LE(reports[i - 1].done, reports[i].done);
    EXPECT_EQ(reports[i].total, total);
  }
  EXPECT_TRUE(store.isInstalled(catalog.model));
  // The marker holds the revision, so files left from another revision are not taken for an
  // installed model.
  EXPECT_EQ(readText(folder() / ".complete"), catalog.model.revision);
  for (const auto& [path, bytes] : catalog.contents) EXPECT_EQ(readText(folder() / path), bytes);
  EXPECT_EQ(folderEntries(folder()).size(), 5u);  // the four files and the marker, nothing hidden
}

TEST_F(ModelDownloaderTest, LaterRunsFetchOnlyWhatFailsVerification) {
  download();
  server.clearRequests();
  const std::int64_t total = catalog.model.totalBytes();
  // With nothing to fetch there is a single report, already at the full size, and it does not
  // start from 0.
  EXPECT_EQ(download(), (std::vector<Report>{{total, total}}));
  EXPECT_TRUE(server.requests().empty());

  // A changed byte in one file and a marker of another revision: only that file comes again.
  std::string changed = catalog.contents.at("tokenizer.json");
  // The length stays the same, so only the digest can reveal the change.
  changed[100] = 'X';
  writeText(folder() / "tokenizer.json", changed);
  writeText(folder() / ".complete", VisionModel::standard().revision);
  const std::vector<Report> reports = download();
  EXPECT_EQ(server.requests(), std::vector<std::string>{catalog.address("tokenizer.json")});
  // Files that pass verification count as done from the start: 340016 - 40000 = 300016.
  EXPECT_EQ(reports.front(), (Report{total - 40000, total}));
  EXPECT_EQ(readText(folder() / "tokenizer.json"), catalog.contents.at("tokenizer.json"));
  EXPECT_TRUE(store.isInstalled(catalog.model));
}

TEST_F(ModelDownloaderTest, RedirectsAreFollowed) {
  // The redirect carries a body of its own, which must not end up in the file.
  overrides["tokenizer.json"] = {
      302, "<a href=\"/cdn/tokenizer-blob\">moved</a>", {{"Location", "/cdn/tokenizer-blob"}}};
  // This address is not in the catalog and is answered only because overrides match on the last
  // part of the path.
  overrides["tokenizer-blob"] = {200, catalog.contents.at("tokenizer.json")};
  download();
  EXPECT_TRUE(store.isInstalled(catalog.model));
  const auto requests = server.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/cdn/tokenizer-blob"), requests.end());
}

TEST_F(ModelDownloaderTest, AnswersOtherThanAWholeFileEndTheDownload) {
  const std::string tokenizer = catalog.contents.at("tokenizer.json");
  struct Case {
    const char* label;
    HttpTestServer::Response response;
    const char* message;
  };
  // 204 and 206 are success codes in HTTP, but neither delivers a whole file, so both count as
  // failures. After a redirect the status of the final answer is reported, here 404 and not 302.
  // The wrong digest comes with the right length of 40000 bytes, so a size check alone would let
  // it through.
  const std::vector<Case> cases = {
      {"not found", {404, "missing"}, "The download of tokenizer.json failed (HTTP 404). Try again later."},
      {"no content", {204, ""}, "The download of tokenizer.json failed (HTTP 204). Try again later."},
      {"partial content",
       {206, tokenizer.substr(0, 100), {{"Content-Range", "bytes 0-99/40000"}}},
       "The download of tokenizer.json failed (HTTP 206). Try again later."},
      {"redirect to a missing file",
       {302, "", {{"Location", "/nowhere"}}},
       "The download of tokenizer.json failed (HTTP 404). Try again later."},
      {"wrong digest",
       {200, std::string(40000, 'u')},
       "tokenizer.json did not match the expected checksum, so Tavimond deleted it. Try again."},
      // A hostile server must not fill the disk before the digest is tested.
      {"longer than the catalog says",
       {200, tokenizer + std::string(1 << 20, 'x')},
       "tokenizer.json did not match the expected checksum, so Tavimond deleted it. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, so files fetched in the previous one cannot affect
    // what is left behind.
    std::filesystem::remove_all(folder());
    // A stale copy at the failing file's place stays until a verified one replaces it.
    writeText(folder() / "tokenizer.json", "stale");
    overrides["tokenizer.json"] = c.response;
    try {
      download();
      // Records a failure without throwing, so the handler below does not catch it.
      ADD_FAILURE() << "no error";
    } catch (const ModelDownloadError& error) {
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_EQ(error.file(), "tokenizer.json");
      EXPECT_EQ(error.kind(), std::string(c.message).starts_with("The download")
                                  ? ModelDownloadError::Kind::http
                                  : ModelDownloadError::Kind::checksum);
    }
    // The weights are larger and were fetched before the failure; the two small files come after
    // it and are never requested.
    expectLeftBehind({"tokenizer.json", "weights.safetensors"});
    // What the checksum message calls deleted is the data just received, not the file that already
    // had this name.
    EXPECT_EQ(readText(folder() / "tokenizer.json"), "stale");
  }
}

// An error page longer than the file it stands for is still an error: its status is read before its
// length, sent whole or in chunks. A chunked body of the right status but too long is refused unread.
TEST_F(ModelDownloaderTest, ErrorPagesLargerThanTheFileAreHttpFailures) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>\n";
  while (page.size() < 30000) page += "<p>Something went wrong on our side. Please try again later.</p>\n";
  page += "</body></html>\n";
  // The test proves nothing unless the page is longer than the file, so this premise is checked
  // first.
  ASSERT_GT(page.size(), catalog.contents.at("b.json").size());
  struct Case {
    int status;
    bool chunked;
  };
  // A whole answer with status 200 that is too long is left to the test above. The chunked one is
  // different because it announces no length beforehand.
  for (const Case c :
       {Case{404, false}, Case{404, true}, Case{500, false}, Case{500, true}, Case{200, true}}) {
    SCOPED_TRACE(std::to_string(c.status) + (c.chunked ? " chunked" : " whole"));
    HttpTestServer::Response response{c.status, page};
    response.chunked = c.chunked;
    // The folder is not cleared between cases, so after the first one only b.json is still in the
    // way; the two larger files are found in place.
    overrides["b.json"] = response;
    try {
      download();
      ADD_FAILURE() << "no error";
    } catch (const ModelDownloadError& error) {
      EXPECT_EQ(error, c.status == 200 ? ModelDownloadError::checksum("b.json")
                                       : ModelDownloadError::http(c.status, "b.json"));
    }
    expectLeftBehind({"tokenizer.json", "weights.safetensors"});
  }

  // The counterpart to the last case: the right bytes sent in chunks are accepted, so it is the
  // excess length that is refused and not the missing announcement.
  HttpTestServer::Response whole{200, catalog.contents.at("b.json")};
  whole.chunked = true;
  overrides["b.json"] = whole;
  download();
  EXPECT_TRUE(store.isInstalled(catalog.model));
}

// Failures below HTTP are told in the program's words by their class; curl's own text ("transfer
// closed with 20000 bytes remaining to read", "Maximum (16) redirects followed") is the detail only.
TEST_F(ModelDownloaderTest, TransferFailuresAreToldInTheProgramsWords) {
  const std::string tokenizer = catalog.contents.at("tokenizer.json");
  // The header, then silence: curl averages its speed over seconds, so a silence after some bytes
  // would take several seconds to notice.
  HttpTestServer::Response silent{200, tokenizer, {}, 0};
  silent.stall = true;
  struct Case {
    const char* label;
    HttpTestServer::Response response;
    TransferError::Kind kind;
    const char* sentence;
    const char* curlSays;
  };
  // The loop is made by redirecting the tokenizer to its own address.
  const std::vector<Case> cases = {
      {"connection dropped",
       {200, tokenizer, {}, 20000},
       TransferError::Kind::dropped,
       "The connection dropped while tokenizer.json was downloading. Try again.",
       "transfer closed with 20000 bytes remaining to read"},
      {"redirect loop",
       {302, "", {{"Location", catalog.address("tokenizer.json")}}},
       TransferError::Kind::badAddress,
       "The download address of tokenizer.json is wrong: it redirects too many times.",
       "Maximum (16) redirects followed"},
      {"server stops sending", silent, TransferError::Kind::stalled,
       "The server stopped sending tokenizer.json. Try again later.", "Operation too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder());
    overrides["tokenizer.json"] = c.response;
    // The one-second limit lets the silent case end quickly.
    const ModelDownloader impatient(store, server.baseUrl(), nullptr, std::chrono::seconds(1));
    try {
      impatient.download(catalog.model, [](std::int64_t, std::int64_t) {});
      ADD_FAILURE() << "no error";
    } catch (const TransferError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_STREQ(error.what(), c.sentence);
      EXPECT_EQ(error.file(), "tokenizer.json");
      // Only a part of the detail is compared, while the sentence shown to the user must match
      // exactly.
      EXPECT_NE(error.detail().find(c.curlSays), std::string::npos) << error.detail();
    }
    // The 20000 bytes that did arrive in the first case are not kept under any name.
    expectLeftBehind({"weights.safetensors"});
  }
}

TEST_F(ModelDownloaderTest, NoServerOrNoWebAddressIsATransferError) {
  struct Case {
    const char* base;
    TransferError::Kind kind;
    const char* sentence;
  };
  // The weights appear in the second message because the largest file is requested first. The
  // first message names no file, since the server as a whole is out of reach.
  const Case cases[] = {
      {"http://127.0.0.1:1", TransferError::Kind::unreachable,
       "Tavimond could not reach the download server. Check the internet connection and try again."},
      {"gopher://127.0.0.1:1", TransferError::Kind::badAddress,
       "The download address of weights.safetensors is wrong."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const ModelDownloader nowhere(store, c.base, nullptr);
    try {
      nowhere.download(catalog.model, [](std::int64_t, std::int64_t) {});
      ADD_FAILURE() << "no error";
    } catch (const TransferError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_STREQ(error.what(), c.sentence);
      EXPECT_FALSE(error.detail().empty());
    }
    // Listing a folder that does not exist would throw, so this also shows that the model folder
    // is created before the first transfer fails.
    expectLeftBehind({});
  }
}

TEST_F(ModelDownloaderTest, StopDuringATransferOrBetweenFiles) {
  std::stop_source during;
  std::vector<Report> reports;
  const auto stopMidFile = [&](std::int64_t done, std::int64_t total) {
    reports.push_back({done, total});
    // While the weights arrive, done is at most 300000, so the threshold of 301000 can be passed
    // only after more than 1000 bytes of the tokenizer.
    if (done > 300000 + 1000) during.request_stop();  // inside tokenizer.json, the second file
  };
  try {
    downloader().download(catalog.model, stopMidFile, during.get_token());
    ADD_FAILURE() << "not stopped";
  } catch (const ModelDownloadError& error) {
    EXPECT_EQ(error, ModelDownloadError::cancelled());
    EXPECT_STREQ(error.what(), "The download was stopped.");
  }
  // The interrupted tokenizer leaves no partial file, and the next run has to fetch it from the
  // beginning.
  expectLeftBehind({"weights.safetensors"});

  std::stop_source between;
  // The figure 340000 is reported twice, and only the second report means that the file is in
  // place. Stopping at the first would still fall within the transfer.
  int atTokenizerEnd = 0;
  const auto stopAfterFirst = [&](std::int64_t done, std::int64_t) {
    // Its last bytes arrive, then it is verified and moved into place: stop there.
    if (done == 300000 + 40000 && ++atTokenizerEnd == 2) between.request_stop();
  };
  // A stop between files is caught as CancellationError, while the one during a transfer was
  // caught as ModelDownloadError, so a caller has to be ready for both.
  EXPECT_THROW(downloader().download(catalog.model, stopAfterFirst, between.get_token()), CancellationError);
  expectLeftBehind({"tokenizer.json", "weights.safetensors"});

  // A run without a stop request fetches the two files still missing and completes the model.
  download();
  EXPECT_TRUE(store.isInstalled(catalog.model));
}

TEST_F(ModelDownloaderTest, SpaceTestCountsOnlyMissingFilesWithAMargin) {
  writeText(folder() / "weights.safetensors", catalog.contents.at("weights.safetensors"));
  // The weights are already in place and need no space, which leaves 340016 - 300000 = 40016
  // bytes.
  const std::int64_t needed = catalog.model.totalBytes() - 300000;
  try {
    downloader(needed + ModelDownloader::spaceMargin - 1)
        .download(catalog.model, [](std::int64_t, std::int64_t) {});
    ADD_FAILURE() << "no error";
  } catch (const ModelDownloadError& error) {
    // The error carries the shortfall, not the total need: the space offered is one byte under the
    // requirement.
    EXPECT_EQ(error, ModelDownloadError::diskFull(1));
    EXPECT_STREQ(error.what(), "There is not enough free disk space. The model needs 1 byte more.");
  }
  // The space is checked before the first request, so a refusal costs no traffic.
  EXPECT_TRUE(server.requests().empty());
  expectLeftBehind({"weights.safetensors"});

  // Exactly the needed size plus the margin is enough.
  downloader(needed + ModelDownloader::spaceMargin).download(catalog.model, [](std::int64_t, std::int64_t) {
  });
  EXPECT_TRUE(store.isInstalled(catalog.model));

  // The real catalog: nothing present and no free space at all.
  try {
    ModelDownloader(store, server.baseUrl(), [](const std::filesystem::path&) {
      return std::int64_t{0};
    }).download(VisionModel::standard(), [](std::int64_t, std::int64_t) {});
    ADD_FAILURE() << "no error";
  } catch (const ModelDownloadError& error) {
    // With no free space the shortfall is the whole requirement, margin included. The figure is
    // written out, so a change to the catalog sizes or the margin has to be made here as well.
    EXPECT_EQ(error.needed(), 3309729929);
    EXPECT_STREQ(error.what(), "There is not enough free disk space. The model needs 3.31 GB more.");
  }
}

TEST_F(ModelDownloaderTest, FileAddressCopiesFromALocalFolder) {
  TempDir source;
  for (const auto& [path, bytes] : catalog.contents) writeText(source / path, bytes);
  std::vector<Report> reports;
  // A file address is copied from disk without HTTP, so there are no reports within a file as
  // there are for a transfer.
  ModelDownloader(store, "file://" + source.path().string(), nullptr)
      .download(catalog.model, [&](std::int64_t done, std::int64_t total) {
        reports.push_back({done, total});
      });
  EXPECT_TRUE(store.isInstalled(catalog.model));
  EXPECT_EQ(reports.size(), 5u);  // at the start and after each file
  EXPECT_TRUE(server.requests().empty());

  // Gone from the source and from the model folder, so the second run needs this file and cannot
  // get it. The other three verify in place.
  std::filesystem::remove(source / "a.json");
  std::filesystem::remove(folder() / "a.json");
  EXPECT_THROW(ModelDownloader(store, "file://" + source.path().string(), nullptr)
                   .download(catalog.model, [](std::int64_t, std::int64_t) {}),
               std::filesystem::filesystem_error);
  // The first run had completed the model, yet the marker must be gone now. A run that finds a
  // file missing therefore withdraws the marker before it fetches, or a broken model would still
  // count as installed.
  expectLeftBehind({"b.json", "tokenizer.json", "weights.safetensors"});
}

TEST_F(ModelDownloaderTest, StaleTemporaryFilesAreRemovedAndAnUnusableFolderFails) {
  // A temporary file under another run's name, which this run did not create and still has to
  // clear away.
  writeText(folder() / ".tavimond-dl-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", "left by a crash");
  download();
  EXPECT_EQ(folderEntries(folder()).size(), 5u);

  // A regular file cannot contain folders, so creating the model folder fails. That surfaces as a
  // filesystem error and not as a download error.
  writeText(root / "blocked", "a file where the models folder should be");
  const ModelDownloader blocked(ModelStore(root / "blocked"), server.baseUrl(), nullptr);
  EXPECT_THROW(blocked.download(catalog.model, [](std::int64_t, std::int64_t) {}),
               std::filesystem::filesystem_error);
}

TEST(ByteCountText, DecimalUnitsAsFileManagersShowThem) {
  // Values are rounded before the unit is chosen: 999499 gives 999 KB, while 999500 would round to
  // 1000 KB and so becomes 1 MB. Kilobytes have no decimals, gigabytes up to two, and trailing
  // zeros are dropped, so 3309729929 reads 3.31 GB but 1000000000 reads 1 GB. Zero has a text of
  // its own, and a single byte is singular.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1501, "2 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},
      {1500000, "1.5 MB"},
      {200000000, "200 MB"},
      {3309729929, "3.31 GB"},
      {1000000000, "1 GB"},
      {1250000000000, "1.25 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

}  // namespace
}  // namespace tavimond
