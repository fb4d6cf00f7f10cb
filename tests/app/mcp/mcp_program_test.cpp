// `tavimond --mcp` driven over pipes as an assistant drives it: the real check engine, the real photo
// writer (read back by exiv2's own tool), the tiny model for describe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/mcp/mcp_setup.hpp"
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/models/vision_model.hpp"
#include "mcp_child.hpp"
#include "support/installed_tiny_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace tavimond {
namespace {

using testing::MCPChild;
using testing::resultText;
using testing::TempDir;

void setHarbourMetadata(Exiv2::Image& image) {
  auto& exif = image.exifData();
  exif["Exif.Photo.DateTimeOriginal"] = "2023:05:06 10:11:12";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  // Degrees, minutes and seconds as fractions: 48 + 51/60 + 0/3600 = 48.85 north, and below 2 +
  // 21/60 = 2.35 east. The metadata test expects this latitude and the place name found from the
  // pair.
  exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
  exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 0/1";
  image.xmpData()["Xmp.dc.title"] = "lang=x-default Harbour at dawn";
  testing::setXmpBag(image.xmpData(), "Xmp.dc.subject", {"harbour", "boats"});
}

// One tools/call line, with a progress token when one is given.
std::string toolCall(int id, const std::string& name, const json::Value& arguments,
                     const std::optional<std::string>& token = std::nullopt) {
  json::Value params = {{"name", name}, {"arguments", arguments}};
  // The token sits in params beside the arguments, not inside them. Progress notifications carry
  // it back as progressToken.
  if (token) params["_meta"] = {{"progressToken", *token}};
  return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
}

std::string ping(int id) { return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}); }

// Gives each test a fresh program state and three small pictures. Only a.jpg starts with metadata;
// b.jpg and c.jpg are bare, which the write and export checks rely on. No model is installed here,
// so a test that describes photos installs it first. Both XDG variables must be set before the
// fixture is built.
class MCPProgramTest : public ::testing::Test {
 protected:
  MCPProgramTest() {
    config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / build::applicationId;
    data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / build::applicationId;
    // These folders lie outside the test's own temporary folder, so state from an earlier test in
    // the same home could remain. A leftover model would break the test that expects a refusal
    // without one.
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(data);
    // The chosen model must be the one that installTinyModelAsSmall provides, since the describe
    // answer is checked against this id.
    fs::writeFileAtomically(config / "settings.json",
                            json::write({{"modelID", VisionModel::small().id}, {"rankKeywords", false}}));
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "out");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testing::makePicture(dir / "photos" / name, 64, 48);
    testing::editMetadata(dir / "photos/a.jpg", setHarbourMetadata);
  }
  std::string photo(const char* name) const { return (dir / "photos" / name).string(); }
  // `count` paths of one photo, far longer to describe than a few other calls take.
  json::Value manyPhotos(int count) const {
    // Hard links give distinct paths, p0.jpg, p1.jpg and so on, without encoding a picture for
    // each. Creating a link throws when its name exists, so a test can call this only once.
    std::filesystem::create_directories(dir / "many");
    json::Value many = json::Value::array();
    for (int i = 0; i < count; ++i) {
      const std::filesystem::path link = dir / "many" / ("p" + std::to_string(i) + ".jpg");
      std::filesystem::create_hard_link(photo("b.jpg"), link);
      many.push_back(link.string());
    }
    return many;
  }
  // Complete only after wait() has returned; before that the server may still be writing to the
  // file.
  std::string errors() const { return testing::readText(dir / "stderr.txt"); }

  TempDir dir;
  std::filesystem::path config;
  std::filesystem::path data;
};

