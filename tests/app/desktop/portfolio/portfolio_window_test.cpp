// The portfolio window on the offscreen platform over a real application model and a real database
// file; TAVIMOND_SHOTS=<folder> saves what it shows.
#include "app/desktop/portfolio/portfolio_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "app/desktop/portfolio/analysis_tabs.hpp"
#include "app/desktop/portfolio/import_views.hpp"
#include "app/desktop/portfolio/summary_tab.hpp"
#include "app/desktop/screenshots.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/model/app_model_fixture.hpp"
#include "app/portfolio/import_texts.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"

namespace tavimond::desktop {
namespace {

using app::test::Status;

// Finds a sample report from the source folder given by the build, so the tests do not depend on
// the folder they are started in.
std::filesystem::path report(const std::string& name) {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/portfolio/reports/samples" / name;
}

// Holds the chain under test: the application model, its Qt adapter and the window on top. The
// base fixture supplies the temporary folders, the loop that brings results back and the pool that
// works at once. A test calls open() first, then acts and calls settle() before it looks at the
// window.
class PortfolioWindowTest : public app::test::AppModelTest {
 protected:
  // The window goes before the adapter it was built on, and the adapter before the model. Both are
  // gone before the base fixture takes down the loop and the pool that the window was given.
  ~PortfolioWindowTest() override {
    window.reset();
    modelQt.reset();
  }

  // Call it once in a test, since a second call would replace the model while the old window still
  // stands on it. With the default pool work is done at once; with manualPool it waits in a queue,
  // which lets a test look at the states in between.
  PortfolioWindow& open(std::vector<PhotoRecord> records = {}, app::WorkPool* pool = nullptr) {
    model = modelWith(std::move(records));
    modelQt = std::make_unique<AppModelQt>(*model);
    window = std::make_unique<PortfolioWindow>(*modelQt, loop, pool ? *pool : inlinePool);
    window->resize(860, 600);
    window->show();
    // Showing the window sets off the opening of the database, so its results have to arrive
    // before a test reads any widget.
    settle();
    return *window;
  }
  // Lets the work that went to the pool come back through the loop.
  void settle() {
    // The order matters: Qt's events come first because they can start work, then the results
    // posted to the loop, then the Qt events which those results caused. Jobs waiting in
    // manualPool are not run here.
    QApplication::processEvents();
    loop.runPosted();
    QApplication::processEvents();
  }
  // Goes straight to the controller, because a file dialog would wait for a person.
  void choose(const std::string& name) {
    window->controller().choose(report(name));
    settle();
  }
  PhotoRecord record(const std::string& name) {
    const auto path = dir / "photos" / name;
    std::filesystem::create_directories(path.parent_path());
    // The counter is raised before use, so the first picture gets 9 and the second 10, and no two
    // pictures of a test are alike.
    testing::makePicture(path, 8 + ++pictures, 6);  // of its own content
    return app::test::storedRecord(path, Status::saved);
  }

  // Finds the first widget with exactly this text that is visible on screen. Texts on hidden tabs
  // do not count, so a null result also serves as proof that something is not shown. The pointer
  // belongs to the window and may go stale when a panel is rebuilt.
  template <class Widget>
  Widget* findText(const QString& text) {
    for (auto* widget : window->findChildren<Widget*>())
      if (widget->isVisible() && widget->text() == text) return widget;
    return nullptr;
  }
  QLabel* label(const QString& text) { return findText<QLabel>(text); }

  // A message box is a window of its own and is not in the picture of the main one, so it has to
  // be passed in.
  void shot(const std::string& name, QWidget* what = nullptr) {
    test::saveScreenshot(what ? *what : *window, name);
  }

