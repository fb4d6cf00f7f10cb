// The assistant server's wire format: framing, validation, the error table, the catalogue and the
// answers of tool calls, with stub engine callbacks.
#include "core/mcp/mcp_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// Sets only the two callbacks that these tests reach and leaves the others empty. Both stubs put a
// path of their own into the result, so that a test can see the server replace it with the path
// the caller sent.
MCPHandlers stubHandlers() {
  MCPHandlers handlers;
  handlers.checkPhoto = [](const std::filesystem::path& photo) {
    // What a handler may well do: name the file it looked at, in whatever bytes the file system has.
    return json::Value{{"findings", json::Value::array()}, {"file", photo.string()}, {"path", "replaced"}};
  };
  handlers.describe = [](const std::vector<std::filesystem::path>& photos,
                         const std::optional<std::string>& model, const MCPHandlers::Progress& progress) {
    json::Value results = json::Value::array();
    for (std::size_t i = 0; i < photos.size(); ++i) {
      // Reported before the photo is worked on, so the count starts at 0 and two photos give 0 of
      // 2 and then 1 of 2.
      progress(static_cast<std::int64_t>(i), static_cast<std::int64_t>(photos.size()));
      results.push_back({{"title", "t"}, {"path", photos[i].string()}});
    }
    // The word "none" shows in the answer that no model reached the handler.
    return json::Value{{"model", model.value_or("none")}, {"results", results}};
  };
  return handlers;
}

// Builds the exact error text, with members in alphabetical order and no line feed. The id is
// pasted in as raw JSON, so a string id needs its own quotes, and the message must already be
// escaped.
std::string error(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

TEST(MCPServer, PingIsAnsweredExactly) {
  MCPServer server(stubHandlers(), "1.0", 1 << 20);
  // respond takes bytes as they arrive on the wire and returns framed lines, each with its line
  // feed. handle, used further down, takes one bare line and returns an optional answer without
  // one.
  EXPECT_EQ(server.respond("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"),
            std::vector<std::string>{"{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"});
}

TEST(MCPServer, ErrorTable) {
  MCPServer server(stubHandlers(), "1.0", 1 << 20);
  const std::string unknownTool =
      "Unknown tool: nope. Tools: check_photos, fit_keywords, read_metadata, describe_photos, "
      "write_metadata, "
      "export_csv.";
  // The id is echoed once it has been read and is valid; otherwise the answer carries null, even
  // for the line with a broken byte whose id looks readable. A wrong jsonrpc value is refused even
  // without an id, but a missing jsonrpc is accepted, as most rows show. A notification name sent
  // with an id counts as a request for an unknown method. Leaving out the arguments of a tool call
  // ends in the tool's own complaint about paths.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", error("null", -32700, "Parse error: the line is not valid JSON.")},
      {"{\"id\":1,\"method\":\"p\xffng\"}",
       error("null", -32700, "Parse error: the line is not valid JSON.")},
      {"[]", error("null", -32600, "Invalid request: empty batch.")},
      {"42", error("null", -32600, "Invalid request: a message must be a JSON object.")},
      {"\"x\"", error("null", -32600, "Invalid request: a message must be a JSON object.")},
      {R"({"id":true,"method":"ping"})",
       error("null", -32600, "Invalid request: id must be a string or a number.")},
      {R"({"id":null,"method":"ping"})",
       error("null", -32600, "Invalid request: id must be a string or a number.")},
      {R"({"id":5})", error("5", -32600, "Invalid request: no method.")},
      {R"({"id":5,"method":3})", error("5", -32600, "Invalid request: method must be a string.")},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})",
       error("\"a\"", -32600, R"(Invalid request: jsonrpc must be \"2.0\".)")},
      {R"({"jsonrpc":"1.0","method":"ping"})",
       error("null", -32600, R"(Invalid request: jsonrpc must be \"2.0\".)")},
      {R"({"id":"a","method":"notifications/progress"})",
       error("\"a\"", -32601, "Method not found: notifications/progress")},
      {R"({"id":2,"method":"ping","params":[1]})",
       error("2", -32602, "Invalid params: params must be an object.")},
      {R"({"id":2,"method":"initialize"})",
       error("2", -32602, "Invalid params: initialize needs protocolVersion, a string.")},
      {R"({"id":2,"method":"tools/call","params":{"name":7}})",
       error("2", -32602, "Invalid params: tools/call needs name, a string.")},
      {R"({"id":2,"method":"tools/call","params":{"name":"nope"}})", error("2", -32602, unknownTool)},
      {R"({"id":2,"method":"tools/call","params":{"name":"check_photos","arguments":[]}})",
       error("2", -32602, "Invalid params: arguments must be an object.")},
      {R"({"id":2.5,"method":"tools/call","params":{"name":"check_photos"}})",
       error("2.5", -32602, "Invalid params: paths is required.")},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(server.handle(line).value_or("(none)"), answer) << line;
}

