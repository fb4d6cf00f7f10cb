// The photo editor over a real application model: typing writes through the binding at once, the
// counters count characters, the facts follow the record, and the check view's near-duplicates,
// copy-space hint and failed checks.
#include "app/desktop/editor/editor_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

#include "app/desktop/editor/editor_text.hpp"
#include "app/desktop/editor/keyword_editor.hpp"
#include "app/desktop/editor/keyword_suggestions.hpp"
#include "app/desktop/editor/place_field.hpp"
#include "app/desktop/editor/submission_check_view.hpp"
#include "app/desktop/screenshots.hpp"
#include "app/desktop/widgets/symbol_label.hpp"
#include "app/model/app_model_fixture.hpp"
#include "core/checks/feature_print.hpp"

namespace tavimond::desktop::test {
namespace {

using app::AppModel;
using Status = PhotoRecord::Status;

void shot(QWidget& widget, const std::string& name) { saveScreenshot(widget, name); }

// Collects matching descendants at any depth. isVisibleTo asks whether a child would show if root
// did, so anything hidden itself or inside a hidden parent is left out.
template <typename T>
std::vector<T*> visible(QWidget& root) {
  std::vector<T*> found;
  for (auto* child : root.findChildren<T*>())
    if (child->isVisibleTo(&root)) found.push_back(child);
  return found;
}

// Reads SymbolLabels only; a plain QLabel such as the "Checking..." line does not appear in the
// list.
QStringList labelTexts(QWidget& root) {
  QStringList texts;
  for (auto* label : visible<SymbolLabel>(root)) texts << label->text();
  return texts;
}

class EditorViewTest : public app::test::AppModelTest {
 protected:
  // Builds the model from the records, then a shown editor on the photo at index `edited`. A test
  // calls this before current() or update(), which both read the model.
  EditorView& open(std::vector<PhotoRecord> records, std::size_t edited = 0) {
    model = modelWith(std::move(records));
    editor = std::make_unique<EditorView>(*model, thumbnails, app::test::places());
    editor->resize(700, 1100);
    editor->show();
    editor->edit(model->photos()[edited].id);
    // Lets pending layout and paint events run, so tests see the settled page.
    QApplication::processEvents();
    return *editor;
  }
  // Starts out as described, so a test that later finds the status edited knows that the edit
  // itself changed it.
  PhotoRecord record(const std::string& name) {
    auto rec = app::test::storedRecord(picture(name), Status::described);
    rec.info.pixelWidth = 6000;
    rec.info.pixelHeight = 4000;
    return rec;
  }
  const PhotoRecord& current(std::size_t i = 0) { return model->photos()[i]; }
  // Stands for a change made outside the editor: copies the record, alters the copy and writes it
  // back whole through a binding, then lets the events run.
  void update(const std::function<void(PhotoRecord&)>& change, std::size_t i = 0) {
    auto binding = model->binding(model->photos()[i].id);
    auto rec = binding->get();
    change(rec);
    binding->set(rec);
    QApplication::processEvents();
  }

