/*
 * Drives a real main window through its menu and toolbar actions, drag events and child widgets,
 * then checks both what the window shows and what the model holds. The fixture shares the model,
 * window, prompter, engine and loop with the test bodies, and the questions the window asks are
 * answered by whatever reply a test put in the prompter beforehand. Background work and queued
 * events advance when a test pumps them, so a check on a rebuilt view usually follows
 * processEvents or a run of the loop. A test that opens a second window resets the window first
 * and modelQt after it.
 */
#include "app/desktop/shell/main_window.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>
#include <set>

#include "app/desktop/editor/detail_views.hpp"
#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/editor/series_keywords.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/ring/ring_service.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/status_bar.hpp"
#include "app/desktop/window_fixture.hpp"
#include "core/build_config.hpp"
#include "ring/ui/ring_drop_delegate.hpp"

namespace tavimond::desktop::test {
namespace {

using C = BatchCommand;

// Gives the enabled commands as a set, so one comparison catches both a command wrongly off and
// one wrongly on. A command missing from the list below goes unnoticed, so a new one has to be
// added here too.
std::set<C> enabledCommands(const MainWindow& window) {
  std::set<C> enabled;
  for (const C c : {C::addPhotos, C::saveToFiles, C::exportCSV, C::upload, C::clearBatch, C::describeNew,
                    C::describeSelectedAgain, C::stop, C::removeFromBatch, C::portfolio, C::checkForUpdates})
    if (window.menuAction(c)->isEnabled()) enabled.insert(c);
  return enabled;
}

// The toolbar's titles, visible ones only, with their enabling.
std::vector<std::pair<QString, bool>> toolbar(const MainWindow& window) {
  // Positions here differ from those in toolbarActions(), which keeps hidden actions: Describe is
  // toolbarActions()[2] but entry 1 here, because the hidden Stop before it is skipped.
  std::vector<std::pair<QString, bool>> items;
  for (const QAction* a : window.toolbarActions())
    if (a->isVisible()) items.emplace_back(a->text(), a->isEnabled());
  return items;
}

TEST_F(WindowTest, MenuItemsHaveTheirTitlesAndKeys) {
  auto& w = open(make());
  const std::vector<std::tuple<C, QString, QKeySequence>> items = {
      {C::addPhotos, "Add Photos...", QKeySequence("Ctrl+O")},
      {C::saveToFiles, "Save to Files", QKeySequence("Ctrl+S")},
      {C::exportCSV, "Export CSV...", QKeySequence("Ctrl+E")},
      {C::upload, "Upload to Agencies...", QKeySequence("Ctrl+U")},
      {C::clearBatch, "Clear Batch", QKeySequence()},
      {C::describeNew, "Describe New Photos", QKeySequence("Ctrl+D")},
      {C::describeSelectedAgain, "Describe Selected Again", QKeySequence("Ctrl+Shift+D")},
      {C::stop, "Stop", QKeySequence("Ctrl+.")},
      {C::removeFromBatch, "Remove from Batch", QKeySequence(QKeySequence::Delete)},
      {C::portfolio, "Portfolio", QKeySequence("Ctrl+Shift+P")},
      {C::checkForUpdates, "Check for Updates...", QKeySequence()},
  };
  // An empty key sequence in the table demands that the command has no shortcut at all.
  for (const auto& [command, title, keys] : items) {
    EXPECT_EQ(w.menuAction(command)->text(), title);
    EXPECT_EQ(w.menuAction(command)->shortcut(), keys) << title.toStdString();
  }
  // Delete removes photos only from the list, never from a text field.
  EXPECT_EQ(w.menuAction(C::removeFromBatch)->shortcutContext(), Qt::WidgetWithChildrenShortcut);
  // A shortcut with this context works through the widget its action was added to, so without the
  // action on the list the Delete key would do nothing there.
  EXPECT_TRUE(w.photoList()->actions().contains(w.menuAction(C::removeFromBatch)));
}

// Compares whole sets and whole toolbars at each stage: empty batch, filled batch, one photo
// selected, run in progress, run over.
TEST_F(WindowTest, CommandsFollowTheBatchTheRunAndTheSelection) {
  auto& w = open(make());
  // An empty batch: only adding and the portfolio; no update feed, so no update check.
  EXPECT_EQ(enabledCommands(w), (std::set<C>{C::addPhotos, C::portfolio}));
  using Items = std::vector<std::pair<QString, bool>>;
  EXPECT_EQ(toolbar(w), (Items{{"Add Photos", true},
                               {"Describe", false},
                               {"Save to Files", false},
                               {"Upload", false},
                               {"Export CSV", false}}));
  shot("main-empty");

  model->setSelection({});
  // The window goes before modelQt. From here on w must not be used; w2 takes its place.
  window.reset();
  modelQt.reset();
  auto& w2 = open(modelWith(records({Status::new_, Status::new_, Status::saved})));
  // With nothing selected, describing again and removing are off. Selecting one photo below adds
  // exactly these two.
  EXPECT_EQ(enabledCommands(w2), (std::set<C>{C::addPhotos, C::saveToFiles, C::exportCSV, C::upload,
                                              C::clearBatch, C::describeNew, C::portfolio}));
  select({1});
  EXPECT_EQ(enabledCommands(w2),
            (std::set<C>{C::addPhotos, C::saveToFiles, C::exportCSV, C::upload, C::clearBatch, C::describeNew,
                         C::describeSelectedAgain, C::removeFromBatch, C::portfolio}));

  // During a run: Stop replaces Describe; saving, uploading and describing wait; export, clearing and
  // removing do not.
  w2.toolbarActions()[2]->trigger();  // Describe: the selected photo
  // The engine's work waits until the test runs it, so the model stays in its running state for
  // all the checks that follow.
  ASSERT_TRUE(model->running());
  EXPECT_EQ(enabledCommands(w2), (std::set<C>{C::addPhotos, C::exportCSV, C::clearBatch, C::stop,
                                              C::removeFromBatch, C::portfolio}));
  EXPECT_EQ(toolbar(w2), (Items{{"Add Photos", true},
                                {"Stop", true},
                                {"Save to Files", false},
                                {"Upload", false},
                                {"Export CSV", true}}));
  EXPECT_TRUE(w2.statusBar()->busyShown());
  // Index 1 is Stop, whose place is fixed whether it is visible or not. The second press must
  // change nothing: the message stays and the run still ends normally.
  w2.toolbarActions()[1]->trigger();
  w2.toolbarActions()[1]->trigger();
  EXPECT_EQ(w2.statusBar()->statusText(), "Stopping after this photo...");
  shot("main-running");
  while (engine.runNext()) loop.runPosted();
  // The loop above empties the engine's queue and delivers each result; this then waits for the
  // model itself to leave the running state.
  loop.runUntil([&] { return !model->running(); });
  EXPECT_FALSE(model->running());
  EXPECT_FALSE(w2.statusBar()->busyShown());
  EXPECT_EQ(toolbar(w2)[1].first, "Describe");
}

// The detail area swaps its whole widget with the selection, so each step fetches it again and
// uses qobject_cast, which gives null for any other type, to tell which view is in place.
TEST_F(WindowTest, TheDetailFollowsTheSelection) {
  auto& w = open(modelWith(records({Status::new_, Status::described, Status::new_})));
  model->setSelection({});
  QApplication::processEvents();
  auto* empty = qobject_cast<EmptyStateView*>(w.detail());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->headline(), "Select a photo to edit it");
  EXPECT_FALSE(empty->invitationShown());