TEST(MCPServer, MessagesWithoutAnswer) {
  int described = 0;
  MCPHandlers handlers = stubHandlers();
  handlers.checkPhoto = [&](const std::filesystem::path&) {
    ++described;
    return json::Value::object();
  };
  MCPServer server(handlers, "1.0", 1 << 20);
  // Nothing is owed for blank lines, for messages that are themselves answers, or for calls
  // without an id, whatever their method. A batch made only of such calls gives no line at all,
  // not an empty array.
  for (
      const char* line :
      {"", "  \t\r ", R"({"id":5,"result":{}})", R"({"id":5,"error":{}})",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"check_photos","arguments":{"paths":["/"]}}})",
       R"([{"method":"ping"},{"method":"notifications/initialized"}])"}) {
    EXPECT_EQ(server.handle(line), std::nullopt) << line;
  }
  EXPECT_EQ(described, 0);
  // Only the member with an id is answered, and the answer stays an array because the input was
  // one.
  EXPECT_EQ(server.handle(R"([{"id":1,"method":"ping"},{"method":"ping"}])"),
            R"([{"id":1,"jsonrpc":"2.0","result":{}}])");
  EXPECT_EQ(server.handle(R"({"id":"x","method":"ping"})"), R"({"id":"x","jsonrpc":"2.0","result":{}})");
}

TEST(MCPServer, FramingAtTheLimit) {
  MCPServer server(stubHandlers(), "1.0", 64);
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                           "\n";
  const std::string tooLong =
      error("null", -32600,
            "Invalid request: the line is longer than 64 bytes. Send fewer photos per call.") +
      "\n";
  // The ping is 24 bytes long, so 40 blanks fill the line to exactly 64. The line feed is not
  // counted: this line passes, and the same line with one more blank, 65 bytes, is refused without
  // harming the line after it.
  const std::string exact = ping + std::string(64 - ping.size(), ' ');
  EXPECT_EQ(server.respond(exact + "\n"), std::vector<std::string>{pong});
  EXPECT_EQ(server.respond(exact + " \n" + ping + "\n"), (std::vector<std::string>{tooLong, pong}));
  // CR LF, blank lines, and a last line without a line feed.
  EXPECT_EQ(server.respond(ping + "\r\n\n \r\n" + ping), (std::vector<std::string>{pong, pong}));

  // An over-long line is refused as soon as the limit is passed, before its end has arrived; the rest
  // of it is dropped, whatever the chunks.
  std::vector<std::string> chunks = {std::string(40, 'x'), std::string(25, 'x'), "ignored",
                                     "\n" + ping + "\n"};
  std::vector<std::string> written;
  std::vector<std::size_t> writtenAfterChunk;
  std::size_t next = 0;
  server.serve(
      [&]() -> std::optional<std::string> {
        // Runs at the start of each read, so every entry tells how many answers were out once the
        // previous chunk had been handled.
        writtenAfterChunk.push_back(written.size());
        if (next == chunks.size()) return std::nullopt;
        return chunks[next++];
      },
      [&](std::string_view bytes) {
        written.emplace_back(bytes);
        return true;
      });
  EXPECT_EQ(written, (std::vector<std::string>{tooLong, pong}));
  // The first two chunks hold 40 + 25 = 65 bytes, one over the limit, so the refusal is already
  // there at the third read. "ignored" adds nothing, and the line feed in the last chunk ends the
  // dropped line, so the ping after it gets the second answer.
  EXPECT_EQ(writtenAfterChunk, (std::vector<std::size_t>{0, 0, 1, 1, 2}));
}

