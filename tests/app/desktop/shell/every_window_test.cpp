// Every window, sheet, menu and question of the desktop program, built offscreen in the states a user
// meets them in. Their texts name the Linux counterparts of keys, programs and places (Ctrl, Alt, the
// file manager, this computer, the keyring) and end in three full stops, never in the ellipsis
// character. Every window and sheet fits the tests' 1024×700 screen, the main window maximised on it
// shows its editor uncut. TAVIMOND_SHOTS=<folder> also saves the windows no other test saves.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>

#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/editor/keyword_editor.hpp"
#include "app/desktop/editor/place_field.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/portfolio/portfolio_window.hpp"
#include "app/desktop/portfolio/summary_tab.hpp"
#include "app/desktop/ring/drag_ring_section.hpp"
#include "app/desktop/ring/ring_service.hpp"
#include "app/desktop/screen_fit.hpp"
#include "app/desktop/screenshots.hpp"
#include "app/desktop/settings/mcp_settings_view.hpp"
#include "app/desktop/settings/settings_view.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/qt_prompter.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/desktop/window_fixture.hpp"
#include "app/model/update_backend.hpp"
#include "app/portfolio/summary_rows.hpp"
#include "app/upload/upload_model_fixture.hpp"
#include "ring/core/ring_settings.hpp"

namespace tavimond::desktop::test {
namespace {

// The first word or sign in `text` that a Linux user should not meet: the macOS names of the computer,
// its file viewer, its Command key and its password store, the Command and Option key symbols, and the
// ellipsis character. Words count whole and in their case, so "the command line", "Machine" and
// "Commander" pass.
QString foreignWord(const QString& text) {
  static const QRegularExpression foreign(
      R"(\b(?:Mac|Macs|macOS|MacOS|Finder|Command|Cmd|Keychain)\b|[\x{2318}\x{2325}\x{2026}])");
  return foreign.match(text).captured();
}

TEST(LinuxWordings, ForeignWordsCountWholeAndInTheirCase) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"Write a title with the model on this Mac", "Mac"},
      {"Faster and lighter, for Macs with 8 GB of memory.", "Macs"},
      {"Show in Finder", "Finder"},
      {"Press Command-E to export", "Command"},
      {QString::fromUtf8("Export CSV \u2318E"), QString::fromUtf8("\u2318")},
      {QString::fromUtf8("Option (\u2325)"), QString::fromUtf8("\u2325")},
      {QString::fromUtf8("Add Photos\u2026"), QString::fromUtf8("\u2026")},
      {"Saved in the Keychain.", "Keychain"},
      {"Add Photos...", ""},
      {"Run it from the command line", ""},
      {"Machine learning on this computer", ""},
      {"Commander Keen; macro; imac", ""},
      {"Show in File Manager (Ctrl+Shift+E, Alt)", ""},
  };
  for (const auto& [text, word] : cases) EXPECT_EQ(foreignWord(text), word) << text.toStdString();
}

// The user-visible texts of widgets, their actions and item models, with where each was found.
class TextWalk {
 public:
  void add(const QString& where, const QString& text) {
    if (text.trimmed().isEmpty()) return;
    all_.insert(text);
    if (const QString word = foreignWord(text); !word.isEmpty())
      faults_.push_back(where.toStdString() + ": \"" + text.toStdString() + "\" holds " + word.toStdString());
  }

  // `root` and everything below it, hidden parts too (they show in other states).
  void tree(const QString& where, QWidget* root) {
    seen_.clear();
    widget(where, root);
    for (QWidget* child : root->findChildren<QWidget*>()) widget(where, child);
  }