// The calls share one server and build on each other's files: b.jpg gets its title in call 6, and
// the copies and CSV files of later calls meet the names taken by earlier ones. Changing their
// order changes the expected paths and warnings.
TEST_F(MCPProgramTest, ToolsOverPipes) {
  MCPChild server(dir / "stderr.txt");
  const json::Value init = server.request(1, "initialize", {{"protocolVersion", "2025-03-26"}})["result"];
  EXPECT_EQ(init["serverInfo"]["version"], *build::version ? build::version : "1.0");

  const json::Value checked =
      resultText(server.callTool(2, "check_photos", {{"paths", {photo("a.jpg"), photo("b.jpg")}}}));
  ASSERT_EQ(checked["results"].size(), 2u);
  // Results keep the order of the paths given, so index 1 is b.jpg.
  EXPECT_EQ(checked["results"][1]["path"], photo("b.jpg"));
  EXPECT_TRUE(checked["results"][0]["findings"].is_array());

  const json::Value read = resultText(server.callTool(3, "read_metadata", {{"paths", {photo("a.jpg")}}}));
  const json::Value& entry = read["results"][0];
  EXPECT_EQ(entry["date"], "2023-05-06");
  EXPECT_EQ(entry["title"], "Harbour at dawn");
  EXPECT_EQ(entry["editorial"], false);
  EXPECT_NEAR(entry["gps"]["latitude"].get<double>(), 48.85, 0.001);
  EXPECT_EQ(entry["place"]["name"], "Paris");
  EXPECT_EQ(entry["place"]["country_code"], "FR");
  // The distance is from the photo's position to the place's reference point, so it is bounded
  // rather than compared exactly.
  EXPECT_LT(entry["place"]["distance_km"].get<double>(), 5.0);

  const json::Value fromText =
      resultText(server.callTool(4, "fit_keywords", {{"keywords", "Sky, blue, sky"}}));
  // A single string is split at its commas: three keywords go in, "Sky" is kept as "sky", and the
  // last one counts as its duplicate because case is ignored. That leaves two.
  EXPECT_EQ(fromText["input_count"], 3);
  EXPECT_EQ(fromText["cleaned"], json::Value({"sky", "blue"}));
  EXPECT_EQ(fromText["duplicates_removed"], json::Value({"sky"}));
  // Without an agency the answer covers all five; naming one, as the next call does in capitals,
  // narrows it to that one.
  EXPECT_EQ(fromText["agencies"].size(), 5u);
  const json::Value fromArray =
      resultText(server.callTool(5, "fit_keywords", {{"keywords", {"café", "Sea"}}, {"agency", "VECTEEZY"}}));
  ASSERT_EQ(fromArray["agencies"].size(), 1u);
  EXPECT_EQ(fromArray["agencies"][0]["agency"], "vecteezy");
  // Only the lost accent is listed as a change. "Sea" does not appear, although it has a capital.
  EXPECT_EQ(fromArray["agencies"][0]["changed"], json::parse(R"([{"from":"café","to":"cafe"}])"));

  const json::Value written = resultText(server.callTool(6, "write_metadata",
                                                         {{"path", photo("b.jpg")},
                                                          {"title", "  Red and blue  "},
                                                          {"keywords", "red, blue, red"},
                                                          {"confirm", true}}));
  // No copy_to_folder was given, so the photo itself is rewritten. The title comes back without
  // its outer spaces, and the second "red" is the one keyword the warning counts.
  EXPECT_EQ(written["mode"], "in_place");
  EXPECT_EQ(written["title"], "Red and blue");
  EXPECT_EQ(written["warnings"], json::Value({"1 duplicate or empty keyword was left out."}));
  const std::string exiv2 = testing::runCommand("exiv2 -q -PXkv -g Xmp.dc.title " + photo("b.jpg"));
  EXPECT_NE(exiv2.find("Red and blue"), std::string::npos) << exiv2;

  const json::Value copyArguments = {{"path", photo("a.jpg")},
                                     {"title", "Copy"},
                                     {"copy_to_folder", (dir / "out").string()},
                                     {"confirm", true}};
  EXPECT_EQ(resultText(server.callTool(7, "write_metadata", copyArguments))["path"],
            (dir / "out/a.jpg").string());
  // The same arguments again: out/a.jpg now exists, so the copy gets the suffix -2 instead of
  // replacing it.
  EXPECT_EQ(resultText(server.callTool(8, "write_metadata", copyArguments))["path"],
            (dir / "out/a-2.jpg").string());
  EXPECT_EQ(testing::readWithExiv2(dir / "out/a-2.jpg").xmp["Xmp.dc.title"].toString(),
            "lang=\"x-default\" Copy");

  // c.jpg is used because it is still bare, while b.jpg was given a title above. Its row is still
  // written, so rows is 2, and the first warning is about it.
  const json::Value exportArguments = {{"paths", {photo("a.jpg"), photo("c.jpg")}},
                                       {"agency", "Adobe"},
                                       {"output_folder", (dir / "out").string()}};
  const json::Value exported = resultText(server.callTool(9, "export_csv", exportArguments));
  EXPECT_EQ(exported["path"], (dir / "out/tavimond-adobe.csv").string());
  EXPECT_EQ(exported["rows"], 2);
  EXPECT_EQ(exported["warnings"][0]["message"],
            "The file has no title, description or keywords. Describe it or write metadata first.");
  // The CSV follows the same naming rule as the copies: the taken name stays and the new file gets
  // -2.
  EXPECT_EQ(resultText(server.callTool(10, "export_csv", exportArguments))["path"],
            (dir / "out/tavimond-adobe-2.csv").string());

  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
  // An ordinary session must leave standard error empty, so a stray log line fails the test.
  EXPECT_EQ(errors(), "");
}