TEST(MCPServer, InitializeAndCatalogue) {
  MCPServer server(stubHandlers(), "3.1.4", 1 << 20);
  const auto initialize = [&](const std::string& version) {
    return json::parse(*server.handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":")" +
                                      version + R"("}})"))["result"];
  };
  const json::Value result = initialize("2024-11-05");
  EXPECT_EQ(result["protocolVersion"], "2024-11-05");
  // The four members are checked one by one around this line; the size makes sure that no fifth
  // one slips in.
  EXPECT_EQ(result.size(), 4u);
  EXPECT_EQ(result["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_EQ(result["serverInfo"], json::parse(R"({"name":"tavimond","title":"Tavimond","version":"3.1.4"})"));
  // rfind with position 0 can match only at the very start, which makes this a check for a prefix.
  EXPECT_EQ(
      result["instructions"].get<std::string>().rfind("Stock-photo metadata for photos on this computer", 0),
      0u);
  // A version the server does not know is no error, whether it is later or earlier than the known
  // ones. The server offers 2025-03-26 in its place.
  EXPECT_EQ(initialize("2099-01-01")["protocolVersion"], "2025-03-26");
  EXPECT_EQ(initialize("2024-10-07")["protocolVersion"], "2025-03-26");

  // The whole catalogue is compared with a stored copy, so a change to a tool's text or schema has
  // to be made in tool_catalogue.json as well.
  const json::Value golden = json::parse(
      testing::readText(std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/mcp/tool_catalogue.json"));
  const json::Value listed = json::parse(*server.handle(R"({"id":1,"method":"tools/list"})"))["result"];
  EXPECT_EQ(listed, json::Value({{"tools", golden}}));
  // The index ties this check to the order of the tools in the catalogue.
  EXPECT_EQ(json::write(MCPServer::tools()[3]["annotations"]),
            R"({"openWorldHint":false,"readOnlyHint":true})");
}

TEST(MCPServer, ToolResultsAndProgress) {
  TempDir dir;
  testing::writeText(dir / "a.jpg", "x");
  testing::writeText(dir / "\xff.jpg", "x");
  // A request must be valid UTF-8, so it cannot name the \xff file directly. The link has a clean
  // name and resolves to that file, which is how the bad bytes reach the handler and come back in
  // its result.
  std::filesystem::create_symlink(dir / "\xff.jpg", dir / "b.jpg");
  MCPServer server(stubHandlers(), "1.0", 1 << 20);
  const std::string a = (dir / "a.jpg").string();
  const std::string b = (dir / "b.jpg").string();

  // A handler's text that is not UTF-8 still gives exactly one answer, with U+FFFD in its place.
  const std::vector<std::string> out = server.respond(
      R"({"id":1,"method":"tools/call","params":{"name":"check_photos","arguments":{"paths":[")" + b +
      R"("]}}})"
      "\n");
  ASSERT_EQ(out.size(), 1u);
  const json::Value answer = json::parse(out[0]);
  // A successful call leaves isError out altogether.
  EXPECT_FALSE(answer["result"].contains("isError"));
  ASSERT_EQ(answer["result"]["content"].size(), 1u);
  EXPECT_EQ(answer["result"]["content"][0]["type"], "text");
  // The tool's result travels as JSON text inside the JSON answer, so it has to be parsed a second
  // time.
  const json::Value checked = json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  // The path is the one the caller sent, not the "replaced" of the stub and not the target of the
  // link.
  EXPECT_EQ(checked["results"][0]["path"], b);
  EXPECT_EQ(checked["results"][0]["file"], (dir / "\xef\xbf\xbd.jpg").string());

  // Progress: one notification per photo before the answer, the token as received; none without one.
  for (const std::string& token : {std::string("7"), std::string("\"abc\""), std::string("true")}) {
    const std::vector<std::string> lines = server.respond(
        R"({"id":9,"method":"tools/call","params":{"_meta":{"progressToken":)" + token +
        R"(},"name":"describe_photos","arguments":{"model":"SMALL","paths":[")" + a + R"(",")" + b +
        R"("]}}})"
        "\n");
    // A token that is neither a string nor a number is ignored: the call still runs and gives its
    // one answer, but no progress.
    if (token == "true") {
      ASSERT_EQ(lines.size(), 1u);
      continue;
    }
    ASSERT_EQ(lines.size(), 3u) << token;
    // The message counts from 1 while the progress member counts from 0, so progress 0 reads
    // "photo 1 of 2".
    EXPECT_EQ(
        lines[0],
        R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Describing photo 1 of 2","progress":0,"progressToken":)" +
            token +
            R"(,"total":2}})"
            "\n");
    EXPECT_NE(lines[1].find(R"("progress":1)"), std::string::npos);
    const json::Value described =
        json::parse(json::parse(lines[2])["result"]["content"][0]["text"].get<std::string>());
    // The request said "SMALL"; the handler is given the lower-case form.
    EXPECT_EQ(described["model"], "small");
    // The stub returned the resolved file here, and the server put the caller's path back by
    // position in the list.
    EXPECT_EQ(described["results"][1]["path"], b);
  }
}

