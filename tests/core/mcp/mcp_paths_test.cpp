// Path checks and argument readers of the assistant server's tools, on a real folder.
#include "core/mcp/mcp_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/fs/file_access.hpp"
#include "core/mcp/mcp_server.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// Shared by the two table rows whose resolved file is a text file. It starts without a path,
// because a problem keeps the path apart in its display member.
constexpr const char* kUnsupported =
    "is not a supported photo type. Tavimond reads heic, heif, jpeg, jpg, png, tif, tiff.";

// Builds a fresh set of files for each test, one for each way a path can turn out. HOME has to be
// set and writable, because home.jpg goes there and not into the temporary folder.
class MCPPathsTest : public ::testing::Test {
 protected:
  MCPPathsTest() {
    testing::writeText(dir / "a.jpg", "x");
    testing::writeText(dir / "b.JPG", "x");
    testing::writeText(dir / "notes.txt", "x");
    std::filesystem::create_directory(dir / "folder.jpg");
    std::filesystem::create_symlink(dir / "a.jpg", dir / "link.jpg");
    // This link has no extension but leads to a photo, while text.jpg below looks like a photo and
    // leads to a text file. Together they show that the type is judged on the resolved file, not
    // on the name given.
    std::filesystem::create_symlink(dir / "a.jpg", dir / "noextension");
    std::filesystem::create_symlink(dir / "notes.txt", dir / "text.jpg");
    std::filesystem::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    // Each of these two links points at the other, so resolving either one fails even though both
    // exist.
    std::filesystem::create_symlink(dir / "loop2.jpg", dir / "loop1.jpg");
    std::filesystem::create_symlink(dir / "loop1.jpg", dir / "loop2.jpg");
    ::mkfifo((dir / "fifo.jpg").c_str(), 0644);
    testing::writeText(std::filesystem::path(std::getenv("HOME")) / "home.jpg", "x");
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  TempDir dir;
};

TEST_F(MCPPathsTest, PathTable) {
  const std::string home = std::getenv("HOME");
  struct Case {
    std::string path;
    // The path as messages show it: blanks trimmed and ~/ expanded, but links not followed.
    std::string display;
    std::string result;  // the reason, or the resolved file
  };
  // Some rows need care. Input made only of blanks is displayed untrimmed, while " a.jpg" loses
  // its blank. The folder x does not exist, so "/./x/../a.jpg" has to be cleaned up as text and
  // not by walking the disk. The row with a NUL passes the length 8, without which the string
  // would stop after "/a". A home shortcut counts only as "~/", so "~root/a.jpg" is refused as not
  // absolute.
  const std::vector<Case> cases = {
      {at("a.jpg"), at("a.jpg"), at("a.jpg")},
      {at("b.JPG"), at("b.JPG"), at("b.JPG")},
      {" \t~/home.jpg ", home + "/home.jpg", home + "/home.jpg"},
      {dir.path().string() + "/./x/../a.jpg", at("a.jpg"), at("a.jpg")},
      {at("link.jpg"), at("link.jpg"), at("a.jpg")},
      {at("noextension"), at("noextension"), at("a.jpg")},
      {"", "", "is empty."},
      {"  ", "  ", "is empty."},
      {std::string("/a\0b.jpg", 8), std::string("/a\0b.jpg", 8), "contains an invalid character."},
      {" a.jpg", "a.jpg", "is not an absolute path. Give the full path, starting with / or ~/."},
      {"~root/a.jpg", "~root/a.jpg", "is not an absolute path. Give the full path, starting with / or ~/."},
      {at("gone.jpg"), at("gone.jpg"), "does not exist."},
      {at("dangling.jpg"), at("dangling.jpg"), "is a link to a file that does not exist."},
      {at("loop1.jpg"), at("loop1.jpg"), "is a link to a file that does not exist."},
      {at("folder.jpg"), at("folder.jpg"), "is a folder, not a photo."},
      {at("fifo.jpg"), at("fifo.jpg"), "is not an ordinary file."},
      {at("notes.txt"), at("notes.txt"), kUnsupported},
      {at("text.jpg"), at("text.jpg"), kUnsupported},
  };
  for (const Case& c : cases) {
    const MCPPaths::Problem p = MCPPaths::problem(c.path);
    EXPECT_EQ(p.display, c.display) << c.path;
    // Reading the reason is valid only when there is no url; the next check holds the rule that
    // exactly one of the two is set.
    EXPECT_EQ(p.url ? p.url->string() : *p.reason, c.result) << c.path;
    EXPECT_NE(p.url.has_value(), p.reason.has_value());
  }
}

TEST_F(MCPPathsTest, PhotosCountsOneFileOnceAndListsEveryProblem) {
  // Three of the four inputs resolve to a.jpg and become one entry. It keeps the name given first,
  // so link.jpg is the path shown and a.jpg the file behind it.
  auto ok = MCPPaths::photos({at("link.jpg"), at("a.jpg"), " " + at("a.jpg"), at("b.JPG")}, 500);
  ASSERT_TRUE(std::holds_alternative<std::vector<MCPPhoto>>(ok));
  EXPECT_EQ(std::get<0>(ok),
            (std::vector<MCPPhoto>{{at("link.jpg"), at("a.jpg")}, {at("b.JPG"), at("b.JPG")}}));

  // 18 usable and 12 missing paths make the "12 of 30" below. Repeated problems are counted one by
  // one, unlike repeated photos, and one bad path is enough to refuse the whole call.
  std::vector<std::string> paths(18, at("a.jpg"));
  for (int i = 0; i < 12; ++i) paths.push_back(at("gone.jpg"));
  auto bad = MCPPaths::photos(paths, 500);
  const std::string message = std::get<MCPPathError>(bad).message;
  EXPECT_EQ(message.substr(0, message.find('\n')), "Nothing was done. 12 of 30 paths cannot be used:");
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), "(and 2 more)");
  // Eleven line feeds make twelve lines: the headline, ten problems and the line that counts the
  // remaining two.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 11);

  EXPECT_EQ(
      std::get<MCPPathError>(MCPPaths::photos({"x.jpg"}, 500)).message,
      "Nothing was done. 1 of 1 path cannot be used:\nx.jpg is not an absolute path. Give the full path, "
      "starting with / or ~/.");
  // The limit applies to the paths as given, before repeats are merged: 501 copies of one file are
  // refused, while 500 copies pass and give a single photo.
  EXPECT_EQ(std::get<MCPPathError>(MCPPaths::photos(std::vector<std::string>(501, at("a.jpg")), 500)).message,
            "That is 501 paths; the most one call takes is 500. Split them into smaller calls.");
  EXPECT_EQ(std::get<0>(MCPPaths::photos(std::vector<std::string>(500, at("a.jpg")), 500)).size(), 1u);
}

