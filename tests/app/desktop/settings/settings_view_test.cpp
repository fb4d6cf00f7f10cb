// The settings window over the application model and the update service: defaults, controls bound to
// the settings file both ways, forgetting the memory and the buyer searches, the model rows, and the
// updates section that shows only with an update backend.
#include "app/desktop/settings/settings_view.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "app/desktop/sheet_fixture.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "core/models/byte_count.hpp"

namespace tavimond::desktop {
namespace {

using app::AppModel;
using app::test::ManualPool;
using test::SheetTest;
namespace stdfs = std::filesystem;
using Status = PhotoRecord::Status;

// An update backend that keeps just the automatic flag, in a public field, so a test can read what
// the toggle wrote. The other setters and actions do nothing.
class StubBackend final : public app::UpdateBackend {
 public:
  void setHttpHeaders(std::map<std::string, std::string>) override {}
  void setAllowedChannels(Channels) override {}
  void start() override {}
  // Answers during the call and does not keep the observer, so no later change is ever reported.
  void observeCanCheck(std::function<void(bool)> observer) override { observer(true); }
  void checkForUpdates() override {}
  bool automaticallyChecks() const override { return automatic; }
  void setAutomaticallyChecks(bool value) override { automatic = value; }
  void resetUpdateCycle() override {}
  bool automatic = true;
};

class SettingsViewTest : public SheetTest {
 protected:
  // Opens the settings file anew at each call, so the result is what reached the disk and not a
  // value held by the model or the view. The optional tells a flag that was never stored from a
  // stored false.
  std::optional<bool> storedFlag(const std::string& key) {
    return SettingsStore(dir / "settings.json").boolean(key);
  }
  std::optional<std::string> storedText(const std::string& key) {
    return SettingsStore(dir / "settings.json").text(key);
  }
  // The null backend is what hides the updates section. As a member of the fixture the service
  // outlives the views that the tests build on it.
  app::UpdaterService unconfigured{SettingsStore(dir / "settings.json"), sysLog, nullptr};
};

TEST_F(SettingsViewTest, EmptySettingsAndControlsBoundBothWays) {
  auto model = make();
  // Locals are destroyed in reverse order: the view goes first, then this wrapper, then the model
  // under both. Keep the declarations in this order.
  AppModelQt qt(*model);
  SettingsView view(qt, unconfigured);
  view.show();
  // Both toggles are on although the file holds neither key yet.
  EXPECT_TRUE(view.dropGenericToggle()->isChecked());
  EXPECT_TRUE(view.rankToggle()->isChecked());
  EXPECT_EQ(view.saveModePicker()->currentText(), "Ask each time");
  EXPECT_EQ(view.memoryLabel()->text(), "Nothing learned yet. Tavimond learns from photos you save.");
  // isHidden() asks whether the widget itself was hidden, whatever its place in the scroll area.
  EXPECT_TRUE(view.forgetButton()->isHidden());
  EXPECT_EQ(view.demandLabel()->text(), "No buyer searches imported.");
  EXPECT_TRUE(view.removeButton()->isHidden());
  EXPECT_TRUE(view.updatesSection()->isHidden());
  // "modelID" never written: the recommended model (32 GB here) is in use.
  EXPECT_EQ(view.modelRow(0).title->text().toStdString(), VisionModel::standard().name + " (in use)");
  // Row 0 is the standard model and row 1 the small one; ModelRowsFollowTheStore relies on this
  // order.
  EXPECT_EQ(view.modelRow(1).title->text().toStdString(), VisionModel::small().name);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(view.modelRow(i).detail->text(), "Not downloaded");
    EXPECT_TRUE(view.modelRow(i).remove->isHidden());
  }
  shot("settings-empty", &view);
  expectTextsFit(&view);

  view.dropGenericToggle()->click();
  view.rankToggle()->click();
  // Setting the index from code is enough to store the choice here. Index 0 is "Ask each time" and
  // index 1 stores "inPlace".
  view.saveModePicker()->setCurrentIndex(1);
  EXPECT_EQ(storedFlag("dropGeneric"), false);
  EXPECT_EQ(storedFlag("rankKeywords"), false);
  EXPECT_EQ(storedText("saveMode"), "inPlace");