  std::unique_ptr<app::AppModel> model;
  std::unique_ptr<AppModelQt> modelQt;
  app::test::ManualPool manualPool;  // for a window whose work waits until the test runs it
  std::unique_ptr<PortfolioWindow> window;
  int pictures = 0;
};

TEST_F(PortfolioWindowTest, AnEmptyPortfolioShowsFiveTabsAndItsNotes) {
  auto& w = open();
  EXPECT_EQ(w.windowTitle(), "Portfolio");
  EXPECT_GE(w.minimumWidth(), 860);
  EXPECT_GE(w.minimumHeight(), 600);
  QStringList sections;
  // The section buttons are told from other push buttons by the accessible name of their parent.
  // They are collected in the order of the widget tree, so the comparison checks the order of the
  // tabs as well.
  for (auto* button : w.findChildren<QPushButton*>())
    if (button->parentWidget()->accessibleName() == "Section") sections << button->text();
  EXPECT_EQ(sections, (QStringList{"Summary", "Photos", "Top keywords", "Shot list", "Submissions"}));
  // With no batch photos there is nothing to add, while importing a report needs no photos and
  // stays possible.
  EXPECT_EQ(w.addButton()->text(), "Add 0 batch photos");
  EXPECT_FALSE(w.addButton()->isEnabled());
  EXPECT_TRUE(w.importButton()->isEnabled());
  EXPECT_FALSE(w.currencyPicker()->isVisible());
  EXPECT_NE(label(app::SummaryRows::emptyNote), nullptr);
  // Opening the window creates the database file, before anything is imported.
  EXPECT_TRUE(std::filesystem::exists(folders.portfolio()));
  shot("portfolio-empty");
}

TEST_F(PortfolioWindowTest, ImportsAKnownReportWithReturnAndShowsItsFigures) {
  // None of these names occurs in the sales report chosen below, so all three of its sales stay
  // unmatched.
  auto& w = open({record("a.jpg"), record("b.jpg"), record("c.jpg")});
  EXPECT_EQ(w.addButton()->text(), "Add 3 batch photos");
  w.addButton()->click();
  settle();
  EXPECT_EQ(w.message()->text(), "3 added, 0 moved, 0 updated");

  choose("f4-alamy-sales.tsv");
  ASSERT_NE(w.importPanel(), nullptr);
  // The expected title is taken from the detected format, so the test checks that the panel shows
  // it without fixing its wording.
  const auto& format = *w.controller().pending()->detection.format;
  EXPECT_NE(label(QString::fromStdString("Detected: " + format.title)), nullptr);
  EXPECT_NE(label("3 sales rows, 0 submissions, 1 rows skipped"), nullptr);
  EXPECT_TRUE(w.importPanel()->importButton()->isEnabled());
  shot("portfolio-panel-known");

  // The key goes to the window and not to a button: Return is the same as Import while a report
  // can be imported.
  QTest::keyClick(&w, Qt::Key_Return);
  settle();
  // The count is read from the database file itself, which shows that the import was stored and
  // not merely displayed.
  EXPECT_EQ(testing::sqlite3(folders.portfolio(), "SELECT count(*) FROM imports;"), "1\n");
  EXPECT_EQ(w.importPanel(), nullptr);
  EXPECT_NE(findText<QPushButton>("Dismiss"), nullptr);
  EXPECT_NE(findText<QToolButton>("3 rows match no photo (they still count in totals)"), nullptr);
  // The import result takes the place of the earlier note about added photos.
  EXPECT_TRUE(w.message()->text().isEmpty());
  shot("portfolio-result");

  // Two currencies: the picker, both in the table, the active one charted.
  EXPECT_TRUE(w.currencyPicker()->isVisible());
  EXPECT_EQ(w.currencyPicker()->currentText(), "USD");
  auto* table = w.summaryTab()->table();
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 1)->text(), "1216.56 USD");
  EXPECT_EQ(table->item(1, 1)->text(), "18.00 EUR");
  // Two rows at 28 each and 36 for the rest make 92, the height the row rules give for a table of
  // two.
  EXPECT_EQ(table->height(), 92);
  EXPECT_NE(label("Earned per month, USD"), nullptr);
  // Setting the index from code does not send activated(), which Qt keeps for a choice made by the
  // user. The test sends it by hand, or the window would not hear of the change.
  w.currencyPicker()->setCurrentIndex(1);
  Q_EMIT w.currencyPicker()->activated(1);
  settle();
  EXPECT_NE(label("Earned per month, EUR"), nullptr);
  findText<QPushButton>("Dismiss")->click();
  settle();
  shot("portfolio-summary");