// Takes the bytes of a.jpg first and compares them after the server has ended, so a change made by
// any of the calls shows.
TEST_F(MCPProgramTest, RefusalsLeaveFilesAsTheyWere) {
  const std::string before = testing::readText(photo("a.jpg"));
  std::filesystem::permissions(photo("a.jpg"), std::filesystem::perms(0444));
  // The link's target does not exist. A plain existence check follows links and would call the
  // name free, and opening it for writing would create planted.csv.
  std::filesystem::create_symlink(dir / "planted.csv", dir / "out/tavimond-adobe.csv");
  MCPChild server(dir / "stderr.txt");

  const json::Value unconfirmed =
      server.callTool(1, "write_metadata", {{"path", photo("a.jpg")}, {"title", "x"}});
  EXPECT_EQ(unconfirmed["isError"], true);
  // With confirm set, the call gets past the first refusal and reaches the check of the file's
  // permissions.
  const json::Value readOnly =
      server.callTool(2, "write_metadata", {{"path", photo("a.jpg")}, {"title", "x"}, {"confirm", true}});
  EXPECT_EQ(readOnly["content"][0]["text"], "The photo is read-only. Nothing was changed.");
  EXPECT_EQ(readOnly["isError"], true);
  const json::Value partly = server.callTool(
      3, "read_metadata", {{"paths", {photo("a.jpg"), (dir / "photos/missing.jpg").string()}}});
  // rfind with position 0 matches only at the start, so 0 means that the text begins with this
  // sentence. One unusable path is enough to refuse the whole call, including the good one.
  EXPECT_EQ(partly["content"][0]["text"].get<std::string>().rfind(
                "Nothing was done. 1 of 2 paths cannot be used:\n", 0),
            0u);
  // Uses request rather than callTool, because invalid params come back as a JSON-RPC error with
  // no result. 1e300 is a valid JSON number but far beyond the range of any built-in integer type,
  // and it gets the same message as a value of the wrong type.
  const json::Value badParams = server.request(4, "tools/call",
                                               {{"name", "export_csv"},
                                                {"arguments",
                                                 {{"paths", {photo("a.jpg")}},
                                                  {"agency", "adobe"},
                                                  {"output_folder", (dir / "out").string()},
                                                  {"dreamstime_categories", {1e300}}}}});
  EXPECT_EQ(badParams["error"]["message"],
            "Invalid params: dreamstime_categories must be an array of numbers.");

  // A planted link in the CSV's name is neither followed nor replaced.
  const json::Value exported = resultText(server.callTool(
      5, "export_csv",
      {{"paths", {photo("a.jpg")}}, {"agency", "adobe"}, {"output_folder", (dir / "out").string()}}));
  // The link occupies the first name, so the export moves on to -2. The two checks below show that
  // the link is still there and that nothing was written through it.
  EXPECT_EQ(exported["path"], (dir / "out/tavimond-adobe-2.csv").string());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/tavimond-adobe.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "planted.csv"));

  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(testing::readText(photo("a.jpg")), before);
}

