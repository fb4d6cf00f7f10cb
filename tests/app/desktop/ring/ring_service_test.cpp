/*
 * Drives the drag-ring service and its settings section by handing entries and file URLs straight
 * to perform(), so no real drag is needed. An entry goes from perform() to the fixture's model, in
 * part through posted work and background jobs, and the tests then read the model's photos, buyer
 * searches and progress text. The fixture counts the calls of the activation callback, which shows
 * whether the window was brought forward. Service and section share their settings through one
 * settings.json in the test's folder, so a second reader can check what was really stored.
 */
#include "app/desktop/ring/ring_service.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/desktop/ring/drag_ring_section.hpp"
#include "app/desktop/window_fixture.hpp"
#include "support/scoped_variable.hpp"

namespace tavimond::desktop::test {
namespace {

using testing::ScopedVariable;

QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// The same text fills the first two members and the last stays empty, so a test picks what
// perform() does by the id alone.
velnora::RingAction entry(const QString& id) { return {id, id, "sparkles", {}}; }

class RingServiceTest : public WindowTest {
 protected:
  // The model has to exist before service() is called, because the service is built on *model.
  RingServiceTest() {
    model = make();
    install(*model);
  }

  // Each call replaces the service made before, so a returned reference is good only until the
  // next call. Tests that go on with the same service use `ring` instead.
  RingService& service(RingService::Desktop desktop = {}) {
    ring = std::make_unique<RingService>(
        *model, SettingsStore(dir / "settings.json"), [this] { ++activated; }, desktop);
    return *ring;
  }

  // Posted work can queue a background job, and a finished job can post its result, so the loop is
  // drained again after every job. A test that expects nothing to happen needs this, or a late
  // effect would go unnoticed.
  void settle() {
    loop.runPosted();
    while (background.runNext()) loop.runPosted();
  }