TEST_F(MCPPathsTest, FoldersAndFreeNames) {
  // The trailing slash has to be gone from the result, because std::filesystem::path treats "x/"
  // and "x" as different. The .jpg in the name does not matter for a folder.
  EXPECT_EQ(std::get<std::filesystem::path>(MCPPaths::folder(at("folder.jpg") + "/")), dir / "folder.jpg");
  // These messages begin with the path, except for the empty one, which has no path to show.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"", "is empty."},
      {"out", "out is not an absolute path. Give the full path, starting with / or ~/."},
      {at("a.jpg"), at("a.jpg") + " is a file, not a folder."},
      {at("new"), at("new") + " does not exist. Tavimond does not create folders here; create it first."},
  };
  for (const auto& [path, message] : refusals)
    EXPECT_EQ(std::get<MCPPathError>(MCPPaths::folder(path)).message, message);
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));

  // A dangling link occupies its name although exists() reports false for it. Handing out that
  // name would let a later write go through the link and create nowhere.csv.
  std::filesystem::create_symlink(dir / "nowhere.csv", dir / "tavimond-adobe.csv");
  EXPECT_EQ(MCPPaths::freeName("tavimond-adobe.csv", dir.path()), dir / "tavimond-adobe-2.csv");
  testing::writeText(dir / "tavimond-adobe-2.csv", "");
  EXPECT_EQ(MCPPaths::freeName("tavimond-adobe.csv", dir.path()), dir / "tavimond-adobe-3.csv");
  EXPECT_EQ(MCPPaths::freeName("fresh.csv", dir.path()), dir / "fresh.csv");
}