  select({1});
  EXPECT_NE(qobject_cast<EditorView*>(w.detail()), nullptr);
  // The numbers are positions in the batch, so these are the first and third photos.
  select({0, 2});
  auto* multi = qobject_cast<MultiSelectionView*>(w.detail());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->header(), "2 photos selected");
  shot("main-two-selected");

  // "Remove from Batch" in the panel removes the selection; with the batch empty the invitation shows.
  for (auto* button : multi->findChildren<QPushButton*>())
    if (button->text() == "Remove from Batch") button->click();
  // Three photos less the two selected leave one. Nothing is selected any more, so the empty view
  // returns, though not yet with its invitation.
  EXPECT_EQ(model->photos().size(), 1u);
  EXPECT_NE(qobject_cast<EmptyStateView*>(w.detail()), nullptr);
  model->clearBatch();
  QApplication::processEvents();
  // Fetched again because the pointer from the start belongs to a view that the selections in
  // between replaced.
  empty = qobject_cast<EmptyStateView*>(w.detail());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->headline(), "Drop photos or a folder here");
  EXPECT_TRUE(empty->invitationShown());
}

TEST_F(WindowTest, SheetsAndTheAlertClearTheirFlags) {
  auto& w = open(modelWith(records({Status::described, Status::described})));
  auto* sheets = w.sheets();
  // One sheet at a time: the upload waits for the export sheet to close. The described photos are
  // sent as they are.
  prompter.reply.button = 1;
  w.menuAction(C::exportCSV)->trigger();
  w.menuAction(C::upload)->trigger();
  // One alert in total: the export asked nothing, and the upload asked its question at once even
  // though its sheet has to wait.
  ASSERT_EQ(prompter.alerts.size(), 1u);
  EXPECT_EQ(prompter.alerts[0].buttons[1], "Upload As They Are");
  ASSERT_EQ(sheets->shown(), SheetHost::Sheet::exportCSV);
  EXPECT_EQ(sheets->sheet()->windowModality(), Qt::WindowModal);
  // Closing the export sheet clears its flag and lets the waiting upload sheet appear in the same
  // call, with no events processed in between.
  sheets->sheet()->reject();
  EXPECT_FALSE(model->showExport());
  ASSERT_EQ(sheets->shown(), SheetHost::Sheet::upload);
  shot("sheet-upload", sheets->sheet());
  // Accepting must clear the flag just as rejecting did for the export.
  sheets->sheet()->accept();
  EXPECT_FALSE(model->showUpload());
  EXPECT_EQ(sheets->shown(), SheetHost::Sheet::none);

  // The model setup sheet from the status bar's model button; cleared elsewhere, it closes.
  for (auto* button : w.statusBar()->findChildren<QPushButton*>()) button->click();
  ASSERT_EQ(sheets->shown(), SheetHost::Sheet::modelSetup);
  // Here the flag changes first and the sheet follows, the reverse of the cases above, and it
  // needs a turn of the event loop.
  model->setShowModelSetup(false);
  QApplication::processEvents();
  EXPECT_EQ(sheets->shown(), SheetHost::Sheet::none);

  model->setLastError("The file IMG_9.jpg could not be read.");
  ASSERT_NE(sheets->alert(), nullptr);
  EXPECT_EQ(sheets->alert()->text(), "Something needs attention");
  EXPECT_EQ(sheets->alert()->informativeText(), "The file IMG_9.jpg could not be read.");
  shot("alert", sheets->alert());
  // The title bar holds its whole title; the message keeps each line of a file's alert to one line.
  EXPECT_EQ(sheets->alert()->windowTitle(), "Tavimond");
  // 28 + 1 + 11 + 4 = 44 characters, with the ellipsis as one character but several bytes, hence
  // the conversion from UTF-8 before measuring.
  const std::string name = std::string(28, 'n') + "\u2026" + std::string(11, 'n') + ".jpg";
  model->setLastError("1 file could not be read as a photo.\n" + name);
  QApplication::processEvents();
  // Qt gives the label of a message box's informative text this object name; the box has no
  // accessor for the label itself.
  auto* message = sheets->alert()->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(message, nullptr);
  // A label at least as wide as the text's advance has no need to wrap that line.
  for (const auto& line : {std::string("1 file could not be read as a photo."), name})
    EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(QString::fromStdString(line)))
        << line;
  shot("alert-long-name", sheets->alert());
  sheets->alert()->reject();  // Escape
  // Dismissing the alert clears the error in the model at once; the alert pointer becomes null
  // after the events are processed.
  EXPECT_EQ(model->lastError(), std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(sheets->alert(), nullptr);
}