  EXPECT_TRUE(w.importButton()->isEnabled());
}

TEST_F(PortfolioWindowTest, AnUnknownReportWaitsForAnAgencyName) {
  auto& w = open();
  // No known layout fits this report, so the panel asks for an agency and a column mapping, and
  // Import stays off until there is a name.
  choose("f8-generic-sales-status.csv");
  ASSERT_NE(w.importPanel(), nullptr);
  EXPECT_NE(label("Give the agency a name."), nullptr);
  EXPECT_FALSE(w.importPanel()->importButton()->isEnabled());
  QTest::keyClick(&w, Qt::Key_Return);  // does nothing while Import is off
  settle();
  shot("portfolio-panel-unknown");
  // At the window's smallest size the column mapping scrolls; its eight pickers keep their height.
  ASSERT_EQ(w.size(), QSize(860, 600));
  const auto pickers = w.importPanel()->findChildren<QComboBox*>();
  ASSERT_EQ(pickers.size(), 10);  // the header row, the eight columns and the currency
  for (const QComboBox* picker : pickers) {
    EXPECT_GE(picker->height(), picker->sizeHint().height()) << picker->accessibleName().toStdString();
    EXPECT_GE(picker->width(), picker->sizeHint().width()) << picker->accessibleName().toStdString();
  }

  // The agency name is the panel's only text field here. Its pointer is kept through the typing: a
  // panel rebuilt after the first letter would lose the focus and the letters that follow.
  auto* agency = w.importPanel()->findChild<QLineEdit*>();
  ASSERT_NE(agency, nullptr);
  agency->setFocus();
  QTest::keyClicks(agency, "Acme");
  settle();
  EXPECT_EQ(agency->text(), "Acme");  // the panel was not rebuilt under the typing
  EXPECT_EQ(label("Give the agency a name."), nullptr);
  EXPECT_TRUE(w.importPanel()->importButton()->isEnabled());
  // Neither the Return pressed too early nor the typing has stored anything.
  EXPECT_EQ(testing::sqlite3(folders.portfolio(), "SELECT count(*) FROM imports;"), "0\n");
}

TEST_F(PortfolioWindowTest, AnAssumedLayoutCanBeMappedByHandAndSlashedDatesTurned) {
  auto& w = open();
  const auto file = dir / "third-agency.csv";
  // Neither date has a number above 12, so both can be read either way: 05/02/2024 is 2 May or 5
  // February. Only then is the order a real question, and month/day is the one assumed.
  fs::writeFileAtomically(file,
                          "Title,Asset ID,Date,Earnings\nDunes,1,01/02/2024,1.00\nSea,2,05/02/2024,1.00\n");
  w.controller().choose(file);
  settle();
  auto* order = w.importPanel()->findChild<QComboBox*>("dateOrder");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->currentText(), "Dates read as month/day");
  order->setCurrentIndex(1);
  Q_EMIT order->activated(1);
  settle();
  ASSERT_TRUE(w.controller().pending()->parsed);
  // The second sale shows that the file was read again: 05/02/2024 is now 5 February, where the
  // first reading gave 2 May.
  EXPECT_EQ(w.controller().pending()->parsed->sales[1].date, "2024-02-05");
  // The picker is looked up again because the change may have rebuilt the panel and taken the old
  // widget with it.
  order = w.importPanel()->findChild<QComboBox*>("dateOrder");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->currentText(), "Dates read as day/month");
  shot("portfolio-panel-date-order");

  auto* choose = findText<QPushButton>("Choose Columns...");
  ASSERT_NE(choose, nullptr);
  choose->click();
  settle();
  ASSERT_NE(w.importPanel(), nullptr);
  auto* agency = w.importPanel()->findChild<QLineEdit*>();
  ASSERT_NE(agency, nullptr);
  // Mapping by hand starts without an agency. The assumed layout does not carry over a name, so
  // Import has to wait for one.
  EXPECT_EQ(agency->text(), "");
  EXPECT_NE(label("Give the agency a name."), nullptr);
  EXPECT_EQ(findText<QPushButton>("Choose Columns..."), nullptr);
  // The mapping has many combo boxes, so this one is found by its accessible name.
  QComboBox* headerRow = nullptr;
  for (auto* box : w.importPanel()->findChildren<QComboBox*>())
    if (box->accessibleName() == "Header row") headerRow = box;
  ASSERT_NE(headerRow, nullptr);
  EXPECT_EQ(headerRow->currentIndex(), 0);
  // The file has three lines, and each is offered as the header. The first one stays chosen.
  EXPECT_EQ(headerRow->count(), 3);
  shot("portfolio-panel-choose-columns");
}

