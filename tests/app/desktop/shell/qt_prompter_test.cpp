// The application model's questions and panels as Qt shows them: what Escape and closing the question's
// window answer, and the titles the panels carry.
#include "app/desktop/shell/qt_prompter.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/desktop/screenshots.hpp"
#include "app/model/app_model.hpp"
#include "app/model/app_model_fixture.hpp"

namespace tavimond::desktop::test {
namespace {

using Status = PhotoRecord::Status;

// Runs `act` on the question once it shows; a question still open after it is answered by its last
// button, so that a key that does nothing does not hang the test.
void whenShown(const std::function<void(QMessageBox*)>& act, bool* stillOpen = nullptr) {
  QTimer::singleShot(0, [act, stillOpen] {
    QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    act(box);
    QApplication::processEvents();
    const bool open = box && box->isVisible();
    if (stillOpen) *stillOpen = open;
    if (open) box->buttons().last()->click();
  });
}

// The model's three questions: before saving, before uploading unsaved words, before clearing them.
class QtPrompterQuestions : public app::test::AppModelTest {
 protected:
  std::vector<app::Alert> modelQuestions() {
    auto records = std::vector<PhotoRecord>{app::test::storedRecord(picture("IMG_1.jpg"), Status::edited),
                                            app::test::storedRecord(picture("IMG_2.jpg"), Status::described)};
    records[0].title = "Harbour at dawn";
    auto model = modelWith(records);
    prompter.reply = {};  // dismissed: nothing happens
    model->setSaveModeRaw("ask");
    model->saveSelectedOrAll();
    model->requestUpload();
    model->requestClearBatch();
    EXPECT_EQ(model->photos().size(), 2u);
    return prompter.alerts;
  }
};

TEST_F(QtPrompterQuestions, EscapeAndClosingTheWindowAnswerCancel) {
  const auto questions = modelQuestions();
  ASSERT_EQ(questions.size(), 3u);
  const char* const names[] = {"question_save", "question_upload_unsaved", "question_clear_batch"};
  QtPrompter qt;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const app::Alert& alert = questions[i];
    ASSERT_TRUE(alert.cancel) << alert.message;
    EXPECT_EQ(alert.buttons.at(*alert.cancel), "Cancel");
    const std::vector<std::pair<const char*, std::function<void(QMessageBox*)>>> ways{
        {"Escape",
         [name = names[i]](QMessageBox* box) {
           saveScreenshot(*box, name);
           QTest::keyClick(box, Qt::Key_Escape);
         }},
        // The close button and Alt+F4 ask the window to close, as this does.
        {"close", [](QMessageBox* box) { box->close(); }},
    };
    for (const auto& [way, act] : ways) {
      bool stillOpen = false;
      whenShown(act, &stillOpen);
      EXPECT_EQ(qt.ask(alert).button, alert.cancel) << alert.message << ": " << way;
      EXPECT_FALSE(stillOpen) << alert.message << ": " << way;
    }
  }
  // Return takes the first button, the default.
  whenShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
  EXPECT_EQ(qt.ask(questions[1]).button, 0u);

  // A question without a cancel button stays until a button answers.
  app::Alert firm = questions[1];
  firm.cancel.reset();
  bool stillOpen = false;
  whenShown([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, &stillOpen);
  EXPECT_EQ(qt.ask(firm).button, 2u);
  EXPECT_TRUE(stillOpen);
}

TEST(QtPrompter, PanelsCarryTheirOwnTitles) {
  QtPrompter prompter;
  const auto make = [](std::string message, bool files, bool multiple) {
    app::OpenPanel made;
    made.message = std::move(message);
    made.files = files;
    made.folders = !files;
    made.multiple = multiple;
    return made;
  };
  const std::vector<std::pair<app::OpenPanel, QString>> panels{
      {make("Choose a folder for the copies.", false, false), "Choose a folder for the copies."},
      {make("", false, false), "Choose a Folder"},
      {make("", true, true), "Choose Files"},
  };
  for (const auto& [panel, title] : panels) {
    QString shown;
    QTimer::singleShot(0, [&shown] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = dialog->windowTitle();
      dialog->reject();
    });
    EXPECT_TRUE(prompter.open(panel).empty());
    EXPECT_EQ(shown, title);
  }
}

}  // namespace
}  // namespace tavimond::desktop::test