TEST_F(WindowTest, ClearBatchAsksBeforeThrowingAwayUnsavedWords) {
  auto& w = open(modelWith(records({Status::edited, Status::saved})));
  prompter.reply = {};  // the question dismissed
  w.menuAction(C::clearBatch)->trigger();
  ASSERT_EQ(prompter.alerts.size(), 1u);
  // The edited photo counts as unsaved and the saved one does not, so the question says 1 although
  // the batch holds 2.
  EXPECT_EQ(prompter.alerts[0].message, "1 photo has a title or keywords that are not saved into its file.");
  EXPECT_EQ(model->photos().size(), 2u);
  // The first answer is not remembered: the second trigger asks again and now gets the confirming
  // button.
  prompter.reply.button = 1;  // Clear Batch
  w.menuAction(C::clearBatch)->trigger();
  EXPECT_TRUE(model->photos().empty());
}

TEST_F(WindowTest, AboutNamesTheVersion) {
  auto& w = open(make());
  QAction* about = nullptr;
  for (QAction* action : w.findChildren<QAction*>())
    if (action->text() == "About Tavimond") about = action;
  ASSERT_NE(about, nullptr);
  QString text;
  // The trigger below does not return while the box is open, so the timer is set first and fires
  // inside the box's own event loop, where it reads the text and closes the box.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    text = box->text();
    box->accept();
  });
  about->trigger();
  // The line break pins the end of the version: without it, a longer version that merely starts
  // the same would pass.
  EXPECT_TRUE(text.startsWith(QString("Tavimond ") + build::version + "\n")) << text.toStdString();
}