  bool has(const QString& text) const {
    return std::any_of(all_.begin(), all_.end(), [&](const QString& t) { return t.contains(text); });
  }
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void widget(const QString& where, QWidget* w) {
    if (!seen_.insert(w).second) return;
    const QString at =
        where + "/" + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
    for (const QString& text : {w->windowTitle(), w->toolTip(), w->statusTip(), w->whatsThis(),
                                w->accessibleName(), w->accessibleDescription()})
      add(at, text);
    if (auto* label = qobject_cast<QLabel*>(w)) add(at, label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(at, button->text());
    if (auto* box = qobject_cast<QGroupBox*>(w)) add(at, box->title());
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      add(at, line->text());
      add(at, line->placeholderText());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
      add(at, edit->toPlainText());
      add(at, edit->placeholderText());
    }
    if (auto* edit = qobject_cast<QTextEdit*>(w)) {
      add(at, edit->toPlainText());
      add(at, edit->placeholderText());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < combo->count(); ++i) {
        add(at, combo->itemText(i));
        add(at, combo->itemData(i, Qt::ToolTipRole).toString());
      }
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        add(at, tabs->tabText(i));
        add(at, tabs->tabToolTip(i));
      }
    }
    if (auto* bar = qobject_cast<QProgressBar*>(w); bar && bar->isTextVisible()) add(at, bar->text());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      add(at, box->text());
      add(at, box->informativeText());
      add(at, box->detailedText());
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model())
      items(at, *view->model(), {});
    for (QAction* a : w->actions()) action(at, a);
  }

  void action(const QString& where, QAction* a) {
    if (!seen_.insert(a).second) return;
    const QString at = where + "/" + a->text();
    for (const QString& text : {a->text(), a->iconText(), a->toolTip(), a->statusTip(), a->whatsThis()})
      add(at, text);
    for (const QKeySequence& keys : a->shortcuts()) add(at, keys.toString(QKeySequence::NativeText));
    if (a->menu()) widget(where, a->menu());
  }

  void items(const QString& where, const QAbstractItemModel& model, const QModelIndex& parent) {
    for (int column = 0; column < model.columnCount(parent); ++column) {
      if (!parent.isValid()) add(where, model.headerData(column, Qt::Horizontal).toString());
      for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, column, parent);
        for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::StatusTipRole),
                               int(Qt::AccessibleTextRole), int(Qt::AccessibleDescriptionRole)})
          add(where, model.data(index, role).toString());
        if (column == 0 && model.hasChildren(index)) items(where, model, index);
      }
    }
  }

  std::set<const QObject*> seen_;
  std::set<QString> all_;
  std::vector<std::string> faults_;
};

// An update backend that can always check: the settings window shows its Updates section.
class ReadyBackend final : public app::UpdateBackend {
 public:
  void setHttpHeaders(std::map<std::string, std::string>) override {}
  void setAllowedChannels(Channels) override {}
  void start() override {}
  void observeCanCheck(std::function<void(bool)> observer) override { observer(true); }
  void checkForUpdates() override {}
  bool automaticallyChecks() const override { return true; }
  void setAutomaticallyChecks(bool) override {}
  void resetUpdateCycle() override {}
};

// A small harbour picture at dawn, tinted by `hue`, so the screenshots show something like a photo.
void paintHarbour(const std::filesystem::path& path, int hue) {
  QImage image(480, 320, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 200);
  sky.setColorAt(0, QColor::fromHsv((hue + 220) % 360, 120, 160));
  sky.setColorAt(1, QColor::fromHsv((hue + 20) % 360, 140, 250));
  painter.fillRect(QRect(0, 0, 480, 200), sky);
  painter.setBrush(QColor(255, 236, 190));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(150 + hue, 190), 34, 34);
  QLinearGradient sea(0, 200, 0, 320);
  sea.setColorAt(0, QColor::fromHsv((hue + 200) % 360, 150, 150));
  sea.setColorAt(1, QColor::fromHsv((hue + 210) % 360, 170, 70));
  painter.fillRect(QRect(0, 200, 480, 120), sea);
  for (int boat = 0; boat < 3; ++boat) {
    const qreal x = 60 + boat * 140 + hue / 3.0;
    QPainterPath hull;
    hull.moveTo(x, 236);
    hull.lineTo(x + 90, 236);
    hull.lineTo(x + 74, 258);
    hull.lineTo(x + 14, 258);
    hull.closeSubpath();
    painter.fillPath(hull, QColor::fromHsv((hue + boat * 110) % 360, 170, 170));
    painter.fillRect(QRectF(x + 42, 170, 4, 66), QColor(60, 50, 40));
  }
  painter.end();
  std::filesystem::create_directories(path.parent_path());
  image.save(QString::fromStdString(path.string()), "JPG", 90);
}

