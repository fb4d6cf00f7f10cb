// The export sheet over the application model: the agency toggles and their stored text, the default
// categories, the warnings, and saving through the prompter into a folder read back afterwards.
#include "app/desktop/sheets/export_sheet.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>

#include "app/desktop/screen_fit.hpp"
#include "app/desktop/sheet_fixture.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "core/agencies/agency_categories.hpp"
#include "core/export/csv_export.hpp"

namespace tavimond::desktop {
namespace {

using app::AppModel;
using app::test::ManualPool;
using test::expectFitsScreen;
using test::expectWhole;
using test::SheetTest;
namespace stdfs = std::filesystem;

// The lines of the label's text laid out `width` pixels wide, as they read (word joiners left out).
QStringList savedLines(const QLabel* label, int width) {
  // A label does not tell where it breaks its lines, so a text document with the same font, text
  // and wrapping is laid out in its place.
  QTextDocument document;
  document.setDefaultFont(label->font());
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WordWrap);  // as a label wraps: never inside a word
  document.setDefaultTextOption(wrapping);
  document.setPlainText(label->text());
  document.setTextWidth(width);
  document.size();  // laid out
  QStringList lines;
  const QString text = document.toPlainText();
  // A block is one paragraph, and it holds its own lines after wrapping.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      // textStart() counts from the start of the block, so the block's position is added: a line
      // starting at 5 in a block at 20 begins at 25 in the whole text. The joiners are removed
      // after the cut, as removing them earlier would shift these offsets. A space at the end of a
      // line stays, hence "Saved " in the expectations.
      lines << text.mid(block.position() + line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
  }
  return lines;
}

class ExportSheetTest : public SheetTest {
 protected:
  // A batch of `count` described photos, IMG_1.jpg, ...; `keywords` on each.
  std::unique_ptr<AppModel> batch(std::size_t count, std::size_t keywords = 30) {
    // The texts are the same on each photo and only the file names differ, so warnings depend on
    // the number of keywords and on the categories. A test that wants keyword warnings passes a
    // small number, such as 2.
    std::vector<PhotoRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
      auto record = app::test::storedRecord(picture("IMG_" + std::to_string(i + 1) + ".jpg"),
                                            PhotoRecord::Status::described);
      record.title = "Red bicycle by a canal";
      record.description = "A red bicycle leans on a railing by a canal in the morning.";
      for (std::size_t k = 0; k < keywords; ++k) record.keywords.push_back("word" + std::to_string(k));
      records.push_back(std::move(record));
    }
    return modelWith(std::move(records));
  }

  // The callback adds one list for each time files are revealed, so the size of `revealed` counts
  // the calls. The sheet uses the wrapper it is given and has to go before it. Events are
  // processed before the return because the tests read widths and heights, which need a finished
  // layout.
  std::unique_ptr<ExportSheet> open(AppModelQt& model) {
    auto sheet = std::make_unique<ExportSheet>(
        model, prompter, [this](const std::vector<stdfs::path>& files) { revealed.push_back(files); });
    sheet->show();
    QApplication::processEvents();
    return sheet;
  }

  // Reads the file anew, so it tells what the sheet really stored.
  std::optional<std::string> stored(const std::string& key) {
    return SettingsStore(dir / "settings.json").text(key);
  }

  std::vector<std::vector<stdfs::path>> revealed;
};

TEST_F(ExportSheetTest, TogglesStoreTheCanonicalText) {
  auto model = batch(2);
  AppModelQt qt(*model);
  auto sheet = open(qt);
  EXPECT_EQ(sheet->titleLabel()->text(), "Export CSV for 2 photos");
  for (const AgencyCSV kind : AgencyCSV::all()) {
    EXPECT_TRUE(sheet->block(kind).toggle->isChecked());
    EXPECT_FALSE(sheet->block(kind).details->isHidden());
  }
  shot("export-default", sheet.get());
  expectTextsFit(sheet.get());

  sheet->block(AgencyCSV::vecteezy).toggle->click();
  EXPECT_EQ(stored("exportAgencies"), "adobe,shutterstock,dreamstime");
  EXPECT_TRUE(sheet->block(AgencyCSV::vecteezy).details->isHidden());
  sheet->block(AgencyCSV::vecteezy).toggle->click();
  // Vecteezy returns to third place and not to the end: the text follows the fixed order of the
  // agencies, not the order of the clicks.
  EXPECT_EQ(stored("exportAgencies"), "adobe,shutterstock,vecteezy,dreamstime");

  // Junk stays off until the first change rewrites the text without it.
  model->setExportAgenciesRaw("vecteezy, adobe,alamy,,vecteezy");
  // The space before "adobe" makes that part unknown, so it is junk like "alamy" and the empty
  // part. The first change writes "vecteezy,dreamstime": the junk is dropped and the repeated
  // vecteezy is kept once.
  EXPECT_FALSE(sheet->block(AgencyCSV::adobe).toggle->isChecked());
  EXPECT_TRUE(sheet->block(AgencyCSV::vecteezy).toggle->isChecked());
  sheet->block(AgencyCSV::dreamstime).toggle->click();
  EXPECT_EQ(stored("exportAgencies"), "vecteezy,dreamstime");

  for (const AgencyCSV kind : {AgencyCSV::vecteezy, AgencyCSV::dreamstime})
    sheet->block(kind).toggle->click();
  EXPECT_EQ(stored("exportAgencies"), "");
  // The batch still has two photos; with no agency chosen there is no file to write.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
}