// The two windows are opened the same way and differ in their batch: the empty one leaves the
// setup closed, one new photo opens it.
TEST_F(WindowTest, TheStartupOpensTheModelSetupOnlyForPhotosWithoutAModel) {
  open(make(), false);
  EXPECT_FALSE(model->showModelSetup());
  window.reset();
  modelQt.reset();
  open(modelWith(records({Status::new_})), false);
  EXPECT_TRUE(model->showModelSetup());
  EXPECT_EQ(window->statusBar()->modelButtonText(), "No model yet");
}

TEST_F(WindowTest, TheStatusBarCountsTheBatchUntilTheFirstMessage) {
  auto& w = open(modelWith(records({Status::saved, Status::fromFile})));
  // One saved photo and one with metadata from its file: neither counts as not described, hence
  // the 0.
  EXPECT_EQ(w.statusBar()->statusText(), "2 photos: 0 not described, 1 saved, 1 with their own metadata");
  EXPECT_EQ(w.statusBar()->modelButtonText(), QString::fromStdString(model->model().name));
  EXPECT_FALSE(w.statusBar()->busyShown());

  // "Delete" in the settings window: the button says so at once.
  model->deleteModel(model->model());
  // Checked without processing events, so the button has to change within the deleteModel call.
  EXPECT_EQ(w.statusBar()->modelButtonText(), "No model yet");
}

// While a save writes its files the bar counts them, and no second save can start from the menu, the
// toolbar or the panel of several photos.
TEST_F(WindowTest, SavingCountsItsFilesAndSaveWaitsForIt) {
  auto stored = records({Status::described, Status::described, Status::edited});
  for (auto& record : stored) record.title = "Harbour";
  // The records go to disk before make() runs, so the batch file is there for the model to load;
  // the pool can then be handed to make().
  BatchFile(stored).save(folders.batch());
  app::test::ManualPool pool;  // the files are written when the test says
  auto& w = open(make(&pool));
  while (pool.runNext()) loop.runPosted();  // the start's sweep of stale files
  model->setSaveModeRaw("inPlace");
  select({0, 1});
  // Looks the button up afresh on each call, since the panel may be rebuilt between checks.
  const auto saveButton = [&] {
    for (auto* button : w.detail()->findChildren<QPushButton*>())
      if (button->text() == "Save Selected to Files") return button;
    // The cast gives both returns the same type. A bare nullptr would have a type of its own and
    // the lambda's return type could not be deduced.
    return static_cast<QPushButton*>(nullptr);
  };
  ASSERT_NE(saveButton(), nullptr);
  EXPECT_TRUE(saveButton()->isEnabled());

  // The third photo is edited but not selected, so the counts below run to 2 and not 3. Index 3
  // counts the hidden Stop.
  w.toolbarActions()[3]->trigger();  // Save to Files: the two selected photos
  QApplication::processEvents();
  // The number names the file in progress, not those finished: it reads 1 before the pool has run
  // any job.
  EXPECT_EQ(w.statusBar()->statusText(), "Saving 1 of 2…");
  EXPECT_FALSE(w.menuAction(C::saveToFiles)->isEnabled());
  EXPECT_FALSE(w.toolbarActions()[3]->isEnabled());
  EXPECT_FALSE(saveButton()->isEnabled());
  // Each job writes one file. Its result reaches the model through runPosted, and the window
  // catches up in processEvents.
  ASSERT_TRUE(pool.runNext());
  loop.runPosted();
  QApplication::processEvents();
  EXPECT_EQ(w.statusBar()->statusText(), "Saving 2 of 2…");
  ASSERT_TRUE(pool.runNext());
  loop.runPosted();
  QApplication::processEvents();
  EXPECT_EQ(w.statusBar()->statusText(), "Saved metadata into 2 photos.");
  // All three ways to save come back after the last file, without a change of selection.
  EXPECT_TRUE(w.menuAction(C::saveToFiles)->isEnabled());
  EXPECT_TRUE(w.toolbarActions()[3]->isEnabled());
  EXPECT_TRUE(saveButton()->isEnabled());
}