// Access rules hold for everyone but root, so they are checked as nobody in a child process.
TEST_F(MCPPathsTest, PermissionsAsAnOrdinaryUser) {
  // Lets other users enter the folder. Otherwise the child could fail on the folder itself and not
  // on the two permissions under test.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  testing::writeText(dir / "private.jpg", "x");
  std::filesystem::permissions(dir / "private.jpg", std::filesystem::perms::none);
  std::filesystem::create_directory(dir / "locked");
  // Mode 0555 leaves the folder readable and searchable, so that the missing write permission is
  // the one thing left to refuse.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms(0555));
  // A failed expectation in the child would be recorded only in its own copy of the test state, so
  // the child reports by exit code. It leaves through _exit, which runs no destructors and so
  // leaves the parent's temporary folder alone.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Exit code 3 tells a failed switch of user from a failed check, which is 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const MCPPaths::Problem p = MCPPaths::problem(at("private.jpg"));
    const auto folder = MCPPaths::folder(at("locked"));
    const bool ok =
        p.reason == "cannot be read: no permission." && std::holds_alternative<MCPPathError>(folder) &&
        std::get<MCPPathError>(folder).message == at("locked") + " cannot be written to: no permission." &&
        !fs::userMayWrite(dir / "a.jpg");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // On failure the raw wait status is printed, which on Linux holds the exit code times 256: 256
  // for a failed check, 768 for a failed switch of user.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(MCPArguments, Readers) {
  const json::Value arguments = json::parse(R"({
    "empty": [], "mixed": ["a", 1], "text": "sky, blue;Sea", "list": ["Sky", "sky"], "number": 3, "none": null,
    "model": "Small", "large": "large"})");
  // Runs one reader and returns the text of its refusal. "(accepted)" stands for a reader that did
  // not throw, so a missing refusal shows up as a plain mismatch. Exceptions of other types pass
  // through and fail the test.
  const auto refusal = [&](auto read) -> std::string {
    try {
      read();
    } catch (const MCPServer::BadParams& error) {
      return error.message();
    }
    return "(accepted)";
  };
  using S = MCPServer;
  EXPECT_EQ(refusal([&] { S::stringList(arguments, "paths"); }), "paths is required.");
  // An explicit null is treated like a missing argument, with the same message.
  EXPECT_EQ(refusal([&] { S::stringList(arguments, "none"); }), "none is required.");
  EXPECT_EQ(refusal([&] { S::stringList(arguments, "empty"); }), "empty must name at least one item.");
  EXPECT_EQ(refusal([&] { S::stringList(arguments, "mixed"); }), "mixed must be an array of strings.");
  // stringList refuses a lone string, where keywordInput below accepts one and splits it.
  EXPECT_EQ(refusal([&] { S::stringList(arguments, "text"); }), "text must be an array of strings.");
  EXPECT_EQ(refusal([&] { S::keywordInput(arguments, "number"); }),
            "number must be an array of strings or one string with commas between keywords.");
  EXPECT_EQ(refusal([&] { S::optionalString(arguments, "number"); }), "number must be a string.");
  EXPECT_EQ(refusal([&] { S::requiredString(arguments, "none"); }), "none is required.");
  EXPECT_EQ(refusal([&] {
              S::oneOf(arguments, "large", {"standard", "small"});
            }),
            "large must be one of standard, small.");
  EXPECT_EQ(refusal([&] {
              S::oneOf(arguments, "number", {"standard", "small"});
            }),
            "number must be a string.");

  // A single string is split at commas and semicolons, trimmed and lower-cased, so "Sea" becomes
  // "sea". An array is taken as it stands, with its capitals and near-duplicates.
  EXPECT_EQ(S::keywordInput(arguments, "text"), (std::vector<std::string>{"sky", "blue", "sea"}));
  EXPECT_EQ(S::keywordInput(arguments, "list"), (std::vector<std::string>{"Sky", "sky"}));
  // An empty array is a given, empty list, whereas null means that no keywords were given. Callers
  // can tell the two apart.
  EXPECT_EQ(S::keywordInput(arguments, "empty"), std::vector<std::string>{});
  EXPECT_EQ(S::keywordInput(arguments, "none"), std::nullopt);
  // The choice ignores case and comes back as "small", the spelling in the list of choices.
  EXPECT_EQ(S::oneOf(arguments, "model", {"standard", "small"}), "small");
  EXPECT_EQ(S::oneOf(arguments, "absent", {"standard", "small"}), std::nullopt);
}

}  // namespace
}  // namespace tavimond