TEST_F(ExportSheetTest, AnEmptyBatchCannotBeSaved) {
  auto model = make();
  AppModelQt qt(*model);
  auto sheet = open(qt);
  EXPECT_EQ(sheet->titleLabel()->text(), "Export CSV for 0 photos");
  // No agency was switched off here, so the empty batch alone disables saving.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
}

TEST_F(ExportSheetTest, DefaultCategoriesHoldAtMostOneChoice) {
  auto model = batch(1);
  // Each text holds two choices while a list can show one. The first counts: "Nature" is shown and
  // "Animals/Wildlife" is not.
  model->setDefaultShutterstockRaw("Nature|Animals/Wildlife");
  model->setDefaultDreamstimeRaw("112,7");
  AppModelQt qt(*model);
  auto sheet = open(qt);
  auto* shutterstock = sheet->block(AgencyCSV::shutterstock).category;
  auto* dreamstime = sheet->block(AgencyCSV::dreamstime).category;
  // Both counts include the entry at index 0, which stands for no default; choosing it clears the
  // stored text further down.
  EXPECT_EQ(shutterstock->count(), 27);
  EXPECT_EQ(dreamstime->count(), 85);
  EXPECT_EQ(shutterstock->currentText(), "Nature");
  EXPECT_EQ(shutterstock->accessibleName(), "Shutterstock category");
  // The two lists line up: as wide as each other, starting at one place.
  EXPECT_EQ(shutterstock->width(), dreamstime->width());
  EXPECT_EQ(shutterstock->mapTo(sheet.get(), QPoint()).x(), dreamstime->mapTo(sheet.get(), QPoint()).x());

  // Looked up by name, because the entry at index 0 shifts the list against the array of
  // categories. For Shutterstock the name itself is stored.
  shutterstock->setCurrentIndex(shutterstock->findText(QString::fromStdString(shutterstockCategories()[3])));
  EXPECT_EQ(stored("defaultShutterstock"), shutterstockCategories()[3]);
  shutterstock->setCurrentIndex(0);
  EXPECT_EQ(stored("defaultShutterstock"), "");

  const auto& second = dreamstimeCategories().back();  // neither 112 nor 7
  dreamstime->setCurrentIndex(dreamstime->findText(QString::fromStdString(second.name)));
  // Dreamstime stores the category's number as text, where Shutterstock stores the name.
  EXPECT_EQ(stored("defaultDreamstime"), std::to_string(second.id));
  EXPECT_TRUE(sheet->block(AgencyCSV::dreamstime).warnings->isHidden());  // the default fills every photo
  // Without a default the photo has no Dreamstime category again, so the warning comes back.
  dreamstime->setCurrentIndex(0);
  EXPECT_EQ(stored("defaultDreamstime"), "");
  EXPECT_FALSE(sheet->block(AgencyCSV::dreamstime).warnings->isHidden());
}

TEST_F(ExportSheetTest, FortyFiveWarningsListThirty) {
  auto model = batch(45, 2);  // too few keywords for Vecteezy on every photo
  // Taken from the export code itself, so the test checks which warnings the sheet lists and in
  // what order, not their wording. Each of the 45 photos gives exactly one.
  const auto expected = CSVExport::rows(model->exportItems(), AgencyCSV::vecteezy).warnings;
  ASSERT_EQ(expected.size(), 45u);
  AppModelQt qt(*model);
  auto sheet = open(qt);
  const auto& vecteezy = sheet->block(AgencyCSV::vecteezy);
  EXPECT_EQ(vecteezy.warnings->text(), "45 rows Vecteezy may refuse");
  EXPECT_TRUE(vecteezy.warningList->isHidden());
  // Measured while the list is closed, so the end of the test can check that closing it gives back
  // exactly this height.
  const int collapsed = sheet->height();
  vecteezy.warnings->click();
  EXPECT_FALSE(vecteezy.warningList->isHidden());
  // Thirty lines do not fit a small screen: the agencies scroll, the buttons stay in view.
  QApplication::processEvents();
  expectFitsScreen(sheet.get(), "export sheet, warnings open");
  expectWhole(sheet->saveButton(), sheet.get(), "Save CSV Files...");
  expectWhole(sheet->closeButton(), sheet.get(), "Close");
  EXPECT_TRUE(sheet->scrollArea()->verticalScrollBar()->isVisible());
  const QStringList lines = vecteezy.warningList->text().split('\n');
  // The button still says 45, but the list stops after the first 30, which are the warnings 0 to
  // 29 in their order.
  ASSERT_EQ(lines.size(), 30);
  EXPECT_EQ(lines[0].toStdString(), expected[0].filename + ": " + expected[0].message);
  EXPECT_EQ(lines[29].toStdString(), expected[29].filename + ": " + expected[29].message);
  shot("export-warnings", sheet.get());
  expectTextsFit(sheet.get());
  vecteezy.warnings->click();
  EXPECT_EQ(sheet->height(), collapsed);
}