  // The save question stores its answer through the model: the picker follows.
  model->setSaveModeRaw("copies");
  EXPECT_EQ(view.saveModePicker()->currentText(), "Save copies to a folder");
  // Another program's change shows when the window is shown again.
  view.hide();
  // Written past the model, so nothing tells the view. The hide() before it matters, as show()
  // does nothing on a window that is already visible. The stored value was false, so the checked
  // toggle can only come from a new read of the file.
  SettingsStore(dir / "settings.json").set("dropGeneric", true);
  view.show();
  EXPECT_TRUE(view.dropGenericToggle()->isChecked());

  // A model id outside the catalog puts no row in use.
  model->setModelID("retired");
  // The recommended model stands in for a missing id but not for an unknown one, so row 0 loses
  // its "(in use)".
  EXPECT_EQ(view.modelRow(0).title->text().toStdString(), VisionModel::standard().name);

  view.chooseModelButton()->click();
  EXPECT_TRUE(model->showModelSetup());
}

// A wheel notch down over `control`; whether something took it.
bool wheelDown(QWidget* control) {
  // Qt counts wheel angles in eighths of a degree: -120 is 15 degrees, one notch of a common
  // mouse, and the minus sign means down.
  const QPointF centre = QRectF(control->rect()).center();
  QWheelEvent event(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent() delivers before it returns, so an event on the stack will do and can be asked
  // afterwards whether it was accepted.
  QApplication::sendEvent(control, &event);
  return event.isAccepted();
}

TEST_F(SettingsViewTest, TheWheelChangesAPickerOnlyWhileItHasTheFocus) {
  auto model = make();
  AppModelQt qt(*model);
  SettingsView view(qt, unconfigured);
  view.show();
  view.activateWindow();
  // A widget gets the keyboard focus only in the active window, and activation may take a few
  // turns of the event loop. Without the wait, hasFocus() below could fail by chance.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  auto* picker = view.saveModePicker();
  EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus);  // the wheel does not focus it either

  // Scrolling the window past the picker leaves the setting alone and goes on to the scroll area.
  EXPECT_FALSE(wheelDown(picker));
  EXPECT_EQ(picker->currentText(), "Ask each time");
  // A missing key and a stored "ask" both mean that the wheel changed nothing.
  EXPECT_EQ(storedText("saveMode").value_or("ask"), "ask");

  picker->setFocus();
  ASSERT_TRUE(picker->hasFocus());
  // One notch down moves the picker from index 0 to index 1, which is stored as "inPlace".
  wheelDown(picker);
  EXPECT_EQ(storedText("saveMode"), "inPlace");
}

// Escape and Ctrl+W close the window, as they close the other windows, wherever the keyboard is in it.
TEST_F(SettingsViewTest, EscapeAndCtrlWCloseTheWindow) {
  auto model = make();
  AppModelQt qt(*model);
  SettingsView view(qt, unconfigured);
  for (const QKeyCombination keys :
       {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
    // Two key combinations in two widgets make four passes. The picker is among them because a
    // combo box handles some keys itself and could keep the shortcut from the window.
    for (QWidget* focused :
         {static_cast<QWidget*>(view.dropGenericToggle()), static_cast<QWidget*>(view.saveModePicker())}) {
      // The pass before closed the window, so it is shown and activated again. All passes use the
      // same view, so closing must hide it and not destroy it.
      view.show();
      view.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
      focused->setFocus();
      QTest::keyClick(focused, keys.key(), keys.keyboardModifiers());
      EXPECT_FALSE(view.isVisible()) << QKeySequence(keys).toString().toStdString() << " in "
                                     << focused->metaObject()->className();
    }
  }
}

TEST_F(SettingsViewTest, ForgetAndRemoveDeleteTheFilesAndHideTheirButtons) {
  {
    // This model serves only to write the memory file. It is gone at the end of the block, before
    // the model under test is made.
    auto first = make();
    KeywordMemory memory;
    std::vector<std::string> words;
    for (int i = 0; i < 14; ++i) words.push_back("keyword" + std::to_string(i));
    // One call of learn() counts as one photo, so 14 different words in one call give "1 photo, 14
    // keywords" below.
    memory.learn(words);
    first->learning().save(memory);
  }
  auto model = make();
  testing::writeText(dir / "searches.csv", "red bicycle,12\n");
  model->importDemand(dir / "searches.csv");
  AppModelQt qt(*model);
  SettingsView view(qt, unconfigured);
  view.show();
  EXPECT_EQ(view.memoryLabel()->text(), "Learned from 1 photo, 14 keywords.");
  EXPECT_EQ(view.demandLabel()->text(), "1 buyer searches from searches.csv.");
  EXPECT_FALSE(view.forgetButton()->isHidden());
  EXPECT_FALSE(view.removeButton()->isHidden());
  shot("settings-learned", &view);
  expectTextsFit(&view);

  view.forgetButton()->click();
  EXPECT_EQ(view.memoryLabel()->text(), "Nothing learned yet. Tavimond learns from photos you save.");
  EXPECT_TRUE(view.forgetButton()->isHidden());
  // The file itself has to be gone; an emptied one would not pass.
  EXPECT_FALSE(stdfs::exists(model->learning().memoryPath()));
  view.removeButton()->click();
  EXPECT_EQ(view.demandLabel()->text(), "No buyer searches imported.");
  EXPECT_TRUE(view.removeButton()->isHidden());
  EXPECT_FALSE(stdfs::exists(model->learning().demandPath()));
  EXPECT_FALSE(model->lastError());

  // The panels go through the model.
  view.learnButton()->click();
  view.importButton()->click();
  // Each of the two presses asked for one panel. Forgetting and removing asked for none, or the
  // count would be higher.
  EXPECT_EQ(prompter.shown.size(), 2u);
}

TEST_F(SettingsViewTest, ModelRowsFollowTheStore) {
  // The pool runs a job only when the test says so, which keeps the describe run open while the
  // delete button is pressed. It is set before the model is made and declared ahead of it, so it
  // also outlives it.
  ManualPool engine;
  defaultEngine = &engine;
  auto model = modelWith({app::test::storedRecord(picture("a.jpg"), Status::new_)});
  const VisionModel& small = VisionModel::small();
  AppModelQt qt(*model);
  SettingsView view(qt, unconfigured);
  view.show();
  stdfs::create_directories(model->store().folder(small));
  // The weights give the folder a size to show, and the marker written by installModel() makes the
  // model count as complete. The expected text takes its size from the store too, so the marker's
  // own bytes need no reckoning here.
  testing::writeText(model->store().folder(small) / "weights.safetensors", std::string(5000, 'w'));
  installModel(*model, small);
  model->setModelID(small.id);  // any change of the model reads the store again
  EXPECT_EQ(view.modelRow(1).title->text().toStdString(), small.name + " (in use)");
  EXPECT_EQ(view.modelRow(1).detail->text().toStdString(),
            "Downloaded, " + byteCountText(model->store().bytesOnDisk(small)));
  EXPECT_FALSE(view.modelRow(1).remove->isHidden());
  shot("settings-model", &view);

  // During a describe run the deletion is refused through the model's error.
  model->describe(std::nullopt, false);
  ASSERT_TRUE(model->running());
  // The press is refused with a text in lastError(), and the row keeps its button because the
  // files are still there.
  view.modelRow(1).remove->click();
  EXPECT_EQ(model->lastError(), "Stop describing before you delete the model.");
  EXPECT_FALSE(view.modelRow(1).remove->isHidden());
  model->stop();
  // The job queued by the run is still carried out after stop(), and its result comes back through
  // the loop. Both are turned by hand before running() is read.
  engine.runNext();
  loop.runPosted();
  ASSERT_FALSE(model->running());

  view.modelRow(1).remove->click();
  EXPECT_EQ(view.modelRow(1).detail->text(), "Not downloaded");
  EXPECT_TRUE(view.modelRow(1).remove->isHidden());
}

TEST_F(SettingsViewTest, UpdatesShowWithABackend) {
  auto model = make();
  auto backend = std::make_unique<StubBackend>();
  // Taken before the move: afterwards `backend` is empty and the service owns the stub. The
  // pointer is good as long as `updater` lives, here to the end of the test.
  auto* stub = backend.get();
  app::UpdaterService updater(SettingsStore(dir / "settings.json"), sysLog, std::move(backend));
  AppModelQt qt(*model);
  SettingsView view(qt, updater);
  view.show();
  EXPECT_FALSE(view.updatesSection()->isHidden());
  EXPECT_TRUE(view.automaticToggle()->isChecked());
  EXPECT_FALSE(view.betaToggle()->isChecked());
  view.automaticToggle()->click();
  view.betaToggle()->click();
  QApplication::processEvents();
  // The two toggles write to different places: the automatic one to the backend, the beta one to
  // the settings file.
  EXPECT_FALSE(stub->automatic);
  EXPECT_EQ(storedFlag("getBetaUpdates"), true);
  EXPECT_TRUE(view.betaToggle()->isChecked());
  EXPECT_FALSE(view.automaticToggle()->isChecked());
}

}  // namespace
}  // namespace tavimond::desktop