// A refusal reads whole, and a path's control characters show as \u escapes in it.
TEST_F(MCPProgramTest, RefusalsKeepTheirWholeTextAndShowControlCharacters) {
  const std::string photos = (dir / "photos").string();
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  // In the request it travels as a JSON escape and reaches the server inside the path.
  const std::string nul(1, '\0');
  const std::string before = testing::readText(photo("a.jpg"));
  struct Case {
    std::string tool;
    json::Value arguments;
    std::string text;
  };
  const std::vector<Case> cases{
      {"read_metadata",
       {{"paths", {photos + "/a" + nul + "b.jpg", photos + "/missing.jpg", "relative.jpg"}}},
       "Nothing was done. 3 of 3 paths cannot be used:\n" + photos +
           "/a\\u0000b.jpg contains an invalid character.\n" + photos +
           "/missing.jpg does not exist.\nrelative.jpg is not an absolute path. Give the full path, starting "
           "with / or ~/."},
      {"write_metadata",
       {{"path", photo("a.jpg") + nul + ".txt"}, {"title", "x"}, {"confirm", true}},
       "Nothing was done. 1 of 1 path cannot be used:\n" + photo("a.jpg") +
           "\\u0000.txt contains an invalid character."},
      {"check_photos",
       {{"paths", {photos + "/line\nbreak\x1b[2J.jpg"}}},
       "Nothing was done. 1 of 1 path cannot be used:\n" + photos +
           "/line\\u000abreak\\u001b[2J.jpg does not exist."},
      {"export_csv",
       {{"paths", {photo("a.jpg")}}, {"agency", "adobe"}, {"output_folder", photos + "/new\tfolder"}},
       "output_folder: " + photos +
           "/new\\u0009folder does not exist. Tavimond does not create folders here; create it first."},
  };
  MCPChild server(dir / "stderr.txt");
  int id = 0;
  for (const Case& c : cases) {
    // The JSON writer escapes the line feed in a path, so each request still takes one line.
    server.send(toolCall(++id, c.tool, c.arguments));
    const json::Value result = json::parse(server.readLine())["result"];
    EXPECT_EQ(result["isError"], true) << c.tool;
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.tool;
  }
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(testing::readText(photo("a.jpg")), before);
  // The refusal for a folder that does not exist must not create it on the way.
  EXPECT_FALSE(std::filesystem::exists(photos + "/new\tfolder"));
}

// Standard input and output left in non-blocking mode: the server waits for the client instead of
// taking "nothing yet" for the end, and for room in the output instead of giving up.
TEST_F(MCPProgramTest, NonBlockingStreamsWaitForTheClient) {
  MCPChild server({TAVIMOND_PROGRAM, "--mcp"}, dir / "stderr.txt", true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server meets an empty input first
  constexpr int kLists = 30;  // far more answer bytes than the output pipe holds unread
  // All requests go out before any answer is read, which fills the output pipe and leaves the
  // server without room. The requests themselves are about 50 bytes each, some 1.5 KB together, so
  // they fit in the input pipe and this loop does not block against a server that is waiting too.
  for (int id = 1; id <= kLists; ++id) {
    server.send(json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}));
  }
  for (int id = 1; id <= kLists; ++id) {
    const json::Value answer = json::parse(server.readLine());
    // Answers must arrive complete and in order; bytes lost or repeated when a write is resumed
    // would break the parse or the id.
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["result"]["tools"].size(), 6u);
  }
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(errors(), "");
}