TEST_F(ExportSheetTest, TheWarningLabelCountsPhotos) {
  auto model = batch(32, 2);  // each photo lacks a category and keywords for Shutterstock
  // 32 photos with two warnings each make 64. The label must say 32, so counting warnings instead
  // of photos would fail.
  ASSERT_EQ(CSVExport::rows(model->exportItems(), AgencyCSV::shutterstock).warnings.size(), 64u);
  AppModelQt qt(*model);
  auto sheet = open(qt);
  EXPECT_EQ(sheet->block(AgencyCSV::shutterstock).warnings->text(), "32 rows Shutterstock may refuse");
}

TEST_F(ExportSheetTest, SavingWritesTheFilesAndEachAttemptReplacesTheLastLine) {
  auto model = batch(2);
  model->setExportAgenciesRaw("adobe,shutterstock");
  AppModelQt qt(*model);
  auto sheet = open(qt);

  // Cancelled: nothing changes.
  sheet->save();
  // The prompter has no answer yet, which acts as a cancelled panel: neither the saved line nor an
  // error appears.
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].prompt, "Save Here");
  EXPECT_EQ(prompter.shown[0].message, "Choose a folder for the CSV files.");
  EXPECT_TRUE(prompter.shown[0].folders && !prompter.shown[0].files && prompter.shown[0].createFolders);
  EXPECT_TRUE(sheet->savedLabel()->isHidden());
  EXPECT_TRUE(sheet->errorLabel()->isHidden());

  // A folder where the second file cannot go: the first stays, the error shows.
  const stdfs::path blocked = dir / "blocked";
  // A folder that bears the second file's name and is not empty, so no file can take its place.
  // Adobe comes first, so its file is already written when the save fails.
  stdfs::create_directories(blocked / "tavimond-shutterstock.csv" / "inside");
  prompter.answer = {blocked};
  sheet->saveButton()->click();
  EXPECT_TRUE(sheet->errorLabel()->text().startsWith("Could not save: "));
  EXPECT_FALSE(sheet->errorLabel()->isHidden());
  EXPECT_TRUE(stdfs::exists(blocked / "tavimond-adobe.csv"));
  // Files are revealed only when the whole save has worked, so the one that was written is not
  // shown either.
  EXPECT_TRUE(revealed.empty());

  const stdfs::path out = dir / "out";
  stdfs::create_directories(out);
  prompter.answer = {out};
  sheet->saveButton()->click();
  // At 10000 pixels the whole text fits on one line, so this checks the wording without any
  // wrapping.
  EXPECT_EQ(savedLines(sheet->savedLabel(), 10000),
            QStringList{"Saved tavimond-adobe.csv, tavimond-shutterstock.csv."});
  // However narrow, the line breaks between the names, never inside one.
  EXPECT_EQ(savedLines(sheet->savedLabel(), 150),
            (QStringList{"Saved ", "tavimond-adobe.csv, ", "tavimond-shutterstock.csv."}));
  EXPECT_FALSE(sheet->savedLabel()->isHidden());
  // The error of the attempt before is gone once a save works.
  EXPECT_TRUE(sheet->errorLabel()->isHidden());
  // One call for the whole save, with both files in the order of the agencies.
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0],
            (std::vector<stdfs::path>{out / "tavimond-adobe.csv", out / "tavimond-shutterstock.csv"}));
  // The written file must equal the text made directly from the same items, so nothing is added or
  // lost on the way to disk.
  EXPECT_EQ(fs::readFile(out / "tavimond-adobe.csv"),
            CSVExport::text(model->exportItems(), AgencyCSV::adobe));
  EXPECT_TRUE(sheet->isVisible());  // saving leaves the sheet open
  shot("export-saved", sheet.get());
  expectTextsFit(sheet.get());

  // The switch the other way: a failure after a success takes down the saved line, which would
  // otherwise seem to speak of this attempt.
  prompter.answer = {blocked};
  sheet->saveButton()->click();
  EXPECT_TRUE(sheet->savedLabel()->isHidden());
  EXPECT_FALSE(sheet->errorLabel()->isHidden());
}

}  // namespace
}  // namespace tavimond::desktop