TEST(MCPServer, DescribeErrorsAndShortResults) {
  TempDir dir;
  testing::writeText(dir / "a.jpg", "x");
  MCPHandlers handlers;
  json::Value reply;
  // The lambda reads reply through a reference, so assigning a new reply changes what the next
  // call returns without building another server.
  handlers.describe = [&](const auto&, const auto&, const auto&) { return reply; };
  MCPServer server(handlers, "1.0", 1 << 20);
  // The same file twice counts as one accepted photo, which matters for the number of results at
  // the end of this test.
  const json::Value arguments = {{"paths", {(dir / "a.jpg").string(), (dir / "a.jpg").string()}}};
  // A reply with an error member turns the call into a refusal, even though the handler returned
  // normally.
  reply = {
      {"model", "m"}, {"results", json::Value::array()}, {"error", "The x model is not downloaded yet."}};
  try {
    server.describePhotos(arguments, std::nullopt, {});
    ADD_FAILURE() << "not refused";
  } catch (const MCPServer::Refused& refused) {
    // The refusal carries the whole reply, so the model and the empty results reach the caller
    // along with the error.
    EXPECT_EQ(json::parse(refused.text()), reply);
  }
  // With two results for one photo, positions no longer tell which photo a result belongs to, so
  // the server leaves the handler's paths alone.
  reply = {{"results", {{{"path", "kept"}}, {{"path", "kept"}}}}};
  EXPECT_EQ(server.describePhotos(arguments, std::nullopt, {}), reply);  // one photo accepted, two results
}

TEST(MCPServer, AFailingHandlerShapesOnlyItsAnswer) {
  TempDir dir;
  testing::writeText(dir / "a.jpg", "x");
  MCPHandlers handlers;
  // An exception from a handler becomes a tool result marked isError, with the exception's message
  // after a fixed prefix. It is not a protocol error, so the request still gets an ordinary answer
  // under its id.
  handlers.checkPhoto = [](const std::filesystem::path&) -> json::Value {
    throw Error(ErrorKind::internal, "The checks broke.");
  };
  MCPServer server(handlers, "1.0", 1 << 20);
  const json::Value answer = json::parse(*server.handle(
      R"({"id":1,"method":"tools/call","params":{"name":"check_photos","arguments":{"paths":[")" +
      (dir / "a.jpg").string() + R"("]}}})"));
  EXPECT_EQ(
      answer["result"],
      json::parse(
          R"({"content":[{"type":"text","text":"The tool failed: The checks broke."}],"isError":true})"));
}

