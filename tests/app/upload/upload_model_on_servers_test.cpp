// The upload window model against the FTP test server: connection tests, and uploads of photos with the
// agency CSV file, the password coming from the keyring and never reaching a file or a child's command
// line or environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/upload/system_transport.hpp"
#include "core/upload/upload_servers.hpp"
#include "support/photo_fixtures.hpp"
#include "upload_model_fixture.hpp"

namespace tavimond::testing {
namespace {

using A = UploadAgencyID;
using Case = UploadJob::State::Case;

// The test's servers, with every curl run recorded (arguments and environment) by a wrapper script.
struct ServerFixture : ModelFixture {
  UploadServers servers;
  std::filesystem::path childLog = dir / "children.txt";

  explicit ServerFixture(UploadServers loaded) : servers(std::move(loaded)) {
    sendThroughSystemTools("{ printf '%s\\n' \"$@\"; env; } >> '" + childLog.string() + "'", servers.ftpPort);
  }

  // Where the password must never be.
  void expectNoPasswordInFiles() {
    for (const auto& file : {settingsFile, folders.uploads(), folders.uploadLog(), childLog}) {
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      EXPECT_EQ(readText(file).find(servers.password), std::string::npos) << file;
    }
  }
};

ExportItem item(const std::string& filename, const std::string& title) {
  ExportItem row;
  row.filename = filename;
  row.title = title;
  row.description = title + " described";
  row.keywords = {"alpha", "beta", "gamma", "delta", "epsilon"};
  row.dreamstimeCategories = {112};
  return row;
}

// The number of lines in the server log so far: the log outlives a test, and runs of the tests before.
std::size_t logLength(const UploadServers& servers) {
  std::ifstream in(servers.ftpLog);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// The indexes of the server log's STOR lines naming `name`, from line `from` on.
std::vector<std::size_t> storLines(const UploadServers& servers, const std::string& name,
                                   std::size_t from = 0) {
  std::ifstream in(servers.ftpLog);
  std::vector<std::size_t> found;
  std::string line;
  for (std::size_t index = 0; std::getline(in, line); ++index) {
    if (index >= from && line.find("\"stor\"") != std::string::npos && line.find(name) != std::string::npos) {
      found.push_back(index);
    }
  }
  return found;
}

TEST(UploadModelOnServers, ConnectionTestCountsTheUploadFolderOrGivesTheRefusal) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerFixture f(*loaded);
  // Alamy's upload folder for a user whose STORs are all refused: nothing else ever lands there.
  const auto folder = f.servers.ftpRoot / "full" / UploadAgency::named(A::alamy).remoteFolder;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  writeText(folder / "one.jpg", "x");

  auto model = f.make();
  model->setDraft(A::alamy, {" 127.0.0.1 ", "full", f.servers.password, false});
  model->testConnection(A::alamy);
  EXPECT_EQ(model->testing(), std::set<A>{A::alamy});
  ASSERT_TRUE(f.loop.runUntil([&] { return model->testing().empty(); }));
  EXPECT_EQ(model->notes().at(A::alamy), "Logged in. 1 item in the upload folder.");

  model->setDraft(A::alamy, {"127.0.0.1", "full", "wrong password", false});
  model->testConnection(A::alamy);
  ASSERT_TRUE(f.loop.runUntil([&] { return model->testing().empty(); }));
  EXPECT_EQ(model->notes().at(A::alamy), "The server refused the user name or password.");
}

TEST(UploadModelOnServers, PhotosThenTheirCsvFileWithTheSavedPassword) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerFixture f(*loaded);
  const std::string stem = uniqueFolder("model");
  const auto first = f.dir / (stem + "-a.jpg");
  const auto second = f.dir / (stem + "-b.jpg");
  const auto third = f.dir / (stem + "-c.jpg");
  for (const auto& photo : {first, second, third}) makePicture(photo, 2000, 1500);
  const std::vector<ExportItem> items = {item(first.filename().string(), "First title"),
                                         item(second.filename().string(), "Second title"),
                                         item(third.filename().string(), "Third title")};