// A describe call runs while the server goes on reading: other calls are answered meanwhile, a second
// describe is refused, and a cancellation stops the run after its current photo, without an answer.
TEST_F(MCPProgramTest, DescribeRunsBesideOtherCallsAndStopsWhenCancelled) {
  testing::installTinyModelAsSmall(data / "Models");
  constexpr int kMany = 50;
  const json::Value many = manyPhotos(kMany);
  MCPChild server(dir / "stderr.txt");
  server.send(toolCall(7, "describe_photos", {{"paths", many}}, "tok"));
  // Waiting for the first progress message proves that the run has begun, so the calls below
  // really arrive during it.
  EXPECT_EQ(json::parse(server.readLine())["params"]["progress"], 0);

  server.send(ping(8));
  server.send(json::write({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/list"}}));
  server.send(toolCall(10, "fit_keywords", {{"keywords", "sky"}}));
  server.send(toolCall(11, "describe_photos", {{"paths", {photo("a.jpg")}}}));
  std::vector<json::Value> answers;
  // Collects the four answers and skips progress messages, which have no id. The empty-line check
  // stops the test if the server ends early.
  while (answers.size() < 4) {
    const std::string line = server.readLine();
    ASSERT_FALSE(line.empty());
    if (json::Value message = json::parse(line); message.contains("id")) answers.push_back(message);
  }
  // The answers come in the order of the calls. An answer to call 7 would shift these positions
  // and fail here.
  EXPECT_EQ(answers[0], json::parse(R"({"id":8,"jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(answers[1]["id"], 9);
  EXPECT_EQ(answers[2]["id"], 10);
  EXPECT_EQ(answers[3]["id"], 11);
  EXPECT_EQ(answers[3]["result"]["isError"], true);
  EXPECT_EQ(answers[3]["result"]["content"][0]["text"],
            "describe_photos is already describing photos for another call, and one runs at a time. Nothing "
            "was done. Wait for the other call's answer, then call again.");

  // requestId is the id of the tools/call, 7, not its progress token "tok".
  server.send(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"t"}})");
  server.send(ping(12));
  server.closeInput();  // the server ends once the cancelled run has stopped
  std::int64_t last = 0;
  bool pinged = false;
  // Reads until the server closes its output. After the cancellation only progress messages
  // already under way and the answer to ping 12 may appear.
  for (std::string line = server.readLine(); !line.empty(); line = server.readLine()) {
    const json::Value message = json::parse(line);
    if (message.contains("id")) {
      EXPECT_EQ(message["id"], 12) << "the cancelled call is answered";
      pinged = true;
    } else {
      last = message["params"]["progress"].get<std::int64_t>();
    }
  }
  EXPECT_TRUE(pinged);
  // Progress counts the photos finished before the current one, so a full run of 50 ends with 49.
  // A lower last value shows that the run stopped early. It stays 0 if no further progress message
  // arrives here.
  EXPECT_LT(last, kMany - 1);
  EXPECT_EQ(server.wait(), 0);
}

// A describe call inside a JSON-RPC batch runs beside as a lone one does: a ping sent after the batch is
// answered while it runs, a cancellation stops it, and the batch's answer then holds the others only.
TEST_F(MCPProgramTest, ADescribeInABatchRunsBesideAndStopsWhenCancelled) {
  testing::installTinyModelAsSmall(data / "Models");
  constexpr int kMany = 50;
  MCPChild server(dir / "stderr.txt");
  // One line holding an array makes the batch. The describe call and ping 8 share one answer,
  // which can be sent only when the describe call has ended.
  server.send("[" + toolCall(7, "describe_photos", {{"paths", manyPhotos(kMany)}}, "tok") + "," + ping(8) +
              "]");
  // Progress is not held back for the batch's answer; it arrives as a message of its own.
  EXPECT_EQ(json::parse(server.readLine())["params"]["progress"], 0);

  server.send(ping(9));
  // Skips progress messages until something else comes. It must be the lone answer to ping 9: the
  // batch's answer is an array, so it would end the loop and fail the comparison.
  json::Value message = json::parse(server.readLine());
  while (message.is_object() && !message.contains("id")) message = json::parse(server.readLine());
  EXPECT_EQ(message, json::parse(R"({"id":9,"jsonrpc":"2.0","result":{}})"));

  server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  server.closeInput();
  std::int64_t last = 0;
  std::vector<json::Value> answers;
  for (std::string line = server.readLine(); !line.empty(); line = server.readLine()) {
    message = json::parse(line);
    // Objects without an id are progress messages; the batch's array, or an unexpected single
    // answer, goes to the list.
    if (message.is_object() && !message.contains("id")) {
      last = message["params"]["progress"].get<std::int64_t>();
    } else {
      answers.push_back(message);
    }
  }
  ASSERT_EQ(answers.size(), 1u);
  // Still an array although one entry is left: ping 8 is answered and the cancelled call 7 has no
  // entry.
  EXPECT_EQ(answers[0], json::parse(R"([{"id":8,"jsonrpc":"2.0","result":{}}])"));
  EXPECT_LT(last, kMany - 1);
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(MCPProgramTest, DescribeSendsProgressThenTheAnswer) {
  testing::installTinyModelAsSmall(data / "Models");
  MCPChild server(dir / "stderr.txt");
  // The third path has a leading space. The result must name the photo without it, as checked at
  // the end.
  server.send(
      json::write({{"jsonrpc", "2.0"},
                   {"id", 7},
                   {"method", "tools/call"},
                   {"params",
                    {{"name", "describe_photos"},
                     {"_meta", {{"progressToken", "tok"}}},
                     {"arguments", {{"paths", {photo("a.jpg"), photo("b.jpg"), " " + photo("c.jpg")}}}}}}}));
  // One message comes before each photo: progress 0, 1, 2 with the texts "photo 1 of 3" to "photo
  // 3 of 3". There is no message with progress 3; the answer itself marks the end. The params are
  // compared whole, so an additional field would fail.
  for (int done = 0; done < 3; ++done) {
    const json::Value progress = json::parse(server.readLine());
    EXPECT_EQ(progress["method"], "notifications/progress");
    EXPECT_EQ(progress["params"],
              json::Value({{"progressToken", "tok"},
                           {"progress", done},
                           {"total", 3},
                           {"message", "Describing photo " + std::to_string(done + 1) + " of 3"}}));
  }
  const json::Value answer = json::parse(server.readLine());
  EXPECT_EQ(answer["id"], 7);
  const json::Value described = resultText(answer["result"]);
  EXPECT_EQ(described["model"], VisionModel::small().id);
  ASSERT_EQ(described["results"].size(), 3u);
  EXPECT_EQ(described["results"][2]["path"], photo("c.jpg"));
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
}

// The input stays open here, so the server cannot end because of end of file. It has to notice
// that its output is gone. The token is a number this time, which is accepted like a string.
TEST_F(MCPProgramTest, AClientGoneMidDescribeEndsTheRunWithZero) {
  testing::installTinyModelAsSmall(data / "Models");
  MCPChild server(dir / "stderr.txt");
  server.send(
      json::write({{"jsonrpc", "2.0"},
                   {"id", 7},
                   {"method", "tools/call"},
                   {"params",
                    {{"name", "describe_photos"},
                     {"_meta", {{"progressToken", 1}}},
                     {"arguments", {{"paths", {photo("a.jpg"), photo("b.jpg"), photo("c.jpg")}}}}}}}));
  EXPECT_EQ(json::parse(server.readLine())["params"]["progress"], 0);
  server.closeOutputReader();  // the next progress write fails: the run stops before that photo
  EXPECT_EQ(server.wait(), 0);
}

// The fixture has emptied the data folder and this test installs nothing, so the model is missing.
TEST_F(MCPProgramTest, DescribeWithoutTheModelAndAClientThatGoes) {
  MCPChild server(dir / "stderr.txt");
  server.send(json::write({{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params",
                            {{"name", "describe_photos"},
                             {"_meta", {{"progressToken", 1}}},
                             {"arguments", {{"paths", {photo("a.jpg")}}}}}}}));
  const json::Value answer = json::parse(server.readLine());  // no notification first
  EXPECT_EQ(answer["result"]["isError"], true);
  // The refusal's text is itself JSON with the same results field as a success, here empty, so a
  // client can parse both alike. isError tells them apart.
  const json::Value refusal = resultText(answer["result"]);
  EXPECT_EQ(refusal["error"],
            "The " + VisionModel::small().name +
                " model is not downloaded yet. Ask the user to open Tavimond once to download it.");
  EXPECT_EQ(refusal["results"], json::Value::array());

  // A closed output ends the process at the next write, with 0 rather than by SIGPIPE.
  server.closeOutputReader();
  // MCPChild starts the program with SIGPIPE at its default action. Had the signal ended it,
  // wait() would return 128 + 13 = 141 instead of 0.
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(server.wait(), 0);
}

// After the stream step, whatever the program prints goes to standard error; the protocol
// descriptor holds only what the server writes.
TEST(MCPSetup, StandardOutputMovesToStandardError) {
  TempDir dir;
  std::cout.flush();
  std::fflush(stdout);  // nothing of this process's own buffer may reach the child's files
  // The descriptors are moved in a forked child, so the test program keeps its own standard output
  // and error.
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Without a line feed or a flush this text is still in the stdio buffer when the step runs. It
    // must be flushed to the old output first; otherwise it would end up in err with the later
    // text.
    std::printf("before ");
    const int protocol = MCPSetup::takeProtocolOutput();
    std::printf("printf ");
    std::cout << "cout" << std::flush;
    std::fflush(stdout);
    // The protocol descriptor must be a new one above the three standard streams, and the 9 bytes
    // are "protocol" plus its line feed. _exit then leaves without running the exit handlers
    // inherited from the test program.
    const bool ok = protocol > 2 && ::write(protocol, "protocol\n", 9) == 9;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // "before " was printed ahead of the step and "protocol" went through the returned descriptor,
  // so both are in out. What was printed afterwards is in err alone.
  EXPECT_EQ(testing::readText(dir / "out"), "before protocol\n");
  EXPECT_EQ(testing::readText(dir / "err"), "printf cout");
}

}  // namespace
}  // namespace tavimond