TEST(MCPServer, DeepNestingIsNeverWalked) {
  MCPServer server(stubHandlers(), "1.0", 8 << 20);
  // The line is 4,000,000 bytes long and so stays under the limit of 8,388,608; it has to get past
  // framing to test the parser. Code that recursed once per level would need two million stack
  // frames here.
  const std::size_t depth = 2'000'000;
  const std::string line = std::string(depth, '[') + std::string(depth, ']');
  // The outermost array is taken as a batch with one member. That member is an array and not an
  // object, which gives one error inside a one-element batch answer.
  EXPECT_EQ(server.handle(line),
            "[" + error("null", -32600, "Invalid request: a message must be a JSON object.") + "]");
  // Here the nesting sits inside a valid params object, which ping does not look into, so the
  // request succeeds.
  const std::string nested = R"({"id":1,"method":"ping","params":{"deep":)" + line + "}}";
  EXPECT_EQ(server.handle(nested), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// A describe handler that holds its one photo until the test lets it finish.
struct HeldDescribe {
  explicit HeldDescribe(json::Value answer) : result(std::move(answer)) { testing::writeText(photo(), "x"); }
  std::filesystem::path photo() const { return dir / "a.jpg"; }
  // The callback keeps a pointer to this object, so the object must outlive the server. The tests
  // declare it before the server, which destroys it afterwards.
  MCPHandlers handlers() {
    MCPHandlers made;
    made.describe = [this](const auto&, const auto&, const MCPHandlers::Progress& progress) {
      // Progress is reported before started is released, so a test that has waited for started
      // knows that the notification came first.
      progress(0, 1);
      started.release();
      // Bounded, so that a server that waits for this call before reading on fails instead of hanging.
      (void)mayFinish.try_acquire_for(std::chrono::seconds(30));
      return result;
    };
    return made;
  }

  TempDir dir;
  json::Value result;
  // Both semaphores start at 0. The handler releases started and waits for mayFinish, while the
  // test's read callback does the opposite. This fixes the order of events without sleeping.
  std::binary_semaphore started{0};
  std::binary_semaphore mayFinish{0};
};

// The describe call runs while the server reads on; a cancellation that arrives during the last
// photo still leaves the call without an answer, and the server waits for the run at the end of input.
TEST(MCPServer, ACancelledDescribeGetsNoAnswer) {
  HeldDescribe held(json::Value{{"results", {{{"title", "t"}}}}});
  MCPServer server(held.handlers(), "1.0", 1 << 20);
  // The second chunk first cancels id 2, which is not running at that point. That must not affect
  // the ping that uses id 2 two lines later, nor the describe call, which only the next
  // cancellation names.
  const std::vector<std::string> lines{
      R"({"id":1,"method":"tools/call","params":{"_meta":{"progressToken":5},"name":"describe_photos",)"
      R"("arguments":{"paths":[")" +
          held.photo().string() + R"("]}}})" + "\n",
      R"({"method":"notifications/cancelled","params":{"requestId":2}})"
      "\n"
      R"({"method":"notifications/cancelled","params":{"requestId":1}})"
      "\n"
      R"({"id":2,"method":"ping"})"
      "\n"};
  std::size_t next = 0;
  std::vector<std::string> written;
  server.serve(
      [&]() -> std::optional<std::string> {
        if (next == 1) held.started.acquire();  // the photo is being described
        // The third read happens after the server has handled the cancellation in the second
        // chunk. Only now may the handler finish, so its result arrives for a call that is already
        // cancelled.
        if (next == 2) held.mayFinish.release();
        if (next >= lines.size()) return std::nullopt;
        return lines[next++];
      },
      [&](std::string_view message) {
        written.emplace_back(message);
        return true;
      });
  // The two messages are the progress notification and the answer to the ping. A third would be
  // the answer that the cancelled call must not get.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("notifications/progress"), std::string::npos);
  EXPECT_EQ(written[1], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A describe call inside a batch runs beside as a lone one does: a line after the batch is answered
// while it runs, a second describe in the batch is refused, and the batch's one answer goes out when
// the call ends, in the batch's order, without the describe's answer when it was cancelled.
struct BatchScript {
  bool cancel = false;
  std::vector<std::string> expected;
};
// GoogleTest finds this function by the type of its argument and uses it to name the script in
// failure messages, where it would otherwise dump raw bytes.
void PrintTo(const BatchScript& script, std::ostream* out) {
  *out << (script.cancel ? "cancelled" : "finished");
}

class DescribeInABatch : public ::testing::TestWithParam<BatchScript> {};

TEST_P(DescribeInABatch, RunsBesideTheReadingOfLines) {
  HeldDescribe held(json::Value{{"title", "t"}});
  MCPServer server(held.handlers(), "1.0", 1 << 20);
  const std::string describe = R"({"method":"tools/call","params":{"_meta":{"progressToken":5},)"
                               R"("name":"describe_photos","arguments":{"paths":[")" +
                               held.photo().string() + R"("]}}})";
  // The describe text has no id. substr(1) drops its opening brace so that each use can put its
  // own {"id":N, in front. The batch is then describe, ping, describe with ids 1, 2 and 3, and the
  // ping with id 4 comes on a line of its own.
  std::vector<std::string> lines{R"([{"id":1,)" + describe.substr(1) + R"(,{"id":2,"method":"ping"},)" +
                                     R"({"id":3,)" + describe.substr(1) + "]",
                                 R"({"id":4,"method":"ping"})"};
  if (GetParam().cancel)
    lines.emplace_back(R"({"method":"notifications/cancelled","params":{"requestId":1}})");
  std::size_t next = 0;
  std::vector<std::string> written;
  server.serve(
      [&]() -> std::optional<std::string> {
        if (next == 1) held.started.acquire();  // the batch has been read, its photo is being described
        // This is the read that reports the end of input. By then every line has been handled,
        // including the cancellation if there is one, so the answer to id 4 is out before the
        // batch's answer can be.
        if (next == lines.size()) held.mayFinish.release();
        if (next >= lines.size()) return std::nullopt;
        return lines[next++] + "\n";
      },
      [&](std::string_view message) {
        written.emplace_back(message);
        return true;
      });
  EXPECT_EQ(written, GetParam().expected);
}

