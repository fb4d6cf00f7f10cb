/*
 * Builds a small model folder with ordinary files, links and a named pipe, and checks which of
 * them readModelFile returns and which it refuses. A missing file gives nullopt, while a refused
 * one throws a ModelFileError with a kind and a readable sentence. A separate test covers the
 * nesting check for JSON text.
 */
#include "vlm/weights/model_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tavimond::vlm {
namespace {

using testing::TempDir;

TEST(ModelFile, ReadsOnlyRegularFilesInsideTheFolder) {
  TempDir root;
  const auto folder = root / "model";
  std::filesystem::create_directories(folder / "sub");
  testing::writeText(folder / "config.json", "{}");
  testing::writeText(folder / "sub/part.json", "[1]");
  testing::writeText(root / "secret.txt", "outside");
  // A relative link target is resolved from the folder that holds the link, so this one points to
  // model/config.json, while ../secret.txt below climbs out of the folder.
  std::filesystem::create_symlink("config.json", folder / "alias.json");         // stays inside: fine
  std::filesystem::create_symlink(root / "secret.txt", folder / "escape.json");  // leads out
  std::filesystem::create_symlink("../secret.txt", folder / "relative.json");    // leads out
  std::filesystem::create_directory_symlink(root.path(), folder / "up");         // a folder out
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);

  EXPECT_EQ(readModelFile(folder, "config.json", 100), "{}");
  EXPECT_EQ(readModelFile(folder, "sub/part.json", 100), "[1]");
  EXPECT_EQ(readModelFile(folder, "alias.json", 100), "{}");
  EXPECT_EQ(readModelFile(folder, "missing.json", 100), std::nullopt);

  struct Case {
    const char* name;
    std::size_t maxBytes;
    ErrorKind kind;
    const char* sentence;  // part of what()
  };
  // Paths can leave the folder through a link, through "..", or through a linked folder in the
  // middle. The last case asks for the two bytes of "{}" with a limit of one.
  const Case cases[] = {
      {"escape.json", 100, ErrorKind::invalidInput, "leads outside the model folder"},
      {"relative.json", 100, ErrorKind::invalidInput, "leads outside the model folder"},
      {"../secret.txt", 100, ErrorKind::invalidInput, "leads outside the model folder"},
      {"up/secret.txt", 100, ErrorKind::invalidInput, "leads outside the model folder"},
      {"fifo.json", 100, ErrorKind::invalidInput, "is not a regular file"},
      {"sub", 100, ErrorKind::invalidInput, "is not a regular file"},
      {"config.json", 1, ErrorKind::tooLarge, "is larger than 1 bytes"},
  };
  for (const Case& c : cases) {
    try {
      (void)readModelFile(folder, c.name, c.maxBytes);
      ADD_FAILURE() << c.name << ": read";
    } catch (const ModelFileError& error) {
      EXPECT_EQ(error.errorKind(), c.kind) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.sentence), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

TEST(ModelFile, MeasuresJsonNestingOutsideStrings) {
  // The object is level 1, its array level 2, and the inner array and object level 3, so a limit
  // of 3 fits and 2 does not.
  EXPECT_TRUE(jsonNestingWithin(R"({"a": [[1], {"b": 2}]})", 3));
  EXPECT_FALSE(jsonNestingWithin(R"({"a": [[1], {"b": 2}]})", 2));
  // Brackets within strings do not count. The escaped quote must not end the first string, and the
  // escaped backslash must not swallow the quote that ends the second; what remains is {} inside
  // the array, depth 2.
  EXPECT_TRUE(jsonNestingWithin(R"(["[[[[\"[[[", "\\", {}])", 2));
  EXPECT_FALSE(jsonNestingWithin(std::string(100000, '['), 64));
}

}  // namespace
}  // namespace tavimond::vlm