  // Members are destroyed in reverse order, so the editor goes first, before the model and the
  // thumbnail cache it was built on.
  ThumbnailCache thumbnails;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<EditorView> editor;
};

TEST_F(EditorViewTest, TypingWritesEachKeystrokeAndCountsCharacters) {
  auto rec = record("IMG_1.jpg");
  // One short of the limit of 70: the first key reaches it and the second passes it.
  rec.title = std::string(69, 'a');
  EditorView& view = open({rec});
  EXPECT_EQ(view.titleField()->text().size(), 69);

  view.titleField()->setFocus();
  // Placed mid-text so that a letter added at the wrong end, or a cursor thrown to the end by the
  // model's answer, would show.
  view.titleField()->setCursorPosition(10);
  QTest::keyClick(view.titleField(), Qt::Key_B);
  EXPECT_EQ(current().title, std::string(10, 'a') + "b" + std::string(59, 'a'));
  EXPECT_EQ(view.titleCounter()->text(), "70 of 70 characters");
  // Exactly at the limit is still allowed; the colour changes only with the 71st character.
  EXPECT_NE(view.titleCounter()->palette().color(QPalette::WindowText), kRed);
  EXPECT_EQ(view.titleField()->cursorPosition(), 11);  // the model's echo leaves the cursor alone

  QTest::keyClick(view.titleField(), Qt::Key_C);
  EXPECT_EQ(view.titleCounter()->text(), "71 of 70 characters");
  EXPECT_EQ(view.titleCounter()->palette().color(QPalette::WindowText), kRed);
  EXPECT_EQ(current().title.size(), 71u);  // never cut
  EXPECT_EQ(current().status, Status::edited);

  // A decomposed é (e + combining acute) is one character.
  view.descriptionField()->setPlainText(QString::fromUtf8("Cafe\u0301"));
  // The record keeps the text as given, five code points, although the counter says 4.
  EXPECT_EQ(current().description, "Cafe\u0301");
  EXPECT_EQ(view.descriptionCounter()->text(), "4 of 200 characters");

  // A change made elsewhere reaches the fields.
  update([](PhotoRecord& r) { r.title = "From the model"; });
  EXPECT_EQ(view.titleField()->text(), "From the model");
  shot(view, "editor_typing");
}

TEST_F(EditorViewTest, FactsFollowTheRecord) {
  auto rec = record("IMG_1.jpg");
  rec.status = Status::fromFile;
  rec.month = 13;  // out of range in a hand-edited batch: no line, no crash
  rec.year = 2024;
  rec.showsPeople = true;
  EditorView& view = open({rec});
  EXPECT_FALSE(view.takenLine()->isVisibleTo(&view));
  EXPECT_EQ(view.describeButton()->text(), "Describe This Photo");
  EXPECT_TRUE(view.peopleWarning()->isVisibleTo(&view));
  EXPECT_TRUE(view.gpsHint()->isVisibleTo(&view));
  EXPECT_FALSE(view.errorLine()->isVisibleTo(&view));

  // Makes the month valid and adds a failure and a check report in one write, so the date line,
  // the button, the error line and the people warning must all react to a single change.
  update([](PhotoRecord& r) {
    r.month = 3;
    r.status = Status::failed;
    r.error = "The model could not read this file.";
    r.checks = CheckReport{};
    r.checks->sharpness = 500;
    r.checks->faces = 2;
  });
  EXPECT_TRUE(view.takenLine()->isVisibleTo(&view));
  EXPECT_EQ(view.takenLine()->text(), "Taken March 2024");
  EXPECT_EQ(view.describeButton()->text(), "Describe Again");
  EXPECT_TRUE(view.errorLine()->isVisibleTo(&view));
  EXPECT_EQ(view.errorLine()->text(), "The model could not read this file.");
  EXPECT_FALSE(view.peopleWarning()->isVisibleTo(&view));  // the check view lists the people instead

  // Editorial: the red warning without a place, the preview with one.
  view.editorialSwitch()->click();
  // No place has been set yet, which is why the warning appears along with the switch.
  EXPECT_TRUE(current().editorial);
  EXPECT_TRUE(view.editorialWarning()->isVisibleTo(&view));
  update([](PhotoRecord& r) {
    r.day = 5;
    r.place =
        Place{.name = "Lyon", .region = "Auvergne-Rhône-Alpes", .country = "France", .countryCode = "FR"};
    r.description = "Boats in the old harbour.";
  });
  EXPECT_EQ(view.takenLine()->text(), "Taken March 5, 2024");
  EXPECT_FALSE(view.gpsHint()->isVisibleTo(&view));
  EXPECT_FALSE(view.editorialWarning()->isVisibleTo(&view));
  ASSERT_TRUE(view.editorialPreview()->isVisibleTo(&view));
  // The preview joins city, country, date and description; the region set above is left out.
  EXPECT_EQ(view.editorialPreview()->text(), "Lyon, France - March 5, 2024: Boats in the old harbour.");
  // Counts the description alone, not the place and date that the preview puts before it.
  EXPECT_EQ(view.descriptionCounter()->text(), "25 of 200 characters");
  shot(view, "editor_facts");
}

TEST_F(EditorViewTest, TheChecksShowWhatWasFoundAndSelectNearDuplicates) {
  std::vector<PhotoRecord> batch;
  // All nine photos get an archive of this one print, so they count as alike once they are
  // compared.
  PhotoChecks::detail::FeaturePrint print;
  for (int i = 1; i <= 9; ++i) {
    batch.push_back(record("IMG_" + std::to_string(i) + ".jpg"));
    batch.back().checks = CheckReport{};
    batch.back().checks->featurePrint = PhotoChecks::detail::archive(print);
  }
  // Copied before the first photo's report is replaced, since the new report has no print. The
  // copy hands it back later, so the page can first be seen without duplicates.
  auto first = batch[0];
  batch[0].checks = CheckReport{};
  batch[0].checks->sharpness = 500;
  batch[0].checks->colorProfile = "sRGB";
  batch[0].checks->copySpace = "left";
  EditorView& view = open(batch);
  QWidget& checks = *view.checks();
  // The list has to match exactly: the copy-space hint set above must not count as a finding.
  EXPECT_EQ(labelTexts(checks),
            QStringList{"Nothing a reviewer is likely to flag was found. Check focus at 100% "
                        "yourself before you submit."});

  // Eight near-duplicates: the count says eight, the strip shows six, a click selects that one photo.
  update([&](PhotoRecord& r) { r.checks->featurePrint = first.checks->featurePrint; });
  model->refreshSimilar();
  QApplication::processEvents();
  // A copy, so the expected ids stay fixed while selections change below. Nine alike photos leave
  // eight others for the first.
  const std::vector<Uuid> others = model->similar().at(current().id);
  ASSERT_EQ(others.size(), 8u);
  // Two photos are selected beforehand, so the click below must replace the selection rather than
  // add to it.
  model->setSelection({current().id, others[3]});
  EXPECT_EQ(
      labelTexts(checks),
      QStringList{"8 similar photos in this batch. Agencies refuse near-duplicates; submit the best one."});
  const auto strip = visible<QToolButton>(checks);
  ASSERT_EQ(strip.size(), 6u);
  // The buttons follow the order of the model's list, which lets the test pair strip[2] with
  // others[2].
  EXPECT_EQ(strip[2]->toolTip().toStdString(), model->photos()[*model->index(others[2])].filename());
  strip[2]->click();
  EXPECT_EQ(model->selection(), std::unordered_set<Uuid>{others[2]});
  // From the keyboard: a thumbnail takes the focus, and Space on it does what its click does.
  EXPECT_EQ(strip[4]->focusPolicy(), Qt::StrongFocus);
  // Reuses the button found before the click, so the strip must not be rebuilt when only the
  // selection changes.
  QTest::keyClick(strip[4], Qt::Key_Space);
  EXPECT_EQ(model->selection(), std::unordered_set<Uuid>{others[4]});

  // The copy-space hint adds the keyword once, and then it goes.
  QPushButton* add = nullptr;
  // Found by its caption, so rewording the button means changing this text and the one in the loop
  // below.
  for (auto* button : visible<QPushButton>(checks))
    if (button->text() == "Add \"copy space\"") add = button;
  ASSERT_NE(add, nullptr);
  add->click();
  QApplication::processEvents();
  EXPECT_EQ(current().keywords, std::vector<std::string>{"copy space"});
  EXPECT_EQ(current().status, Status::edited);
  for (auto* button : visible<QPushButton>(checks)) EXPECT_NE(button->text(), "Add \"copy space\"");
  shot(view, "editor_checks");
}

TEST_F(EditorViewTest, ALongFileNameWrapsInsideThePage) {
  // The name has no spaces, and its run of 40 x's offers no natural place to break a line.
  const std::string name =
      "harbour_at_dawn_with_fishing_boats_and_the_lighthouse_" + std::string(40, 'x') + ".jpg";
  EditorView& view = open({record(name)});
  QApplication::processEvents();
  QLabel* label = view.fileNameLabel();
  EXPECT_EQ(label->toolTip().toStdString(), name);
  // The label's right edge in viewport coordinates, so the comparison holds however deeply the
  // label is nested.
  const int right = label->mapTo(view.viewport(), QPoint(label->width(), 0)).x();
  EXPECT_LE(right, view.viewport()->width());
  // A page no wider than the viewport leaves nothing to scroll sideways.
  EXPECT_LE(view.widget()->width(), view.viewport()->width());
  EXPECT_GT(label->height(), 2 * label->fontMetrics().height());  // wrapped onto several lines
}

TEST_F(EditorViewTest, TabGoesDownThePage) {
  auto rec = record("IMG_1.jpg");
  rec.keywords = {"harbour", "boat", "sunrise"};
  EditorView& view = open({rec});
  // Controls made after the page: chips of a changed list and the results of a place search.
  update([](PhotoRecord& r) { r.keywords = {"harbour", "boat", "sunrise", "sea", "dawn"}; });
  // Brings up result buttons that did not exist when the page was built; the assertion below makes
  // sure there are some to reach.
  QTest::keyClicks(view.place()->searchField(), "Ly");
  ASSERT_FALSE(view.place()->resultButtons().empty());
  QApplication::processEvents();

  QWidget* page = view.widget();
  std::vector<QWidget*> stops;
  QWidget* start = view.titleField();
  // The focus chain is a ring, so the walk ends when it leaves the page or comes back to the
  // title. The cap of 500 stops is a last guard against a chain that does neither.
  for (QWidget* w = start; stops.size() < 500; w = w->nextInFocusChain()) {
    if (!page->isAncestorOf(w) || (w == start && !stops.empty())) break;  // the page's end
    // Keeps only what the Tab key would stop at: hidden or disabled widgets and those that take
    // focus by click alone are passed over.
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
  }
  const auto top = [&](QWidget* w) { return w->mapTo(page, QPoint(0, 0)).y(); };
  const auto reached = [&](QWidget* wanted) {
    return std::find(stops.begin(), stops.end(), wanted) != stops.end();
  };
  // The last chip and the last result are the ones made late. Qt appends new widgets to the chain,
  // so without reordering they would come after the page's other controls.
  EXPECT_TRUE(reached(view.keywords()->chips().back()));
  EXPECT_TRUE(reached(view.place()->resultButtons().back()));
  EXPECT_TRUE(reached(view.editorialSwitch()));
  // From the title on, each stop starts no higher than the middle of the one before.
  for (std::size_t i = 1; i < stops.size(); ++i) {
    // Allows for controls of unequal height in one row. After a stop whose top is 100, a 20-pixel
    // control at 92 passes, as its middle is 102; one at 80 fails with 90.
    EXPECT_GE(top(stops[i]) + stops[i]->height() / 2, top(stops[i - 1]))
        << stops[i - 1]->metaObject()->className() << " then " << stops[i]->metaObject()->className()
        << " at " << i;
  }
}

TEST_F(EditorViewTest, UncheckedAndPendingReportsNeverReadAsAllClear) {
  auto rec = record("IMG_1.jpg");
  EditorView& view = open({rec});
  QWidget& checks = *view.checks();
  bool checking = false;
  // Searches every QLabel, subclasses included, because the waiting line is not a SymbolLabel.
  for (auto* label : visible<QLabel>(checks)) checking = checking || label->text() == "Checking...";
  EXPECT_TRUE(checking);
  // No finding may show while the report is pending, and so no all-clear sentence either.
  EXPECT_TRUE(labelTexts(checks).isEmpty());

  // A report now exists but holds no verdict; it must replace the waiting line with its own
  // message.
  update([](PhotoRecord& r) { r.checks = CheckReport::unchecked(); });
  EXPECT_EQ(labelTexts(checks), QStringList{"This photo could not be checked."});
  for (auto* label : visible<QLabel>(checks)) EXPECT_NE(label->text(), "Checking...");
}

TEST(EditorText, CountersAndLines) {
  EXPECT_EQ(CounterText::of(std::string(70, 'x'), 70).text, "70 of 70 characters");
  EXPECT_FALSE(CounterText::of(std::string(70, 'x'), 70).over);
  EXPECT_TRUE(CounterText::of(std::string(71, 'x'), 70).over);
  // Two code points, thumb and skin tone, make up one character.
  EXPECT_EQ(CounterText::of("\U0001F44D\U0001F3FD", 70).text, "1 of 70 characters");  // emoji with its tone

  PhotoRecord rec;
  EXPECT_EQ(editor::takenLine(rec), std::nullopt);
  rec.month = 3;
  EXPECT_EQ(editor::takenLine(rec), std::nullopt);  // no year
  // The values just outside 1 to 12 on either side, and a negative one.
  for (const std::int64_t month : {0, 13, -1}) {
    rec.month = month;
    rec.year = 2024;
    EXPECT_EQ(editor::takenLine(rec), std::nullopt) << month;
  }
  // The first 31 characters are the whole opening sentence with its space; this checks the
  // singular "photo" and leaves the advice after it free to change.
  EXPECT_EQ(editor::similarLabel(1).substr(0, 31), "1 similar photo in this batch. ");
  rec.info.latitude = 45.0;
  EXPECT_TRUE(editor::lacksGpsPosition(rec));  // a latitude alone is no position
  // A PhotoInfo without dimensions counts as square.
  EXPECT_EQ(editor::aspectRatio(PhotoInfo{}), 1.0);
}

}  // namespace
}  // namespace tavimond::desktop::test