// Expected once per run: only the first describe reaches the handler, and the refused second one
// reports no progress.
const std::string kProgress =
    R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Describing photo 1 of 1",)"
    R"("progress":0,"progressToken":5,"total":1}})"
    "\n";
// The refusal of the second describe is a tool result with isError, not a protocol error. It has
// no line feed because it is placed inside the batch's array.
const std::string kBusy =
    R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"describe_photos is already describing photos )"
    R"(for another call, and one runs at a time. Nothing was done. Wait for the other call's answer, then )"
    R"(call again.","type":"text"}],"isError":true}})";
// Both scripts expect the same order: progress, the answer to id 4, then the batch. When finished,
// the batch holds ids 1, 2 and 3; when cancelled, it holds 2 and 3, and the refused call keeps its
// answer either way.
INSTANTIATE_TEST_SUITE_P(
    MCPServer, DescribeInABatch,
    ::testing::Values(
        BatchScript{false,
                    {kProgress, "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}\n",
                     R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"title\" : \"t\"\n}",)"
                     R"("type":"text"}]}},{"id":2,"jsonrpc":"2.0","result":{}},)" +
                         kBusy + "]\n"}},
        BatchScript{true,
                    {kProgress, "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}\n",
                     R"([{"id":2,"jsonrpc":"2.0","result":{}},)" + kBusy + "]\n"}}),
    [](const ::testing::TestParamInfo<BatchScript>& run) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they have to
      // differ from each other.
      return run.param.cancel ? "Cancelled" : "Finished";
    });