TEST_F(WindowTest, SeriesKeywordsAndEditorialForAll) {
  auto stored = records({Status::described, Status::saved, Status::described});
  // Two spellings in one photo count once, so beach is on photos 0 and 1, sea on 0 and 2, sky on 1
  // and 2. Dune, on a single photo, gets no chip.
  stored[0].keywords = {"Beach", "beach", "sea"};
  stored[1].keywords = {"beach", "sky"};
  stored[2].keywords = {"sea", "sky", "dune"};
  stored[0].editorial = true;
  auto& w = open(modelWith(stored));
  select({0, 1, 2});
  auto* multi = qobject_cast<MultiSelectionView*>(w.detail());
  ASSERT_NE(multi, nullptr);
  auto* series = multi->seriesKeywords();
  QStringList chips;
  for (auto* chip : series->chips()) chips << chip->text();
  // Sorted so that the test does not depend on the order in which the chips are laid out.
  chips.sort();
  EXPECT_EQ(chips, (QStringList{"beach (2 of 3)", "sea (2 of 3)", "sky (2 of 3)"}));
  // The text up to the first space is the bare keyword: "beach (2 of 3)" gives "beach".
  EXPECT_EQ(series->chips().front()->toolTip(),
            "Add " + series->chips().front()->text().section(' ', 0, 0) + " to every selected photo");

  // A chip adds its keyword to the rest: then all three carry it and its chip goes.
  for (auto* chip : series->chips())
    if (chip->text().startsWith("beach")) chip->click();
  QApplication::processEvents();
  // Either spelling will do, because a photo that already carries the keyword may keep its own.
  for (const auto& record : model->photos())
    EXPECT_TRUE(std::ranges::any_of(record.keywords,
                                    [](const std::string& k) { return k == "beach" || k == "Beach"; }));
  // Sea and sky remain, each still on two of the three photos.
  EXPECT_EQ(series->chips().size(), 2);

  // The field: blank entries leave the button off; Return splits, adds and empties.
  series->entry()->setText("  \t ");
  EXPECT_FALSE(series->addButton()->isEnabled());
  // Semicolon and comma both separate, case is folded and the repeat is dropped, so this adds
  // "harbour" and "boats" once to each photo.
  series->entry()->setText("Harbour; boats, Harbour");
  EXPECT_TRUE(series->addButton()->isEnabled());
  // Emitting the signal directly spares the test from needing keyboard focus.
  Q_EMIT series->entry()->returnPressed();
  EXPECT_EQ(series->entry()->text(), "");
  for (const auto& record : model->photos()) {
    EXPECT_EQ(std::ranges::count(record.keywords, "harbour"), 1) << record.filename();
    EXPECT_EQ(std::ranges::count(record.keywords, "boats"), 1) << record.filename();
  }

  // Editorial reads off for a mixed selection; switching it on and off reaches every photo.
  EXPECT_FALSE(multi->editorial()->isChecked());
  // The first photo was already editorial. The click sets one value for the whole selection and
  // does not flip each photo, or the first would end up off.
  multi->editorial()->click();
  for (const auto& record : model->photos()) EXPECT_TRUE(record.editorial);
  EXPECT_TRUE(multi->editorial()->isChecked());
  multi->editorial()->click();
  for (const auto& record : model->photos()) EXPECT_FALSE(record.editorial);
  shot("main-three-selected");
}

