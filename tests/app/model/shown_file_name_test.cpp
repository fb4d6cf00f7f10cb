// File names in the sentences for the user: one line each, of bounded width, whatever bytes they hold;
// and the alert about files that could not be added, which names them so.
#include "app/model/shown_file_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_model_fixture.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

using namespace test;

TEST(ShownFileName, OneLineOfBoundedWidth) {
  const std::string long219 = std::string(215, 'x') + ".jpg";
  const std::string shortened = std::string(28, 'x') + "\u2026" + std::string(11, 'x') + ".jpg";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"IMG_0001.jpg", "IMG_0001.jpg"},
      {"caf\xE9.jpg", "caf\uFFFD.jpg"},                // Latin-1
      {"two\nlines.jpg", "two\u240Alines.jpg"},        // a line feed: its picture
      {"tab\there\r.jpg", "tab\u2409here\u240D.jpg"},  //
      {"del\x7F.jpg", "del\u2421.jpg"},                //
      {"nel\u0085ls\u2028ps\u2029.jpg", "nel\uFFFDls\uFFFDps\uFFFD.jpg"},
      {long219, shortened},
      {std::string(44, 'y'), std::string(44, 'y')},  // exactly the room: whole
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shownFileName(name), shown) << name;
  EXPECT_EQ(text::characterCount(shownFileName(long219)), kShownNameCharacters);

  // Characters are never cut: the end keeps a letter and its accent, and an emoji whole.
  const std::string accents = std::string(50, 'a') + std::string(20, 'e') + "e\u0301\U0001F3D6.jpg";
  EXPECT_EQ(shownFileName(accents, 19), std::string(12, 'a') + "\u2026" + "e\u0301\U0001F3D6.jpg");
}

TEST_F(AppModelTest, TheUnreadableFilesAlertNamesEachFileOnOneShortLine) {
  const std::string long219 = std::string(215, 'n') + ".jpg";
  const std::vector<std::filesystem::path> files{dir / "photos" / long219, dir / "photos" / "a\nb.jpg"};
  std::filesystem::create_directories(dir / "photos");
  for (const auto& file : files) testing::writeText(file, "not a photo");
  auto model = make();
  addNow(*model, files);
  EXPECT_EQ(model->lastError(), "2 files could not be read as a photo.\n" + std::string(28, 'n') + "\u2026" +
                                    std::string(11, 'n') + ".jpg\na\u240Ab.jpg");
}

}  // namespace
}  // namespace tavimond::app