TEST_F(PortfolioWindowTest, ImportingAFileAgainReadOtherwiseAsksBeforeReplacingIt) {
  auto& w = open();
  const auto file = dir / "north.csv";
  // The two amount columns let one file be read in two ways: Earnings adds up to 3.00 and Gross to
  // 19.98.
  fs::writeFileAtomically(file,
                          "Title,Earnings,Gross\nSunset over dunes,1.00,9.99\nBeach at dawn,2.00,9.99\n");
  // Imports the same file with the given column as the net amount. It changes a copy of the
  // pending report and hands it back through change(), so the controller reads the file again with
  // that mapping before Import is pressed.
  const auto importWith = [&](std::int64_t net) {
    w.controller().choose(file);
    settle();
    auto chosen = *w.controller().pending();
    chosen.mapping.agency = "Northlight";
    // The columns found automatically are cleared first, so that just the title and the chosen
    // amount are read.
    chosen.mapping.columns = ColumnMap{};
    chosen.mapping.columns.title = 0;
    chosen.mapping.columns.net = net;
    w.controller().change(chosen);
    settle();
    w.importPanel()->importButton()->click();
    settle();
  };
  // The first call stores the Gross column without a question. The second reads Earnings from the
  // same file, which differs from what is stored and so brings up the question.
  importWith(2);
  importWith(1);
  // The click on Import has returned while the question is still open, so it can be found as a
  // child of the window and answered by the test.
  auto* question = w.findChild<QMessageBox*>("replaceImport");
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->text().endsWith(" with 2 sales. Replace that import?"));
  shot("portfolio-replace-question", question);
  QAbstractButton* replace = nullptr;
  for (auto* button : question->buttons())
    if (button->text() == "Replace") replace = button;
  ASSERT_NE(replace, nullptr);
  replace->click();
  settle();
  // Two rows with 3,000,000 micros mean that the old import was replaced. Had both been kept,
  // there would be four rows and 22,980,000.
  EXPECT_EQ(testing::sqlite3(folders.portfolio(), "SELECT count(*), sum(net_micros) FROM sales;"),
            "2|3000000\n");
}

