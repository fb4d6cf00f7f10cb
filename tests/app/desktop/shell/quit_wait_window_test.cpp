// The small window a quit shows while a save writes the photo files: it follows the save file by file
// and stays until the program ends.
#include "app/desktop/shell/quit_wait_window.hpp"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTest>

#include "app/desktop/window_fixture.hpp"

namespace tavimond::desktop::test {
namespace {

using app::test::ManualPool;

class QuitWaitWindowTest : public WindowTest {};

TEST_F(QuitWaitWindowTest, FollowsTheSaveFileByFileAndCannotBeClosed) {
  ManualPool pool;  // the writes wait here until the test runs them
  BatchFile(records({Status::described, Status::edited, Status::described})).save(folders.batch());
  auto made = make(&pool);
  while (pool.runNext()) loop.runPosted();  // the start's sweep of stale files
  made->setSaveModeRaw("inPlace");
  open(std::move(made));
  model->saveSelectedOrAll();

  QuitWaitWindow wait(*modelQt, window.get());
  wait.show();
  QApplication::processEvents();
  EXPECT_EQ(wait.text(), "Saving 1 of 3…");
  EXPECT_EQ(wait.bar()->value(), 0);
  EXPECT_EQ(wait.bar()->maximum(), 3);
  EXPECT_EQ(wait.windowModality(), Qt::ApplicationModal);
  shot("quit-wait", &wait);

  ASSERT_TRUE(pool.runNext());
  loop.runPosted();
  EXPECT_EQ(wait.text(), "Saving 2 of 3…");
  EXPECT_EQ(wait.bar()->value(), 1);
  // Neither closing nor Escape ends it: the program ends when the save has.
  wait.close();
  QTest::keyClick(&wait, Qt::Key_Escape);
  EXPECT_TRUE(wait.isVisible());

  while (pool.runNext()) loop.runPosted();
  EXPECT_FALSE(model->savingPhotos());
  EXPECT_EQ(wait.text(), "Saving 3 of 3…");
}

}  // namespace
}  // namespace tavimond::desktop::test
