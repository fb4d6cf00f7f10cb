// The command keys under X11, where text fields take some of them as editing keys. Runs only on the
// xcb platform (a CTest entry under a virtual X server); the offscreen platform has other key bindings.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "app/desktop/editor/detail_views.hpp"
#include "app/desktop/editor/series_keywords.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/window_fixture.hpp"

namespace tavimond::desktop::test {
namespace {

class KeysUnderX11 : public WindowTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
  }

  // The multi-selection panel's keyword field, focused. The photos are saved, so that Upload asks nothing.
  QLineEdit* focusedField() {
    auto& w = open(modelWith(records({Status::saved, Status::saved, Status::saved})));
    select({0, 1});
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* multi = qobject_cast<MultiSelectionView*>(w.detail());
    EXPECT_NE(multi, nullptr);
    QLineEdit* field = multi->seriesKeywords()->entry();
    field->setFocus();
    QApplication::processEvents();
    return field;
  }
};

TEST_F(KeysUnderX11, CommandKeysWinOverATextField) {
  QLineEdit* field = focusedField();
  ASSERT_TRUE(field->hasFocus());
  field->setText("harbour boats");
  QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
  EXPECT_TRUE(model->showUpload());
  EXPECT_EQ(window->sheets()->shown(), SheetHost::Sheet::upload);
  EXPECT_EQ(field->text(), "harbour boats");
}

TEST_F(KeysUnderX11, EditingKeysStayWithTheTextField) {
  QLineEdit* field = focusedField();
  ASSERT_TRUE(field->hasFocus());
  field->setText("harbour boats");
  field->end(false);
  QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "harbour ");
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClick(field, Qt::Key_Home);
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(field->text(), "arbour ");
  EXPECT_EQ(model->photos().size(), 3u);  // no photo removed

  // In the list, Delete removes the selected photos.
  window->photoList()->setFocus();
  QApplication::processEvents();
  QTest::keyClick(window->photoList(), Qt::Key_Delete);
  EXPECT_EQ(model->photos().size(), 1u);
}

// Ctrl+W closes a sheet, as Escape does: here the upload sheet, opened with its key.
TEST_F(KeysUnderX11, CtrlWClosesASheet) {
  QLineEdit* field = focusedField();
  QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
  QDialog* sheet = window->sheets()->sheet();
  ASSERT_NE(sheet, nullptr);
  sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }));
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_W,
                  Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_FALSE(model->showUpload());
  EXPECT_EQ(window->sheets()->shown(), SheetHost::Sheet::none);
}

}  // namespace
}  // namespace tavimond::desktop::test