// Cancel while the import runs stops it: the panel says so while it stops and after, nothing is
// stored, and the report can be imported again or closed.
TEST_F(PortfolioWindowTest, CancelDuringTheImportStopsItAndSaysSo) {
  auto& w = open({}, &manualPool);
  // Runs the queued jobs one at a time until none is left. The loop settles before each, because a
  // result that comes back may queue the next job.
  const auto finish = [&] {
    do settle();
    while (manualPool.runNext());
    settle();
  };
  // Opening the database is queued work too, and has to be done before a report is chosen.
  finish();
  w.controller().choose(report("f5-adobe-sales.csv"));
  finish();
  ImportPanel* panel = w.importPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->importNote()->isVisible());
  panel->importButton()->click();
  // Settling without running the pool leaves the import queued, which holds the panel in its
  // importing state for the checks below.
  settle();
  EXPECT_EQ(panel->importNote()->text(), app::kImportingText);
  EXPECT_TRUE(panel->cancelButton()->isEnabled());
  EXPECT_FALSE(panel->importButton()->isEnabled());
  // The first press only asks the import to stop. The job has not run yet, so the panel shows that
  // it is stopping and takes no second press.
  panel->cancelButton()->click();
  settle();
  EXPECT_EQ(panel->importNote()->text(), QString::fromUtf8(app::kImportStoppingText));
  EXPECT_FALSE(panel->cancelButton()->isEnabled());
  shot("portfolio-import-stopping");
  // Now the job runs, finds that it was cancelled and reports back.
  finish();
  // The same panel is still there: cancelling an import keeps the report pending, so it can be
  // tried again without choosing the file.
  ASSERT_EQ(w.importPanel(), panel);
  EXPECT_TRUE(panel->importNote()->isVisible());
  EXPECT_EQ(panel->importNote()->text(), app::kImportStoppedText);
  EXPECT_TRUE(panel->importButton()->isEnabled());
  EXPECT_TRUE(panel->cancelButton()->isEnabled());
  // A cancelled import is not treated as an error, so no alert appears.
  EXPECT_EQ(w.alert(), nullptr);
  EXPECT_EQ(
      testing::sqlite3(folders.portfolio(), "SELECT count(*) FROM imports; SELECT count(*) FROM sales;"),
      "0\n0\n");
  shot("portfolio-import-cancelled");
  // With no import under way, Cancel has its other meaning and closes the report.
  panel->cancelButton()->click();
  settle();
  EXPECT_EQ(w.importPanel(), nullptr);
}

// The keys of a window: Ctrl+W closes it; Escape is Cancel while a report shows (it stops an import
// under way, and does nothing while the import stops), and closes the window once no report shows.
TEST_F(PortfolioWindowTest, EscapeCancelsTheReportOrClosesAndCtrlWCloses) {
  auto& w = open({}, &manualPool);
  const auto finish = [&] {
    do settle();
    while (manualPool.runNext());
    settle();
  };
  // Presses a key as a user would. The window is shown again if an earlier key closed it, and must
  // be active or its shortcuts do not fire. The key goes to the focused widget first, which may
  // use it itself. A failed ASSERT leaves only this lambda, not the test.
  const auto key = [&](QKeyCombination keys) {
    if (!w.isVisible()) w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, keys.key(), keys.keyboardModifiers());
    settle();
  };
  finish();
  key(QKeyCombination(Qt::CTRL | Qt::Key_W));
  EXPECT_FALSE(w.isVisible());
  finish();

  // The window is still closed after Ctrl+W. The controller works without it, and the next key
  // shows it again.
  w.controller().choose(report("f5-adobe-sales.csv"));
  finish();
  ASSERT_NE(w.importPanel(), nullptr);
  w.importPanel()->importButton()->click();
  settle();
  ASSERT_EQ(w.importPanel()->importNote()->text(), app::kImportingText);
  key(QKeyCombination(Qt::Key_Escape));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.importPanel()->importNote()->text(), QString::fromUtf8(app::kImportStoppingText));
  key(QKeyCombination(Qt::Key_Escape));  // stopping: nothing more
  EXPECT_TRUE(w.isVisible());
  finish();
  EXPECT_EQ(w.importPanel()->importNote()->text(), app::kImportStoppedText);
  EXPECT_EQ(testing::sqlite3(folders.portfolio(), "SELECT count(*) FROM imports;"), "0\n");

  key(QKeyCombination(Qt::Key_Escape));  // the report goes
  EXPECT_EQ(w.importPanel(), nullptr);
  EXPECT_TRUE(w.isVisible());
  key(QKeyCombination(Qt::Key_Escape));
  EXPECT_FALSE(w.isVisible());
}