TEST_F(WindowTest, DescribePassesTheSelectionInBatchOrder) {
  std::vector<Status> statuses(24, Status::new_);
  open(modelWith(records(statuses)));
  std::vector<std::size_t> every(24);
  // Selects from last to first, 23 down to 0, so a result in the order of selection would fail.
  // With 24 photos another order is very unlikely to match by chance.
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = every.size() - 1 - i;
  select(every);
  std::vector<Uuid> expected;
  for (const auto& record : model->photos()) expected.push_back(record.id);
  EXPECT_EQ(app::selectedIdsInBatchOrder(*model), expected);
  // An id that names no record is left out.
  auto ids = model->selection();
  // Adds an id to the selection that matches no photo; the expected list stays the same.
  ids.insert(Uuid::random());
  model->setSelection(ids);
  EXPECT_EQ(app::selectedIdsInBatchOrder(*model), expected);
}

TEST_F(WindowTest, DroppingAFolderAddsThePhotosInside) {
  auto& w = open(make());
  picture("IMG_1.jpg");
  picture("IMG_2.jpg");
  QMimeData data;
  // The web address beside the folder must neither spoil the drop nor add a photo: the batch ends
  // at exactly 2.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "photos").string())),
                QUrl("https://example.com/a.jpg")});
  // The event keeps a pointer to the mime data and does not own it, so data has to outlive both
  // events.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(w.dropHighlighted());
  shot("main-dropping");
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  EXPECT_FALSE(w.dropHighlighted());
  // Photos are added in the background, so the wait needs both the count and the end of adding
  // before the batch is read.
  ASSERT_TRUE(loop.runUntil([&] { return model->photos().size() == 2 && !model->adding(); }));
  EXPECT_EQ(model->photos()[0].filename(), "IMG_1.jpg");

  // A drag without local files is not taken.
  QMimeData web;
  web.setUrls({QUrl("https://example.com/b.jpg")});
  QDragEnterEvent other(QPoint(100, 100), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  // Cleared by hand so that an accepted event could only be the window's doing.
  other.ignore();
  QApplication::sendEvent(&w, &other);
  EXPECT_FALSE(other.isAccepted());
  EXPECT_FALSE(w.dropHighlighted());
}

// The program's window takes drops through the ring's drop delegate (its own handlers are the fallback
// without a ring): a plain drop of a folder adds the photos inside, and the drop frame follows the drag.
TEST_F(WindowTest, ADropOnTheWindowGoesThroughTheRingsDropDelegate) {
  auto& w = open(make());
  RingService ring(*model, SettingsStore(dir / "settings.json"), [] {}, {});
  // Attaching comes before the search below, which finds the delegate as a child of the window.
  w.attachRing(ring.controller(), [] {});
  auto* delegate = w.findChild<velnora::RingDropDelegate*>();
  ASSERT_NE(delegate, nullptr);
  // Replaces the reading of the keyboard, so a key held on the machine running the test cannot
  // change the outcome.
  delegate->setModifiers([] { return std::uint32_t{0}; });  // no ring key held: a plain drop
  picture("IMG_1.jpg");
  picture("IMG_2.jpg");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "photos").string()))});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(w.dropHighlighted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  EXPECT_FALSE(w.dropHighlighted());
  ASSERT_TRUE(loop.runUntil([&] { return model->photos().size() == 2 && !model->adding(); }));
  EXPECT_EQ(model->photos()[0].filename(), "IMG_1.jpg");
  EXPECT_EQ(model->photos()[1].filename(), "IMG_2.jpg");
  // The ring is local to this test while the window belongs to the fixture and would otherwise
  // outlive it.
  window.reset();  // before the ring its delegate holds on to
}

TEST_F(WindowTest, LongNamesAndManyPhotosStayInTheirPlaces) {
  std::vector<PhotoRecord> stored;
  for (int i = 0; i < 40; ++i) {
    const auto name =
        "A very long file name of a photo from the harbour at dawn number " + std::to_string(i) + ".jpg";
    // Every third photo, from 0 to 39, is new: 14 new and 26 described. Photo 3, selected below,
    // is a new one.
    stored.push_back(app::test::storedRecord(picture(name), i % 3 ? Status::described : Status::new_));
  }
  auto& w = open(modelWith(stored));
  w.resize(900, 560);  // the smallest window
  select({3});
  EXPECT_EQ(w.photoList()->rows().rowCount(), 40);
  // Neither the long names nor the narrow window may squeeze the list below this width.
  EXPECT_GE(w.photoList()->width(), 260);
  shot("main-long-names");
}

}  // namespace
}  // namespace tavimond::desktop::test