// --- Real pipes ------------------------------------------------------------------------------------

struct Pipe {
  // Owns both ends of a pipe; -1 marks an end that is closed. The close functions store -1 as they
  // close, so the destructor does not close a number that the system may have given to another
  // file by then.
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void closeWrite() { ::close(std::exchange(write, -1)); }
  void closeRead() { ::close(std::exchange(read, -1)); }
};

// A pipe may take only part of the bytes in one write, so the loop drops what was taken and goes
// on with the rest. A failed assertion leaves this function only, and the calling test carries on.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one byte at a time so that nothing after the line feed is taken from the next call. The
// line feed is left out. At the end of input it returns what it has, so an empty string can mean
// either a blank line or the end.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// The server thread ignores SIGPIPE, as the program does, without changing the test process.
std::thread serverThread(MCPServer& server, int in, int out) {
  // The thread holds a reference to the server, so it must be joined before the server goes out of
  // scope.
  return std::thread([&server, in, out] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // With SIGPIPE blocked in this thread, writing to a pipe that has no reader returns an error
    // and does not end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    server.run(in, out);
  });
}

TEST(MCPServerPipes, ChunkedLinesAndTheEndOfInput) {
  Pipe in;
  Pipe out;
  MCPServer server(stubHandlers(), "1.0", 8 * 1024 * 1024);
  std::thread thread = serverThread(server, in.read, out.write);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  writeAll(in.write, ping.substr(0, 10));
  // Finishes the first ping and, in the same write, begins the next line. The server has to keep
  // those five bytes until more arrive.
  writeAll(in.write, ping.substr(10) + "\n" + ping.substr(0, 5));
  EXPECT_EQ(readLine(out.read), R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // 8 MiB + 1 bytes in many chunks: refused as soon as the limit is passed, the rest dropped.
  writeAll(in.write, ping.substr(5));
  const std::string chunk(64 * 1024, ' ');
  // The 40 bytes of the ping are already part of this line, so counting starts there. The loop
  // sends 128 chunks of 65,536 bytes, which brings the line to 8,388,648 bytes, 40 over the limit,
  // and no line feed has been sent yet.
  for (std::size_t sent = ping.size(); sent <= 8 * 1024 * 1024; sent += chunk.size())
    writeAll(in.write, chunk);
  EXPECT_EQ(readLine(out.read),
            error("null", -32600,
                  "Invalid request: the line is longer than 8388608 bytes. Send fewer photos per call."));
  // The line feed ends the refused line, and the extra blanks before it must not cause a second
  // refusal.
  writeAll(in.write, chunk + "\n" + ping);  // a last line without a line feed
  // Closing the pipe is what completes the last ping and lets the server thread end, so it has to
  // come before the read and the join.
  in.closeWrite();
  EXPECT_EQ(readLine(out.read), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  thread.join();
  // The test itself still holds the writing end. Unless it is closed, the next read would wait
  // forever and not see the end of the output.
  out.closeWrite();
  EXPECT_EQ(readLine(out.read), "");
}

TEST(MCPServerPipes, AReaderThatClosesEarlyStopsTheServer) {
  Pipe in;
  Pipe out;
  MCPServer server(stubHandlers(), "1.0", 1024);
  std::thread thread = serverThread(server, in.read, out.write);
  // Closed before the ping is sent. With a reader still there, the pipe's buffer would take the
  // answer and the write would succeed.
  out.closeRead();
  writeAll(in.write, "{\"id\":1,\"method\":\"ping\"}\n");
  thread.join();  // returns on the failed write, with the input still open
  SUCCEED();
}

}  // namespace
}  // namespace tavimond