// 50,000 photos with 20 keywords, 75,000 submissions and 250,000 sales from 2019 to 2024.
Insights largePortfolio() {
  PortfolioSnapshot snapshot;
  const char* agencies[] = {"Shutterstock", "Adobe Stock", "Alamy"};
  for (int n = 0; n < 50'000; ++n) {
    PortfolioPhoto photo{.id = n + 1, .fileName = "IMG_" + std::to_string(n) + ".jpg"};
    for (int k = 0; k < 20; ++k)
      photo.keywords.push_back("keyword" + std::to_string((n * 7 + k * 131) % 3000));
    snapshot.photos.push_back(std::move(photo));
    for (int a = 0; a < 3; ++a)
      if ((n + a) % 2 == 0)
        snapshot.submissions.push_back(
            Submission{.photoID = n + 1, .agency = agencies[a], .status = SubmissionStatus::accepted});
  }
  for (int n = 0; n < 250'000; ++n) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-15", 2019 + (n / 12) % 6, n % 12 + 1);
    snapshot.sales.push_back(SaleRow{.id = n + 1,
                                     .photoID = n % 50'000 + 1,
                                     .agency = agencies[n % 3],
                                     .fileName = "x",
                                     .date = date,
                                     .netMicros = 2'000'000 + n % 300'000,
                                     .currency = n % 10 == 0 ? "EUR" : "USD"});
  }
  return Insights(std::move(snapshot), {});
}

class EveryWindowTest : public WindowTest {
 protected:
  // Walks `widget` and, with TAVIMOND_SHOTS set and a `name`, saves it.
  void visit(const QString& where, QWidget* widget, const std::string& name = {}) {
    QApplication::processEvents();
    walk.tree(where, widget);
    if (widget->isWindow() && widget->isVisible() && !qobject_cast<QMenu*>(widget))
      expectFitsScreen(widget, where.toStdString());
    if (name.empty()) return;
    if (!screenshotsWanted()) return;
    // Thumbnails come from the cache's thread: a screenshot waits a moment for them.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    shot(name, widget);
  }

  // Runs `show` (which opens a modal dialog and waits for it), walks the dialog that comes up, saves it
  // as `name` and closes it.
  void visitModal(const QString& where, const std::string& name, const std::function<void()>& show) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) return;
      seen = true;
      visit(where, dialog, name);
      // A question without a cancel button refuses close(): end it as a dialog.
      if (auto* asDialog = qobject_cast<QDialog*>(dialog))
        asDialog->done(QDialog::Rejected);
      else
        dialog->close();
    });
    show();
    EXPECT_TRUE(seen) << where.toStdString();
  }

  void add(const QString& where, const std::string& text) { walk.add(where, QString::fromStdString(text)); }

  // A batch as a user has it mid-way: described, edited, saved, failed and new photos.
  std::vector<PhotoRecord> harbourBatch() {
    const std::vector<std::pair<Status, std::string>> photos = {
        {Status::described, "Fishing boats in the old harbour at sunrise"},
        {Status::edited, "Harbour wall and lighthouse in morning mist"},
        {Status::saved, "Sailing boats moored at a wooden pier"},
        {Status::failed, ""},
        {Status::new_, ""},
    };
    std::vector<PhotoRecord> batch;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const auto path = dir / "photos" / ("DSC_0" + std::to_string(412 + i) + ".jpg");
      paintHarbour(path, static_cast<int>(i) * 40);
      PhotoRecord rec = app::test::storedRecord(path, photos[i].first);
      rec.info.pixelWidth = 6000;
      rec.info.pixelHeight = 4000;
      rec.title = photos[i].second;
      batch.push_back(std::move(rec));
    }
    PhotoRecord& first = batch[0];
    first.description = "Wooden fishing boats moored in a calm harbour as the sun rises over the sea.";
    first.keywords = {"harbour", "fishing boat", "sunrise", "sea",    "port",  "boats",
                      "dawn",    "calm",         "water",   "wooden", "coast", "mediterranean"};
    first.removed = {{"sky", Suggestion::Reason::generic}, {"nikon", Suggestion::Reason::cameraBrand}};
    first.place = Place{.name = "Marseille",
                        .region = "Provence-Alpes-C\u00f4te d'Azur",
                        .country = "France",
                        .countryCode = "FR"};
    first.day = 14;
    first.month = 6;
    first.year = 2025;
    first.editorial = true;
    first.checks = CheckReport{};
    first.checks->sharpness = 480;
    first.checks->colorProfile = "sRGB";
    first.checks->copySpace = "top";
    first.checks->faces = 1;
    first.checks->text = {"PORT"};
    batch[1].description = "The white lighthouse at the end of the harbour wall in soft morning mist.";
    batch[1].keywords = {"lighthouse", "harbour", "mist", "morning"};
    batch[2].keywords = {"sailing", "pier", "boats"};
    batch[3].error = "The model could not read this file.";
    return batch;
  }

  TextWalk walk;
};

