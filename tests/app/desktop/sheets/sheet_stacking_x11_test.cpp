// A sheet above its window under a real window manager: the model setup sheet that the main window's
// first show opens (no model yet, photos in the batch) is stacked above the window and has the focus.
// Runs only on the xcb platform (a CTest entry under a virtual X server with openbox).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <algorithm>
#include <sstream>

#include "app/desktop/sheets/model_setup_view.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/window_fixture.hpp"
#include "support/photo_fixtures.hpp"

namespace tavimond::desktop::test {
namespace {

// The client windows in the window manager's stacking order, bottom first.
std::vector<unsigned long> stacking() {
  std::istringstream text(testing::runCommand("xprop -root _NET_CLIENT_LIST_STACKING"));
  std::vector<unsigned long> ids;
  for (std::string word; text >> word;) {
    if (!word.starts_with("0x")) continue;
    ids.push_back(std::stoul(word, nullptr, 16));
  }
  return ids;
}

class SheetUnderOpenbox : public WindowTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
  }
};

TEST_F(SheetUnderOpenbox, TheSheetOfTheFirstShowIsAboveItsWindow) {
  auto& w = open(modelWith(records({Status::new_})), /*installed=*/false);
  QDialog* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    sheet = w.sheets()->sheet();
    return sheet && sheet->isVisible() && QTest::qWaitForWindowExposed(sheet, 50);
  }));
  ASSERT_NE(dynamic_cast<ModelSetupView*>(sheet), nullptr);
  EXPECT_EQ(sheet->windowHandle()->transientParent(), w.windowHandle());
  const auto main = static_cast<unsigned long>(w.winId());
  const auto dialog = static_cast<unsigned long>(sheet->winId());
  std::vector<unsigned long> order;
  // The window manager restacks after it maps both: asked until it lists them.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    order = stacking();
    return std::count(order.begin(), order.end(), main) && std::count(order.begin(), order.end(), dialog);
  }));
  const auto position = [&](unsigned long id) {
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  EXPECT_GT(position(dialog), position(main)) << "the sheet is stacked below its window";
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }))
      << "the sheet does not have the focus";
}

}  // namespace
}  // namespace tavimond::desktop::test