TEST_F(PortfolioWindowTest, ADatabaseOfANewerVersionShowsTheAlertAndEmptyTabs) {
  // The folder is made by hand because the file must exist before open() first touches the
  // portfolio.
  std::filesystem::create_directories(folders.portfolio().parent_path());
  // The schema number lives in the database's user_version. It is set before the window opens the
  // file, so the window meets a schema newer than it knows.
  testing::sqlite3(folders.portfolio(), "PRAGMA user_version = 6;");
  auto& w = open();
  ASSERT_NE(w.alert(), nullptr);
  EXPECT_EQ(w.alert()->windowTitle(), "Portfolio");
  EXPECT_TRUE(w.alert()->text().startsWith("The portfolio database was made by a newer Tavimond (schema 6"));
  EXPECT_NE(label(app::SummaryRows::emptyNote), nullptr);
  shot("portfolio-alert", w.alert());
  w.alert()->button(QMessageBox::Ok)->click();
  settle();
  // Closing the alert also clears the error, so it is not shown a second time for the same
  // failure.
  EXPECT_FALSE(w.controller().error());

  // Reopened after the file is gone: a new database.
  std::filesystem::remove(folders.portfolio());
  // Hiding and showing the window makes it try the database again, without the program being
  // restarted.
  w.hide();
  w.show();
  settle();
  EXPECT_TRUE(w.controller().isOpen());
  EXPECT_EQ(w.alert(), nullptr);
}

// Reads the cell as the table shows it, in the current sort order. A cell outside the table gives
// an empty text.
QString cellText(QTableView* table, int row, int column) {
  return table->model()->index(row, column).data().toString();
}

TEST_F(PortfolioWindowTest, EachTabOfAnEmptyPortfolioShowsItsNoteAndKeepsItsControls) {
  auto& w = open();
  const std::vector<std::pair<PortfolioWindow::Tab, const char*>> notes{
      {PortfolioWindow::Tab::photos, app::photosEmptyNote},
      {PortfolioWindow::Tab::keywords, app::keywordsEmptyNote},
      {PortfolioWindow::Tab::shots, app::shotsEmptyNote},
      {PortfolioWindow::Tab::submissions, app::submissionsEmptyNote}};
  for (const auto& [tab, note] : notes) {
    // The tab's number picks the button's text from the list, so the list must keep the order of
    // the Tab values.
    findText<QPushButton>(QStringList{"Summary", "Photos", "Top keywords", "Shot list", "Submissions"}.at(
                              static_cast<int>(tab)))
        ->click();
    settle();
    EXPECT_EQ(w.tab(), tab);
    EXPECT_NE(label(note), nullptr) << note;
    shot("portfolio-empty-" + std::to_string(static_cast<int>(tab)));
  }

  w.setTab(PortfolioWindow::Tab::keywords);
  settle();
  auto* stepper = w.keywordsTab()->stepper();
  EXPECT_TRUE(stepper->isEnabled());
  // Values outside 1 to 20 are pulled back to the nearest end: 0 becomes 1, and thirty steps up
  // from there stop at 20.
  stepper->setValue(0);
  EXPECT_EQ(stepper->value(), 1);
  for (int i = 0; i < 30; ++i) stepper->stepUp();
  EXPECT_EQ(stepper->value(), 20);
  EXPECT_EQ(w.keywordsTab()->stepperLabel()->text(), "At least 20 photos");
  // The minimum and the subjects switch are set before the tab is left, to show that a change of
  // tabs does not reset them.
  w.keywordsTab()->subjectsButton()->click();
  w.setTab(PortfolioWindow::Tab::summary);
  settle();
  w.setTab(PortfolioWindow::Tab::keywords);
  settle();
  EXPECT_EQ(stepper->value(), 20);
  EXPECT_TRUE(w.keywordsTab()->subjectsButton()->isChecked());
}