  const std::size_t logStart = logLength(f.servers);
  auto model = f.make({first, second}, items);
  model->setDraft(A::dreamstime, {"127.0.0.1", "ok", f.servers.password, false});
  model->saveLogin(A::dreamstime);
  f.loop.runPosted();
  ASSERT_EQ(model->drafts().at(A::dreamstime).password, "");
  model->setSelected({A::dreamstime});
  model->setSendCSV({A::dreamstime});
  ASSERT_TRUE(model->canUpload());
  model->upload();
  // A second window uploads another photo before the first upload's CSV file has gone.
  auto later = f.make({third}, items);
  later->setSelected({A::dreamstime});
  later->setSendCSV({A::dreamstime});
  later->upload();

  std::vector<UploadJob> csvJobs;
  for (const UploadJob& job : model->queue()->jobs()) {
    if (job.kind == UploadJob::Kind::csv) csvJobs.push_back(job);
  }
  ASSERT_EQ(csvJobs.size(), 2u);
  EXPECT_NE(csvJobs[0].path, csvJobs[1].path);
  EXPECT_THAT(readText(csvJobs[0].path), ::testing::HasSubstr("Second title"));
  EXPECT_THAT(readText(csvJobs[1].path), ::testing::HasSubstr("Third title"));
  EXPECT_THAT(readText(csvJobs[1].path), ::testing::Not(::testing::HasSubstr("First title")));
  EXPECT_EQ(csvJobs[0].fileName(), "tavimond-dreamstime.csv");
  EXPECT_EQ(csvJobs[0].remoteName, "tavimond-dreamstime.csv");

  ASSERT_TRUE(f.loop.runUntil([&] {
    return model->jobs().size() == 5 && std::all_of(model->jobs().begin(), model->jobs().end(),
                                                    [](const UploadJob& job) { return job.isFinished(); });
  }));
  for (const UploadJob& job : model->jobs())
    EXPECT_EQ(job.state.kind, Case::verified) << job.fileName() << job.state.text;
  EXPECT_EQ(model->summary(), "5 sent and checked, 0 already there, 0 failed, 0 waiting or sending");
  // The first CSV file went after the photos of its upload.
  const auto csvStors = storLines(f.servers, "tavimond-dreamstime.csv", logStart);
  ASSERT_FALSE(csvStors.empty());
  for (const auto& photo : {first, second}) {
    const auto lines = storLines(f.servers, photo.filename().string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0], csvStors.front());
  }
  f.expectNoPasswordInFiles();

  model->clearFinished();
  ASSERT_TRUE(f.loop.runUntil([&] { return model->jobs().empty(); }));
  for (const UploadJob& job : csvJobs)
    EXPECT_FALSE(std::filesystem::exists(job.path)) << "removed with its job";
}

TEST(UploadModelOnServers, NoCsvJobWithoutAMatchingExportRow) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerFixture f(*loaded);
  const auto photo = f.dir / (uniqueFolder("model") + "-solo.jpg");
  makePicture(photo, 2000, 1500);
  auto model = f.make({photo}, {item("another.jpg", "Another")});
  model->setDraft(A::dreamstime, {"127.0.0.1", "ok", f.servers.password, false});  // typed, not saved
  model->setSelected({A::dreamstime});
  model->setSendCSV({A::dreamstime});
  model->upload();
  ASSERT_TRUE(f.loop.runUntil([&] { return !model->jobs().empty() && model->jobs()[0].isFinished(); }));
  ASSERT_EQ(model->jobs().size(), 1u);
  EXPECT_EQ(model->jobs()[0].state.kind, Case::verified) << model->jobs()[0].state.text;
  f.expectNoPasswordInFiles();
}

}  // namespace
}  // namespace tavimond::testing