TEST_F(EveryWindowTest, NoWindowSheetMenuOrQuestionNamesAMacThing) {
  auto& w = open(modelWith(harbourBatch()));
  // Opened within the screen, then maximised on it: the editor's right side shows whole.
  expectFitsScreen(&w, "main window as opened");
  w.showMaximized();
  QApplication::processEvents();
  model->setSelection({});
  visit("main window", &w, "main-photos");
  select({0});
  visit("main window, editor", &w, "main-editor");
  auto* editor = qobject_cast<EditorView*>(w.detail());
  ASSERT_NE(editor, nullptr);
  for (QWidget* control : std::initializer_list<QWidget*>{
           editor->keywords()->addButton(), editor->place()->changeButton(), editor->editorialPreview(),
           editor->titleField(), editor->fileNameLabel()}) {
    const int right = control->mapTo(editor->viewport(), QPoint(control->width(), 0)).x();
    EXPECT_LE(right, editor->viewport()->width()) << control->metaObject()->className();
    EXPECT_TRUE(control->isVisible()) << control->metaObject()->className();
  }
  select({0, 1, 2});
  visit("main window, several selected", &w, "main-several");
  select({1});
  visit("main window, edited photo", &w);
  std::unique_ptr<QMenu> rowMenu(w.photoList()->contextMenu(0));
  visit("photo menu", rowMenu.get(), "photo-menu");
  for (const auto status :
       {Status::new_, Status::fromFile, Status::described, Status::edited, Status::saved, Status::failed})
    walk.add("status badge", StatusBadge::of(status).text);
  walk.add("findings badge", PhotoRowText::findingsHelp(1));
  walk.add("findings badge", PhotoRowText::findingsHelp(3));
  model->setSelection({});
  QApplication::processEvents();

  // The sheets and the alert.
  model->setShowModelSetup(true);
  QApplication::processEvents();
  ASSERT_NE(w.sheets()->sheet(), nullptr);
  visit("model setup sheet", w.sheets()->sheet());
  w.sheets()->sheet()->reject();
  model->setShowExport(true);
  QApplication::processEvents();
  ASSERT_NE(w.sheets()->sheet(), nullptr);
  visit("export sheet", w.sheets()->sheet());
  w.sheets()->sheet()->reject();
  QApplication::processEvents();

  testing::ModelFixture uploads;
  w.sheets()->setUploadMaker([&](QWidget* parent, std::vector<std::filesystem::path> files,
                                 std::vector<ExportItem> rows) -> QDialog* {
    return new UploadView(uploads.make(std::move(files), std::move(rows)), nullptr, parent);
  });
  model->setShowUpload(true);
  QApplication::processEvents();
  ASSERT_NE(w.sheets()->sheet(), nullptr);
  // Ticked agencies show their login and protocol rows.
  for (auto* tick : w.sheets()->sheet()->findChildren<QCheckBox*>())
    if (!tick->isChecked()) tick->click();
  visit("upload sheet", w.sheets()->sheet(), "upload-sheet");
  // The upload window goes before the fixture it was made with.
  const QPointer<QDialog> uploadSheet = w.sheets()->sheet();
  uploadSheet->reject();
  QApplication::processEvents();
  delete uploadSheet.data();

  model->setLastError(
      "7 files could not be read as a photo.\nIMG_2041.jpg\nIMG_2042 harbour at dawn, second version.tif\n"
      "notes.jpg\nIMG_2050.heic\nscan-0001.png\nand 2 more.");
  QApplication::processEvents();
  ASSERT_NE(w.sheets()->alert(), nullptr);
  visit("alert", w.sheets()->alert(), "alert-unreadable");
  w.sheets()->alert()->close();
  QApplication::processEvents();

  QAction* about = nullptr;
  for (QAction* a : w.findChildren<QAction*>())
    if (a->text() == "About Tavimond") about = a;
  ASSERT_NE(about, nullptr);
  visitModal("about box", "about", [&] { about->trigger(); });

  // The model's panels and questions: their texts, and the save question as the program shows it.
  prompter.reply.button = 1;  // "Save Copies to a Folder...", then no folder chosen
  model->addPanel();
  model->saveSelectedOrAll();
  model->learnFromFolderPanel();
  model->importDemandPanel();
  loop.runPosted();
  for (const auto& panel : prompter.shown) {
    add("panel", panel.message);
    add("panel", panel.prompt);
  }
  ASSERT_FALSE(prompter.alerts.empty());
  for (const auto& alert : prompter.alerts) {
    add("question", alert.message);
    add("question", alert.informative);
    for (const auto& button : alert.buttons) add("question", button);
    if (alert.suppression) add("question", *alert.suppression);
  }
  QtPrompter shown;
  shown.setParent(&w);
  visitModal("save question", "save-question", [&] { shown.ask(prompter.alerts.front()); });

  // The settings window as the program puts it together, with the updates section.
  app::UpdaterService updater(SettingsStore(dir / "settings.json"), sysLog, std::make_unique<ReadyBackend>());
  velnora::RingSettings ringSettings(SettingsStore(dir / "settings.json"), "velnora");
  SettingsView settings(*modelQt, updater);
  settings.placeSection(SettingsView::Slot::dragRing,
                        new DragRingSection(ringSettings, DragRingSection::Limit::none), {});
  settings.placeSection(SettingsView::Slot::assistant, new MCPSettingsView(loop), "Claude and other AI apps");
  settings.show();
  QApplication::processEvents();
  visit("settings window", &settings);
  // Every section, at its full height.
  if (auto* scroll = settings.findChild<QScrollArea*>()) shot("settings-window", scroll->widget());
  for (const auto limit : {DragRingSection::Limit::overOwnWindow, DragRingSection::Limit::noRing}) {
    DragRingSection section(ringSettings, limit);
    visit("drag ring section", &section);
  }
  for (const auto& entry : RingService::actions()) walk.add("drag ring", entry.title);

  PortfolioWindow portfolio(*modelQt, loop, inlinePool);
  portfolio.show();
  QApplication::processEvents();
  loop.runPosted();
  visit("portfolio window", &portfolio);

  // The Summary tab over 50,000 photos and 250,000 sales of six years: its six-digit earnings are never
  // cut, and its month chart labels what fits.
  {
    SummaryTab large;
    large.resize(1000, 660);  // with its frame, inside the 1024×700 screen
    large.setRows(app::buildSummaryRows(largePortfolio(), std::string("USD")));
    large.show();
    visit("portfolio summary, large", &large, "portfolio-summary-large");
    auto* table = large.findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    for (int row = 0; row < table->rowCount(); ++row) {
      const QTableWidgetItem* earned = table->item(row, 1);
      EXPECT_LE(QFontMetrics(earned->font()).horizontalAdvance(earned->text()), table->columnWidth(1))
          << earned->text().toStdString();
    }
  }

  model->clearBatch();
  QApplication::processEvents();
  visit("empty main window", &w);

  // The walk saw the texts it is meant to see.
  for (const char* expected :
       {"Add Photos...", "Show in File Manager", "Save Copies to a Folder...", "Do not ask again",
        "Upload to agencies", "Category for these photos", "Drag ring", "Alt", "Claude and other AI apps",
        "Updates", "Portfolio", "7 files could not be read as a photo.", "Ctrl+O", "Download the model",
        "Drop photos or a folder here"})
    EXPECT_TRUE(walk.has(expected)) << expected;
  EXPECT_TRUE(walk.faults().empty()) << ::testing::PrintToString(walk.faults());
}

}  // namespace
}  // namespace tavimond::desktop::test