  // A member of the derived fixture, so it is destroyed before the inherited model it works on.
  std::unique_ptr<RingService> ring;
  int activated = 0;
};

TEST_F(RingServiceTest, AnUnknownEntryRunsNothingAndLeavesTheWindowWhereItIs) {
  service().perform(entry("share"), {fileUrl(picture("IMG_1.jpg"))});
  settle();
  EXPECT_EQ(activated, 0);
  EXPECT_TRUE(model->photos().empty());
}

TEST_F(RingServiceTest, AddAndAddAndDescribeBringTheWindowForwardAndFillTheBatch) {
  service().perform(entry("add"), {fileUrl(picture("IMG_1.jpg")), fileUrl(picture("IMG_2.jpg"))});
  // The photos arrive after perform() has returned, so the loop runs until the count is right.
  // Activation is counted once for the call, not once per file.
  ASSERT_TRUE(loop.runUntil([&] { return model->photos().size() == 2; }));
  EXPECT_EQ(activated, 1);
  EXPECT_FALSE(model->running());

  ring->perform(entry("addAndDescribe"), {fileUrl(picture("IMG_3.jpg"))});
  ASSERT_TRUE(loop.runUntil([&] { return model->photos().size() == 3; }));
  EXPECT_TRUE(model->running());  // the new photo is being described

  // This call comes while the run started by the previous one is still going. The photo joins the
  // batch at once, but only the text promises its description.
  ring->perform(entry("addAndDescribe"), {fileUrl(picture("IMG_4.jpg"))});
  ASSERT_TRUE(loop.runUntil([&] { return model->photos().size() == 4; }));
  EXPECT_EQ(model->progressText(), "Added 1 photo. Describe them when this run ends.");
  EXPECT_EQ(activated, 3);
}

TEST_F(RingServiceTest, BuyerSearchesComeFromTheFirstFileOnlyAndFoldersTeachKeywords) {
  testing::writeText(dir / "terms.csv", "harbour boats,40\nold town,12\n");
  testing::writeText(dir / "other.csv", "ignored,1\n");
  service().perform(entry("importBuyerSearches"), {fileUrl(dir / "terms.csv"), fileUrl(dir / "other.csv")});
  EXPECT_EQ(model->demand().terms.size(), 2u);
  EXPECT_FALSE(model->demand().terms.contains("ignored"));

  ring->perform(entry("importBuyerSearches"), {});
  EXPECT_EQ(activated, 2);  // brought forward, nothing imported
  EXPECT_EQ(model->demand().terms.size(), 2u);

  // The picture makes the folder non-empty, yet the expected count is 0, as only photos with
  // keywords are counted.
  picture("IMG_1.jpg");
  ring->perform(entry("learnKeywords"), {fileUrl(dir / "photos")});
  settle();
  EXPECT_EQ(model->progressText(), "Learned from 0 keyworded photos.");
}

TEST_F(RingServiceTest, EntriesFollowTheDraggedItems) {
  // Joins the ids in the order of the list, so each expectation checks which entries are offered
  // and also their order.
  const auto offered = [](const QList<QUrl>& urls) {
    QStringList ids;
    for (const auto& action : RingService::actions())
      if (action.accepts(urls)) ids << action.id;
    return ids.join(' ');
  };
  // The trailing slash marks a folder. Its name ends in .csv, so a check of the extension alone
  // would take it for a list of searches.
  const QUrl folder = QUrl::fromLocalFile("/shots/Shots.csv/");
  EXPECT_EQ(offered({QUrl::fromLocalFile("/a/IMG_1.JPG"), folder}), "add addAndDescribe");
  EXPECT_EQ(offered({folder}), "add addAndDescribe learnKeywords");
  EXPECT_EQ(offered({QUrl::fromLocalFile("/a/terms.csv")}), "importBuyerSearches");
  // One file that no entry takes empties the whole offer, even next to a picture.
  EXPECT_EQ(offered({QUrl::fromLocalFile("/a/IMG_1.jpg"), QUrl::fromLocalFile("/a/notes.pdf")}), "");
  EXPECT_EQ(RingService::actions().first().title, "Add");
}

TEST_F(RingServiceTest, OnWaylandTheDesktopWideTriggerStaysOff) {
  RingService& wayland = service({.waylandSession = true});
  wayland.start();
  wayland.start();
  EXPECT_FALSE(wayland.isRunning());
  EXPECT_FALSE(wayland.controller().isPresented());
}

TEST_F(RingServiceTest, TheSessionTypeDecidesWhatTheSectionSaysOfTheRing) {
  // With this variable unset, the session type is the one input that changes between the passes,
  // whatever desktop the tests run on.
  const ScopedVariable noWaylandDisplay("WAYLAND_DISPLAY", std::nullopt);
  for (const auto& [session, limit] : std::vector<std::pair<const char*, DragRingSection::Limit>>{
           {"wayland", DragRingSection::Limit::overOwnWindow}, {"x11", DragRingSection::Limit::none}}) {
    const ScopedVariable type("XDG_SESSION_TYPE", session);
    const auto desktop = RingService::Desktop::fromEnvironment();
    EXPECT_EQ(DragRingSection::limitOn(desktop.waylandSession, desktop.waylandPlatform), limit) << session;
  }
  // A Wayland session alone still leaves the ring over the own window; with the Wayland platform
  // as well there is no ring.
  EXPECT_EQ(DragRingSection::limitOn(true, true), DragRingSection::Limit::noRing);
}

TEST_F(RingServiceTest, TheSectionShowsAndStoresTheRingSettings) {
  RingService& rings = service();
  DragRingSection section(rings.settings(), DragRingSection::Limit::none);
  QComboBox* picker = section.modifierPicker();
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(0) + picker->itemText(1), "AltCtrl");
  EXPECT_EQ(picker->currentText(), "Alt");
  EXPECT_TRUE(section.enabledToggle()->isChecked());
  EXPECT_TRUE(section.footer()->text().contains("from your file manager or any app"));
  EXPECT_TRUE(section.footer()->text().contains(
      "Press Alt after the drag has started: many window managers take Alt held at the press for moving "
      "the window."));

  picker->setCurrentIndex(1);
  // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the signal is sent
  // by hand.
  Q_EMIT picker->activated(1);
  section.enabledToggle()->setChecked(false);
  EXPECT_FALSE(picker->isEnabled());
  EXPECT_EQ(picker->currentText(), "Ctrl");  // kept while disabled
  // A fresh reader of the file shows that the values were written, not just held by the service's
  // settings object.
  const velnora::RingSettings stored(SettingsStore(dir / "settings.json"), "velnora");
  EXPECT_FALSE(stored.isEnabled());
  EXPECT_EQ(stored.modifier(), velnora::RingSettings::Modifier::control);

  // The other direction: a change made in the settings moves the picker.
  rings.settings().setModifier(velnora::RingSettings::Modifier::option);
  EXPECT_EQ(picker->currentText(), "Alt");

  for (const auto& [limit, note] : std::vector<std::pair<DragRingSection::Limit, QString>>{
           {DragRingSection::Limit::overOwnWindow, "On Wayland the ring opens only over Tavimond's window."},
           {DragRingSection::Limit::noRing, "The drag ring needs an X11 desktop."}}) {
    EXPECT_TRUE(DragRingSection(rings.settings(), limit).footer()->text().endsWith(note));
  }
}

}  // namespace
}  // namespace tavimond::desktop::test