TEST_F(PortfolioWindowTest, TheTabsShowTheImportedPortfolio) {
  auto& w = open({record("IMG_0412.jpg"), record("IMG_0413.jpg")});
  choose("f3-alamy-portfolio.csv");
  w.importPanel()->importButton()->click();
  settle();
  choose("f4-alamy-sales.tsv");
  w.importPanel()->importButton()->click();
  settle();
  w.addButton()->click();
  settle();
  const auto searches = dir / "searches.txt";
  fs::writeFileAtomically(searches, "lighthouse at night,12\nfox,3\n");
  // The search list goes in through the application model and not through the window, so this also
  // checks that the window's analysis follows the model.
  model->importDemand(searches);
  settle();
  EXPECT_EQ(w.controller().insights()->demand().terms.size(), 2u);

  w.setTab(PortfolioWindow::Tab::photos);
  settle();
  auto* photos = w.photosTab()->page()->table();
  ASSERT_GE(photos->model()->rowCount(), 2);
  EXPECT_EQ(cellText(photos, 0, 0), "IMG_0413.jpg");
  // This one photo holds all of the report's dollar earnings, so it leads the list.
  EXPECT_EQ(cellText(photos, 0, 3), "1216.56 USD");
  // The second name is kept to compare after the switch to euros. The rows stay sorted by the
  // primary currency, so only the amounts may change.
  const QString firstOrder = cellText(photos, 1, 0);
  w.currencyPicker()->setCurrentIndex(1);
  Q_EMIT w.currencyPicker()->activated(1);
  settle();
  EXPECT_EQ(cellText(photos, 0, 0), "IMG_0413.jpg");  // still in the order of dollars
  EXPECT_EQ(cellText(photos, 1, 0), firstOrder);
  EXPECT_EQ(cellText(photos, 0, 3), "0.00 EUR");
  shot("portfolio-photos");

  w.setTab(PortfolioWindow::Tab::shots);
  settle();
  auto* shots = w.shotListTab()->page()->table();
  ASSERT_GE(shots->model()->rowCount(), 1);
  shot("portfolio-shots");

  w.setTab(PortfolioWindow::Tab::submissions);
  settle();
  ASSERT_GE(w.submissionsTab()->table()->model()->rowCount(), 1);
  EXPECT_NE(label(app::submissionsIdeasHeading), nullptr);
  shot("portfolio-submissions");

  w.setTab(PortfolioWindow::Tab::keywords);
  settle();
  // A minimum of one photo lets a keyword used just once into the table.
  w.keywordsTab()->stepper()->setValue(1);
  settle();
  EXPECT_GE(w.keywordsTab()->page()->table()->model()->rowCount(), 1);
  shot("portfolio-keywords");
}

// A header cell of a megabyte: the header row and column pickers show its opening characters, so that
// the panel lays out at once.
TEST_F(PortfolioWindowTest, AHugeHeaderCellIsCutInThePickers) {
  auto& w = open();
  const auto file = dir / "huge-header.csv";
  fs::writeFileAtomically(file,
                          "Picture " + std::string(1'000'000, 'x') + ",Money,When\nDunes,1.00,2024-02-01\n");
  w.controller().choose(file);
  settle();
  ASSERT_NE(w.importPanel(), nullptr);
  int cut = 0;
  for (const QComboBox* box : w.importPanel()->findChildren<QComboBox*>()) {
    for (int i = 0; i < box->count(); ++i) {
      const QString text = box->itemText(i);
      EXPECT_LE(text.size(), 140) << box->accessibleName().toStdString();
      if (text.endsWith(QChar(0x2026))) ++cut;
    }
  }
  EXPECT_EQ(cut, 9);  // the header row's line and the huge cell in each of the eight column pickers
  shot("portfolio-panel-huge-header");
}

TEST_F(PortfolioWindowTest, LongNamesStayOnOneLine) {
  // The name mixes a long run of letters, Hebrew, which reads from right to left, and a character
  // that takes two UTF-16 units. Each of them can upset the height or the cutting of a line.
  auto& w = open({record(std::string(200, 'a') + "_\u05e9\u05dc\u05d5\u05dd_\U0001F98A.jpg")});
  w.addButton()->click();
  settle();
  w.setTab(PortfolioWindow::Tab::photos);
  settle();
  auto* photos = w.photosTab()->page()->table();
  ASSERT_EQ(photos->model()->rowCount(), 1);
  // One line of text is 28 high; a wrapped name would make the row taller.
  EXPECT_EQ(photos->rowHeight(0), 28);
  EXPECT_FALSE(photos->wordWrap());
  // The photo was added from the batch but no report names it as sent to an agency.
  EXPECT_EQ(cellText(photos, 0, 1), "Not submitted");
  shot("portfolio-photos-long");
}

}  // namespace
}  // namespace tavimond::desktop
