// The main road as a user walks it, through the program's own composition on the offscreen platform:
// photos added through the open panel (one file that is no photo among them), described by the tiny
// model installed as the small catalog model, typed over in the editor, saved into the originals through
// the real question, exported as CSV, and the program quit and started again. What the program wrote
// is read back by other programs: the exiv2 command and a headless spreadsheet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/desktop/shell/desktop_program.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/model/app_model.hpp"
#include "core/app_support/app_folders.hpp"
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "core/photo/photo_file.hpp"
#include "core/records/batch_file.hpp"
#include "core/settings/settings_store.hpp"
#include "support/installed_tiny_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace tavimond {

// A record as the batch file keeps it, for failure messages.
static void PrintTo(const PhotoRecord& record, std::ostream* out) {
  *out << BatchFile::encodedRecord(record);
}

namespace desktop {
namespace {

using namespace std::chrono_literals;
using Status = PhotoRecord::Status;

// What the user types into the editor for one photo.
struct Typed {
  std::string file;
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
};

const std::vector<Typed> kTyped = {
    {"harbour.jpg",
     "Fishing boats at dawn",
     "Fishing boats moored in a quiet harbour at dawn.",
     {"harbour", "fishing boat", "dawn"}},
    {"street.tif",
     "Old town street",
     "A narrow street of the old town with a small café.",
     {"street", "old town", "café"}},
    {"market.heic",
     "Fruit market stall",
     "Oranges and lemons piled on a market stall.",
     {"market", "oranges", "lemons"}},
};

// Turns the program's loop until `done` holds; false when `limit` passes first.
bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

// The visible top-level widget of this object name, or null.
template <class Widget>
Widget* shown(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->objectName() == name)
      if (auto* widget = qobject_cast<Widget*>(top)) return widget;
  return nullptr;
}

// Answers the modal panel or question named `name` once it shows (it runs its own loop), while the
// returned timer lives.
std::unique_ptr<QTimer> whenShown(const QString& name, std::function<void(QWidget*)> answer) {
  auto poll = std::make_unique<QTimer>();
  QObject::connect(poll.get(), &QTimer::timeout, poll.get(),
                   [timer = poll.get(), name, answer = std::move(answer)] {
                     if (QWidget* modal = shown<QWidget>(name)) {
                       timer->stop();
                       answer(modal);
                     }
                   });
  poll->start(20);
  return poll;
}

// Types `text` into the panel's file name field and accepts: names in the shown folder, or a path.
void choose(QWidget* panel, const std::filesystem::path& folder, const QString& text) {
  auto* dialog = qobject_cast<QFileDialog*>(panel);
  ASSERT_TRUE(dialog);
  dialog->setDirectory(QString::fromStdString(folder.string()));
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(field);
  field->setText(text);
  QMetaObject::invokeMethod(dialog, "accept");
}

// Types `text` key by key; a letter beyond ASCII comes as the text of a key event, as an input method
// hands it over.
void type(QWidget* widget, const std::string& text) {
  for (const QChar c : QString::fromStdString(text)) {
    if (c.unicode() < 0x80)
      QTest::keyClick(widget, static_cast<char>(c.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

QAction* command(MainWindow& window, const char* name) {
  auto* action = window.findChild<QAction*>(name);
  EXPECT_TRUE(action) << name;
  return action;
}

// Runs the application's loop, as the program does, until a quit request is answered.
int quitThroughTheQuitCommand(MainWindow& window) {
  QTimer::singleShot(0, &window, [&window] { command(window, "quit")->trigger(); });
  return QApplication::exec();
}

std::vector<PhotoRecord> batchOnDisk(const std::filesystem::path& file) {
  const auto batch = BatchFile::load(file);
  return batch ? batch->photos : std::vector<PhotoRecord>{};
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// The cells of a tab-separated file with quoted cells, as the spreadsheet writes it.
std::vector<std::vector<std::string>> cells(const std::string& data) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (quoted && c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
      rows.back().back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '\t') {
      rows.back().emplace_back();
    } else if (!quoted && c == '\n') {
      if (i + 1 < data.size()) rows.emplace_back(1);
    } else if (quoted || c != '\r') {
      rows.back().back() += c;
    }
  }
  return rows;
}

class MainRoad : public ::testing::Test {
 protected:
  MainRoad() {
    // A fresh home for the program: its settings name the small model, which is the tiny one.
    std::filesystem::remove_all(SettingsStore::standardPath().parent_path());
    std::filesystem::remove_all(folders.support());
    tavimond::fs::writeFileAtomically(SettingsStore::standardPath(),
                                      json::write(json::Value{{"modelID", VisionModel::small().id}}));
    testing::installTinyModelAsSmall(folders.models());

    std::filesystem::create_directories(photos);
    testing::makePicture(photos / "harbour.jpg", 96, 64);
    testing::makePicture(photos / "street.tif", 96, 64);
    testing::makePicture(work / "market.jpg", 96, 64);
    testing::makeHeic(work / "market.jpg", photos / "market.heic");
    testing::writeText(photos / "notes.jpg", "shopping list: bread, milk\n");
    std::filesystem::create_directories(csvFolder);
  }

  void addThroughThePanel(DesktopProgram& program);
  void describeAll(DesktopProgram& program);
  void typeInTheEditor(DesktopProgram& program, int row, const Typed& typed);
  void saveIntoTheOriginals(DesktopProgram& program);
  void exportCSV(DesktopProgram& program);
  void expectTheSpreadsheetReads();

  std::filesystem::path path(const Typed& typed) const { return photos / typed.file; }

  const AppFolders folders{build::applicationId};
  const testing::TempDir work;
  const std::filesystem::path photos = work / "photos";
  const std::filesystem::path csvFolder = work / "csv";
};

void MainRoad::addThroughThePanel(DesktopProgram& program) {
  const auto answering = whenShown("openPanel", [this](QWidget* panel) {
    choose(panel, photos, R"("harbour.jpg" "street.tif" "market.heic" "notes.jpg")");
  });
  command(program.window(), "addPhotos")->trigger();
  const auto& model = program.model();
  ASSERT_TRUE(settle([&] { return !model.adding() && shown<QMessageBox>("alert"); }));
  auto* alert = shown<QMessageBox>("alert");
  EXPECT_EQ(alert->informativeText(), "1 file could not be read as a photo.\nnotes.jpg");
  ASSERT_EQ(model.photos().size(), 3u);
  for (std::size_t i = 0; i < kTyped.size(); ++i) EXPECT_EQ(model.photos()[i].path, path(kTyped[i]).string());
  alert->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(settle([&] { return !model.lastError(); }));
}

void MainRoad::describeAll(DesktopProgram& program) {
  const auto& model = program.model();
  command(program.window(), "describeNew")->trigger();
  ASSERT_TRUE(settle([&] { return !model.running(); }));
  // Random weights rarely give a usable answer: a photo fails with the engine's message, or is described.
  for (const auto& record : model.photos()) {
    EXPECT_TRUE(record.status == Status::described || record.status == Status::failed) << record.path;
    if (record.status == Status::failed) {
      ASSERT_TRUE(record.error) << record.path;
      EXPECT_FALSE(record.error->empty());
    }
  }
}

void MainRoad::typeInTheEditor(DesktopProgram& program, int row, const Typed& typed) {
  // The rows are in batch order, the order the photos were added in.
  MainWindow& window = program.window();
  const QString id =
      QString::fromStdString(program.model().photos().at(static_cast<std::size_t>(row)).id.string());
  auto* list = window.findChild<QListView*>("photoList");
  ASSERT_TRUE(list);
  const QModelIndex index = list->model()->index(row, 0);
  ASSERT_TRUE(index.data(Qt::AccessibleTextRole).toString().contains(QString::fromStdString(typed.file)));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
  QWidget* editor = nullptr;
  ASSERT_TRUE(settle([&] {
    editor = window.detail();
    return editor && editor->objectName() == "photoEditor" && editor->property("recordId").toString() == id;
  }));

  auto* title = editor->findChild<QLineEdit*>("titleField");
  auto* description = editor->findChild<QPlainTextEdit*>("descriptionField");
  auto* entry = editor->findChild<QLineEdit*>("keywordEntry");
  ASSERT_TRUE(title && description && entry);
  QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
  type(title, typed.title);
  QTest::keyClick(description, Qt::Key_A, Qt::ControlModifier);
  type(description, typed.description);
  // The model's keywords go, one chip at a time; the typed ones come in one line.
  for (int guard = 0; guard < 200; ++guard) {
    QToolButton* remove = nullptr;
    for (auto* button : editor->findChildren<QToolButton*>())
      if (button->isVisible() && button->accessibleName().startsWith("Remove ")) remove = button;
    if (!remove) break;
    remove->click();
    QApplication::processEvents();
  }
  type(entry, joined(typed.keywords, ", "));
  QTest::keyClick(entry, Qt::Key_Return);
  QApplication::processEvents();
}

void MainRoad::saveIntoTheOriginals(DesktopProgram& program) {
  const auto& model = program.model();
  auto* list = program.window().findChild<QListView*>("photoList");
  list->setFocus();
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(model.selection().size(), 3u);

  QString asked;
  int questions = 0;
  const auto answering = whenShown("question", [&](QWidget* shownBox) {
    auto* box = qobject_cast<QMessageBox*>(shownBox);
    ++questions;
    asked = box->text();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Save into the Originals") button->click();
  });
  command(program.window(), "saveToFiles")->trigger();
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(asked, "Save metadata into 3 photos?");
  ASSERT_TRUE(settle([&] { return !model.savingPhotos(); }));
  EXPECT_EQ(model.progressText(), "Saved metadata into 3 photos.");
  EXPECT_FALSE(model.lastError()) << model.lastError().value_or("");
}

void MainRoad::exportCSV(DesktopProgram& program) {
  command(program.window(), "exportCSV")->trigger();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(
      settle([&] { return (sheet = program.window().findChild<QWidget*>("exportSheet")) != nullptr; }));
  for (const char* id : {"adobe", "shutterstock", "vecteezy", "dreamstime"}) {
    auto* toggle = sheet->findChild<QCheckBox*>(QString("agency_") + id);
    ASSERT_TRUE(toggle) << id;
    const bool wanted = std::string(id) == "adobe" || std::string(id) == "shutterstock";
    if (toggle->isChecked() != wanted) toggle->click();
  }
  const auto answering = whenShown("openPanel", [this](QWidget* panel) {
    choose(panel, work.path(), QString::fromStdString(csvFolder.string()));
  });
  sheet->findChild<QPushButton*>("saveCSVFiles")->click();
  EXPECT_TRUE(sheet->findChild<QLabel*>("savedFiles")->isVisible());
  EXPECT_FALSE(sheet->findChild<QLabel*>("exportError")->isVisible());
  EXPECT_TRUE(std::filesystem::exists(csvFolder / "tavimond-adobe.csv"));
  EXPECT_TRUE(std::filesystem::exists(csvFolder / "tavimond-shutterstock.csv"));
  EXPECT_FALSE(std::filesystem::exists(csvFolder / "tavimond-vecteezy.csv"));
  sheet->findChild<QPushButton*>("closeExport")->click();
  ASSERT_TRUE(settle([&] { return !program.model().showExport(); }));
}

// Both files open in the spreadsheet, which reads back every photo's typed words in their cells.
void MainRoad::expectTheSpreadsheetReads() {
  const std::filesystem::path out = work / "spreadsheet";
  const std::string command = "soffice -env:UserInstallation=file://" + (work / "office-profile").string() +
                              " --headless --infilter=CSV:44,34,76,1"
                              " --convert-to 'csv:Text - txt - csv (StarCalc):9,34,76,1' --outdir '" +
                              out.string() + "' '" + (csvFolder / "tavimond-adobe.csv").string() + "' '" +
                              (csvFolder / "tavimond-shutterstock.csv").string() + "' >'" +
                              (work / "soffice.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::readText(work / "soffice.log");
  for (const std::string name : {"tavimond-adobe.csv", "tavimond-shutterstock.csv"}) {
    const auto rows = cells(testing::readText(out / name));
    ASSERT_EQ(rows.size(), 1 + kTyped.size()) << name;
    for (const Typed& typed : kTyped) {
      const auto row =
          std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r[0] == typed.file; });
      ASSERT_NE(row, rows.end()) << name << " " << typed.file;
      // Adobe Stock takes the title; Shutterstock the description, which fits its limit here.
      const std::string& text = name == "tavimond-adobe.csv" ? typed.title : typed.description;
      EXPECT_EQ(row->at(1), text) << name;
      EXPECT_EQ(row->at(2), joined(typed.keywords, ", ")) << name;
    }
  }
}

TEST_F(MainRoad, AddDescribeEditSaveExportQuitAndStartAgain) {
  std::vector<PhotoRecord> left;
  {
    DesktopProgram program([] { QCoreApplication::exit(0); });
    program.open({});
    addThroughThePanel(program);
    describeAll(program);
    for (std::size_t i = 0; i < kTyped.size(); ++i) typeInTheEditor(program, static_cast<int>(i), kTyped[i]);
    for (const auto& record : program.model().photos())
      EXPECT_EQ(record.status, Status::edited) << record.path;
    saveIntoTheOriginals(program);
    exportCSV(program);
    left = program.model().photos();
    EXPECT_EQ(quitThroughTheQuitCommand(program.window()), 0);
  }
  ASSERT_EQ(left.size(), kTyped.size());
  for (std::size_t i = 0; i < kTyped.size(); ++i) {
    const Typed& typed = kTyped[i];
    EXPECT_EQ(left[i].status, Status::saved) << typed.file;
    EXPECT_EQ(left[i].title, typed.title);
    EXPECT_EQ(left[i].description, typed.description);
    EXPECT_EQ(left[i].keywords, typed.keywords);
    // Another program reads back what was typed.
    const auto values = testing::exiv2Tool(path(typed), "XI");
    const auto one = [&](const std::string& key) {
      const auto found = values.find(key);
      return found == values.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(one("Xmp.dc.title"), "lang=\"x-default\" " + typed.title) << typed.file;
    EXPECT_EQ(one("Xmp.dc.description"), "lang=\"x-default\" " + typed.description) << typed.file;
    EXPECT_EQ(one("Xmp.dc.subject"), joined(typed.keywords, ", ")) << typed.file;
  }
  // Saving into the originals taught the keyword memory the typed keywords.
  const std::string memory = testing::readText(folders.support() / "memory.json");
  for (const char* keyword : {"fishing boat", "old town", "oranges"})
    EXPECT_NE(memory.find(keyword), std::string::npos) << keyword;
  expectTheSpreadsheetReads();

  // Started again: every record as it was left, listed as saved.
  DesktopProgram again([] { QCoreApplication::exit(0); });
  again.open({});
  EXPECT_EQ(again.model().photos(), left);
  auto* list = again.window().findChild<QListView*>("photoList");
  ASSERT_EQ(list->model()->rowCount(), 3);
  for (int row = 0; row < 3; ++row)
    EXPECT_TRUE(
        list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString().endsWith(", Saved to file"));
}

TEST_F(MainRoad, QuittingDuringTheDescribeStepWritesTheBatchAndTheRestartShowsItAsLeft) {
  std::vector<PhotoRecord> left;
  {
    DesktopProgram program([] { QCoreApplication::exit(0); });
    program.open({});
    addThroughThePanel(program);
    auto& model = program.model();
    command(program.window(), "describeNew")->trigger();
    ASSERT_TRUE(model.running());
    // The batch on disk is gone before the quit: what is there afterwards, the quit wrote.
    model.waitForSaves();
    std::filesystem::remove(folders.batch());
    EXPECT_EQ(quitThroughTheQuitCommand(program.window()), 0);
    EXPECT_FALSE(model.running());
    left = model.photos();
    ASSERT_TRUE(std::filesystem::exists(folders.batch()));
    EXPECT_EQ(batchOnDisk(folders.batch()), left);
  }
  ASSERT_EQ(left.size(), 3u);
  DesktopProgram again([] { QCoreApplication::exit(0); });
  again.open({});
  EXPECT_EQ(again.model().photos(), left);
  EXPECT_FALSE(again.model().running());
}

// The window closed right after Save, as a window manager closes it: a small window shows how far the
// save is, and the program quits once every photo file is written.
TEST_F(MainRoad, ClosingTheWindowDuringASaveShowsTheSaveUntilEveryFileIsWritten) {
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 8; ++i) {
    PhotoRecord record;
    record.id = Uuid::random();
    record.path = (photos / ("IMG_" + std::to_string(i) + ".jpg")).string();
    testing::makePicture(record.path, 96, 64);
    record.status = Status::described;
    record.title = "Harbour " + std::to_string(i);
    record.keywords = {"harbour", "boat"};
    records.push_back(std::move(record));
  }
  BatchFile(records).save(folders.batch());
  DesktopProgram program([] { QCoreApplication::exit(0); });
  program.open({});
  program.model().setSaveModeRaw("inPlace");
  // As the program runs: closing the last window is a quit request, not the loop's end.
  QApplication::setQuitOnLastWindowClosed(false);
  QString shownFirst = "(no window)";
  bool mainWindowShown = true;
  QTimer::singleShot(0, &program.window(), [&] {
    command(program.window(), "saveToFiles")->trigger();
    program.window().close();
    program.requestQuit();
    mainWindowShown = program.window().isVisible();
    if (auto* wait = shown<QDialog>("quitWait")) shownFirst = wait->findChild<QLabel*>()->text();
  });
  const int code = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(true);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(mainWindowShown);
  EXPECT_EQ(shownFirst, "Saving 1 of 8…");
  EXPECT_FALSE(program.model().savingPhotos());
  for (const auto& record : records)
    EXPECT_EQ(PhotoFile::read(record.path).title, record.title) << record.path;
}

}  // namespace
}  // namespace desktop
}  // namespace tavimond
