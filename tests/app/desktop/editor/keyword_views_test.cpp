// The keyword rules as tables, and the keyword chips, agency fit, removed keywords and place field in
// the photo editor over a real application model and the real place index.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

#include "app/desktop/editor/agency_fit_row.hpp"
#include "app/desktop/editor/detail_views.hpp"
#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/editor/keyword_editor.hpp"
#include "app/desktop/editor/keyword_rules.hpp"
#include "app/desktop/editor/keyword_suggestions.hpp"
#include "app/desktop/editor/place_field.hpp"
#include "app/desktop/editor/removed_keywords.hpp"
#include "app/desktop/screenshots.hpp"
#include "app/desktop/window_fixture.hpp"
#include "app/model/app_model_fixture.hpp"
#include "core/learning/learning_store.hpp"

namespace tavimond::desktop::test {
namespace {

using app::AppModel;
using Status = PhotoRecord::Status;
using List = std::vector<std::string>;

TEST(KeywordRules, ReorderAddAndRemove) {
  const List abcd{"a", "b", "c", "d"};
  const std::vector<std::tuple<std::string, std::string, std::optional<List>>> moves{
      {"a", "c", List{"b", "c", "a", "d"}},
      {"d", "b", List{"a", "d", "b", "c"}},
      {"b", "b", abcd},
      {"x", "b", std::nullopt},  // not a keyword of this list: refused
      {"a", "x", std::nullopt},
  };
  for (const auto& [dragged, target, expected] : moves)
    EXPECT_EQ(keywords::reordered(abcd, dragged, target), expected) << dragged << " onto " << target;

  const std::vector<std::tuple<List, std::string, List>> adds{
      {{"beach"}, "Sunset, beach; SUNSET|sea", {"beach", "sunset", "sea"}},
      {{"New York"}, "new york", {"New York"}},  // the stored keyword is lower-cased to compare
      {{}, "one\ttwo\nthree\r\nfour", {"one", "two", "three", "four"}},
      {{"sky"}, " , ;", {"sky"}},
  };
  for (const auto& [list, entry, expected] : adds) EXPECT_EQ(keywords::added(list, entry), expected) << entry;

  EXPECT_EQ(keywords::removed({"sky", "Sky", "sea", "sky"}, "sky"), (List{"Sky", "sea"}));
}

List distinct(std::size_t count) {
  List list;
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::string(1 + i / 26, 'q'));
  return list;
}

TEST(KeywordRules, AgencyFitLines) {
  const auto texts = [](std::size_t count) {
    std::vector<std::pair<std::string, bool>> lines;
    for (const auto& line : keywords::fitLines(distinct(count))) lines.emplace_back(line.text, line.fits);
    return lines;
  };
  using Lines = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(texts(0), (Lines{{"Adobe Stock 0", true},
                             {"Shutterstock: 7 more", false},
                             {"Alamy: 5 more", false},
                             {"Vecteezy: 5 more", false}}));
  EXPECT_EQ(texts(6)[1], std::make_pair(std::string("Shutterstock: 1 more"), false));
  EXPECT_EQ(
      texts(7),
      (Lines{{"Adobe Stock 7", true}, {"Shutterstock 7", true}, {"Alamy 7", true}, {"Vecteezy 7", true}}));
  EXPECT_EQ(texts(55), (Lines{{"Adobe Stock: 6 cut", false},
                              {"Shutterstock: 5 cut", false},
                              {"Alamy: 5 cut", false},
                              {"Vecteezy: 5 cut", false}}));
}

TEST(KeywordRules, PlaceTexts) {
  Place lyon{.name = "Lyon", .region = "Auvergne-Rhône-Alpes", .country = "France", .countryCode = "FR"};
  EXPECT_EQ(keywords::placeText(lyon), "Lyon, France");
  EXPECT_EQ(keywords::placeChoice(lyon), "Lyon, Auvergne-Rhône-Alpes, France");
  const std::vector<std::pair<double, std::string>> distances{
      {0.4, "Lyon, France (0 km from the GPS position)"},
      {2.5, "Lyon, France (3 km from the GPS position)"},
      {3.2, "Lyon, France (3 km from the GPS position)"},
  };
  for (const auto& [km, text] : distances) {
    lyon.distanceKm = km;
    EXPECT_EQ(keywords::placeText(lyon), text) << km;
  }
  lyon.region.clear();
  EXPECT_EQ(keywords::placeChoice(lyon), "Lyon, France");
}

// Pixels of `widget` in the highlight colour as its window shows it now: what was last drawn on
// screen, not a fresh rendering of the widget.
int highlightedOnScreen(QWidget* widget) {
  QWidget* window = widget->window();
  QApplication::processEvents();
  const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
  const QColor highlight = widget->palette().color(QPalette::Highlight);
  const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor pixel = screen.pixelColor(x, y);
      count += std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
                   std::abs(pixel.blue() - highlight.blue()) <
               40;
    }
  return count;
}

class KeywordViewsTest : public app::test::AppModelTest {
 protected:
  EditorView& open(PhotoRecord rec) {
    model = modelWith({std::move(rec)});
    editor = std::make_unique<EditorView>(*model, thumbnails, app::test::places());
    editor->resize(700, 1200);
    editor->show();
    editor->edit(model->photos()[0].id);
    QApplication::processEvents();
    return *editor;
  }
  PhotoRecord record(List keywords, Status status = Status::described) {
    auto rec = app::test::storedRecord(picture("IMG_1.jpg"), status);
    rec.keywords = std::move(keywords);
    return rec;
  }
  const PhotoRecord& current() { return model->photos()[0]; }
  void shot(const std::string& name) { saveScreenshot(*editor, name); }
  // A drop of plain text on the chip of `target`, as another program or this editor's drag makes it.
  bool dropText(const std::string& target, const QString& text) {
    KeywordChip* chip = nullptr;
    for (auto* c : editor->keywords()->chips())
      if (c->keyword() == target) chip = c;
    if (!chip) return false;
    QMimeData data;
    data.setText(text);
    const QPoint at = chip->rect().center();
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(chip, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(chip, &drop);
    QApplication::processEvents();
    return drop.isAccepted();
  }

  ThumbnailCache thumbnails;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<EditorView> editor;
};

TEST_F(KeywordViewsTest, ChipsTintTheFirstTenRemoveAndReorder) {
  EditorView& view = open(record(distinct(12)));
  auto chips = view.keywords()->chips();
  ASSERT_EQ(chips.size(), 12u);
  EXPECT_EQ(chips[9]->toolTip(), "One of the first ten keywords, which Adobe and Alamy weigh most");
  EXPECT_EQ(chips[10]->toolTip(), "Drag to reorder");

  // Text dropped from elsewhere is refused and changes nothing.
  const List before = current().keywords;
  EXPECT_FALSE(dropText(before[0], "pasted"));
  EXPECT_EQ(current().keywords, before);

  // This editor's drag of the 11th keyword onto the first: it moves into the first ten, tint and all.
  view.keywords()->setDragging(before[10]);
  EXPECT_TRUE(dropText(before[0], QString::fromStdString(before[10])));
  EXPECT_EQ(current().keywords[0], before[10]);
  EXPECT_EQ(current().keywords[1], before[0]);
  EXPECT_EQ(current().status, Status::edited);
  EXPECT_FALSE(view.keywords()->dragging());
  chips = view.keywords()->chips();
  EXPECT_EQ(chips[0]->keyword(), before[10]);
  EXPECT_EQ(chips[0]->toolTip(), "One of the first ten keywords, which Adobe and Alamy weigh most");
  EXPECT_EQ(chips[10]->keyword(), before[9]);
  EXPECT_EQ(chips[10]->toolTip(), "Drag to reorder");

  // The remove button, named for its keyword.
  QToolButton* remove = nullptr;
  for (auto* button : chips[3]->findChildren<QToolButton*>())
    if (button->accessibleName() == QString::fromStdString("Remove " + chips[3]->keyword())) remove = button;
  ASSERT_NE(remove, nullptr);
  const std::string gone = chips[3]->keyword();
  remove->click();
  QApplication::processEvents();
  EXPECT_EQ(current().keywords.size(), 11u);
  EXPECT_EQ(std::count(current().keywords.begin(), current().keywords.end(), gone), 0);

  // Adding from the field: split, normalized, repeats left out, the field emptied.
  view.keywords()->entry()->setText("Harbour, " + QString::fromStdString(current().keywords[0]).toUpper());
  QTest::keyClick(view.keywords()->entry(), Qt::Key_Return);
  EXPECT_EQ(current().keywords.back(), "harbour");
  EXPECT_EQ(current().keywords.size(), 12u);
  EXPECT_TRUE(view.keywords()->entry()->text().isEmpty());
  EXPECT_FALSE(view.keywords()->addButton()->isEnabled());
  shot("editor_keywords");
}

TEST_F(KeywordViewsTest, ChipsMoveAndGoFromTheKeyboard) {
  EditorView& view = open(record({"harbour", "boat", "sunrise", "sea"}));
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  const auto focusedChip = [&]() -> std::string {
    auto* chip = qobject_cast<KeywordChip*>(QApplication::focusWidget());
    return chip ? chip->keyword() : std::string("(no chip)");
  };
  view.keywords()->chips()[1]->setFocus();
  ASSERT_EQ(focusedChip(), "boat");

  // Ctrl+Left/Right move the focused chip one place; the focus goes with it; the ends stay put.
  const std::vector<std::pair<Qt::Key, List>> moves = {
      {Qt::Key_Right, {"harbour", "sunrise", "boat", "sea"}},
      {Qt::Key_Right, {"harbour", "sunrise", "sea", "boat"}},
      {Qt::Key_Right, {"harbour", "sunrise", "sea", "boat"}},
      {Qt::Key_Left, {"harbour", "sunrise", "boat", "sea"}},
  };
  for (const auto& [key, expected] : moves) {
    QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(current().keywords, expected);
    EXPECT_EQ(focusedChip(), "boat");
  }
  EXPECT_EQ(current().status, Status::edited);

  // Delete removes the focused keyword; the focus goes to the one after it, then back to the last.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(current().keywords, (List{"harbour", "sunrise", "sea"}));
  EXPECT_EQ(focusedChip(), "sea");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  QApplication::processEvents();
  EXPECT_EQ(current().keywords, (List{"harbour", "sunrise"}));
  EXPECT_EQ(focusedChip(), "sunrise");
}

// The suggestions under the keywords: what each source shows, their limits, the reorder button's
// condition, and a click that appends a keyword and takes its button away.
TEST_F(KeywordViewsTest, SuggestionsFromBuyerSearchesAndHabits) {
  const LearningStore store(folders.support());
  auto rec = record({"sea", "boat", "harbour"});
  rec.title = "Harbour boats at sea";
  const auto buttons = [&](const std::string& name) {
    std::vector<QPushButton*> found;
    for (auto* button : editor->suggestions()->findChildren<QPushButton*>())
      if (button->isVisibleTo(editor->suggestions()) && button->text().toStdString() == name)
        found.push_back(button);
    return found;
  };
  const std::string reorder = "Order by Buyer Searches and Your Habits";

  // Neither source: nothing at all.
  open(rec);
  EXPECT_TRUE(editor->suggestions()->isHidden());

  // Buyer searches of which none fits the photo: only the reorder button.
  store.save(DemandList::parse("mountain lake,5\n", "searches.csv"));
  editor.reset();
  open(rec);
  EXPECT_FALSE(editor->suggestions()->isHidden());
  EXPECT_TRUE(editor->suggestions()->searches().empty());
  EXPECT_EQ(buttons(reorder).size(), 1u);

  // A memory of one photo and no searches: the reorder button again, nothing to suggest yet.
  KeywordMemory memory;
  const List learned{"sea",  "boat", "harbour", "rope", "pier", "dock", "gull",   "mast",
                     "sail", "wave", "tide",    "buoy", "net",  "hull", "anchor", "london"};
  memory.learn(learned);
  store.save(memory);
  store.save(DemandList{});
  editor.reset();
  open(rec);
  EXPECT_TRUE(editor->suggestions()->habits().empty());
  EXPECT_EQ(buttons(reorder).size(), 1u);

  // Seven fitting searches (and three that never fit) and a memory of three photos: six and eight at most,
  // heaviest and strongest first, no place name.
  memory.learn(learned);
  memory.learn(learned);
  store.save(memory);
  store.save(
      DemandList::parse("sea harbour,70\nharbour boat,60\nboat sea,50\nsea boat,40\nharbour sea,30\n"
                        "boats harbour,20\nsea boats,10\nsea,100\nto sea,90\nmountain lake,80\n",
                        "searches.csv"));
  editor.reset();
  open(rec);
  EXPECT_EQ(editor->suggestions()->searches(),
            (List{"sea harbour", "harbour boat", "boat sea", "sea boat", "harbour sea", "boats harbour"}));
  EXPECT_EQ(editor->suggestions()->habits().size(), 8u);
  EXPECT_EQ(
      std::count(editor->suggestions()->habits().begin(), editor->suggestions()->habits().end(), "london"),
      0);
  shot("editor_suggestions");

  // A click appends the keyword; its button goes and the next search moves up.
  ASSERT_EQ(buttons("+ sea harbour").size(), 1u);
  buttons("+ sea harbour").front()->click();
  QApplication::processEvents();
  EXPECT_EQ(current().keywords, (List{"sea", "boat", "harbour", "sea harbour"}));
  EXPECT_EQ(current().status, Status::edited);
  EXPECT_TRUE(buttons("+ sea harbour").empty());
  EXPECT_EQ(editor->suggestions()->searches().back(), "sea boats");

  // Reordering keeps the first three keywords where they are.
  ASSERT_EQ(buttons(reorder).size(), 1u);
  buttons(reorder).front()->click();
  QApplication::processEvents();
  EXPECT_EQ(List(current().keywords.begin(), current().keywords.begin() + 3),
            (List{"sea", "boat", "harbour"}));
}

TEST_F(KeywordViewsTest, RemovedKeywordsPutBack) {
  auto rec = record({"sea"});
  rec.removed = {{"sky", Suggestion::Reason::generic},
                 {"sky", Suggestion::Reason::duplicate},
                 {"canon", Suggestion::Reason::cameraBrand},
                 {"sea", Suggestion::Reason::plural}};
  EditorView& view = open(rec);
  RemovedKeywords& removed = *view.removedKeywords();
  ASSERT_TRUE(removed.isVisibleTo(&view));
  EXPECT_EQ(removed.toggle()->text(), "Tavimond removed 3 of the model's keywords");
  EXPECT_FALSE(removed.open());
  removed.toggle()->click();
  shot("editor_removed");

  const auto putBack = [&](int row) {
    auto buttons = removed.findChildren<QPushButton*>();
    buttons.removeIf([&](QPushButton* b) { return !b->isVisibleTo(&removed) || b->text() != "Put Back"; });
    ASSERT_GT(static_cast<int>(buttons.size()), row);
    buttons[static_cast<std::size_t>(row)]->click();
    QApplication::processEvents();
  };
  // "sea" is already a keyword: only its entries go, the status stays.
  putBack(2);
  EXPECT_EQ(current().keywords, List{"sea"});
  EXPECT_EQ(current().status, Status::described);
  EXPECT_EQ(current().removed.size(), 3u);

  putBack(0);  // sky: appended once, both entries gone
  EXPECT_EQ(current().keywords, (List{"sea", "sky"}));
  EXPECT_EQ(current().status, Status::edited);
  ASSERT_EQ(current().removed.size(), 1u);
  EXPECT_EQ(current().removed[0].keyword, "canon");
  EXPECT_EQ(removed.toggle()->text(), "Tavimond removed 1 of the model's keywords");

  putBack(0);
  EXPECT_TRUE(current().removed.empty());
  EXPECT_FALSE(removed.isVisibleTo(&view));
}

TEST_F(KeywordViewsTest, PlaceSearchChooseAndChange) {
  EditorView& view = open(record({}));
  PlaceField& field = *view.place();
  QTest::keyClicks(field.searchField(), "L");
  EXPECT_TRUE(field.resultButtons().empty());
  QTest::keyClicks(field.searchField(), "y");
  const auto results = field.resultButtons();
  ASSERT_FALSE(results.empty());
  EXPECT_LE(results.size(), 8u);
  EXPECT_FALSE(current().place);  // typing writes nothing
  shot("editor_place_search");

  QPushButton* lyon = nullptr;
  for (auto* button : results)
    if (button->text().startsWith("Lyon, ") && button->text().endsWith(", France")) lyon = button;
  ASSERT_NE(lyon, nullptr);
  lyon->click();
  QApplication::processEvents();
  ASSERT_TRUE(current().place);
  EXPECT_EQ(current().place->name, "Lyon");
  EXPECT_EQ(current().status, Status::described);  // a place alone is no edit of the words
  EXPECT_TRUE(field.placeLabel()->isVisibleTo(&view));
  EXPECT_EQ(field.placeLabel()->text(), "Lyon, France");
  EXPECT_TRUE(field.changeButton()->isVisibleTo(&view));
  EXPECT_FALSE(field.searchField()->isVisibleTo(&view));
  EXPECT_FALSE(view.gpsHint()->isVisibleTo(&view));
  shot("editor_place_chosen");

  field.changeButton()->click();
  QApplication::processEvents();
  EXPECT_FALSE(current().place);
  EXPECT_TRUE(field.searchField()->isVisibleTo(&view));
  EXPECT_TRUE(field.searchField()->text().isEmpty());
  EXPECT_TRUE(field.resultButtons().empty());

  // From the keyboard: the first result is current, Down and Up move it (not past the ends), Return
  // chooses it. The current one is drawn highlighted on screen, and the highlight moves with it.
  QTest::keyClicks(field.searchField(), "Ly");
  const auto again = field.resultButtons();
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(field.currentResult(), 0u);
  EXPECT_GT(highlightedOnScreen(again[0]), 100);
  EXPECT_EQ(highlightedOnScreen(again[1]), 0);
  QTest::keyClick(field.searchField(), Qt::Key_Up);
  EXPECT_EQ(field.currentResult(), 0u);
  QTest::keyClick(field.searchField(), Qt::Key_Down);
  QTest::keyClick(field.searchField(), Qt::Key_Down);
  QTest::keyClick(field.searchField(), Qt::Key_Up);
  EXPECT_EQ(field.currentResult(), 1u);
  EXPECT_EQ(highlightedOnScreen(again[0]), 0);
  EXPECT_GT(highlightedOnScreen(again[1]), 100);
  shot("editor_place_keyboard");
  const QString second = again[1]->text();
  QTest::keyClick(field.searchField(), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(current().place);
  EXPECT_EQ(QString::fromStdString(current().place->name), second.section(", ", 0, 0));
}

}  // namespace
}  // namespace tavimond::desktop::test

namespace tavimond::desktop::test {
namespace {

// In the window on the small screen, with the keywords filling the editor, the place field sits low: its
// results reach below the editor's bottom edge. The current one stays in view however far the keys move
// it, so that Return chooses a place the user can see.
TEST_F(WindowTest, CurrentPlaceResultStaysInView) {
  auto stored = records({Status::described});
  stored[0].keywords = distinct(26);
  auto& w = open(modelWith(stored));
  w.showMaximized();
  select({0});
  auto* editor = qobject_cast<EditorView*>(w.detail());
  ASSERT_NE(editor, nullptr);
  PlaceField& field = *editor->place();
  editor->ensureWidgetVisible(field.searchField());
  field.searchField()->setFocus();
  QTest::keyClicks(field.searchField(), "Sa");
  QApplication::processEvents();
  const auto results = field.resultButtons();
  ASSERT_EQ(results.size(), 8u);
  const QWidget* viewport = editor->viewport();
  const auto inView = [viewport](const QWidget* control) {
    const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
    return viewport->rect().contains(shown);
  };
  EXPECT_FALSE(inView(results.back())) << "the last result starts out of view, or this shows nothing";
  EXPECT_TRUE(inView(results.front()));
  EXPECT_TRUE(inView(field.searchField()));
  for (std::size_t i = 1; i < results.size(); ++i) {
    QTest::keyClick(field.searchField(), Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(field.currentResult(), i);
    EXPECT_TRUE(inView(results[i])) << i;
  }
  shot("editor_place_last_result_in_view");
  const QString last = results.back()->text();
  QTest::keyClick(field.searchField(), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(model->photos()[0].place);
  EXPECT_EQ(QString::fromStdString(model->photos()[0].place->name), last.section(", ", 0, 0));
}

TEST_F(WindowTest, PlaceForAllSelectedPhotos) {
  auto stored = records({Status::described, Status::saved, Status::described});
  stored[1].place = Place{.name = "Oslo", .region = "Oslo", .country = "Norway", .countryCode = "NO"};
  auto& w = open(modelWith(stored));
  select({0, 1});
  auto* multi = qobject_cast<MultiSelectionView*>(w.detail());
  ASSERT_NE(multi, nullptr);
  PlaceField& field = *multi->place();
  QTest::keyClicks(field.searchField(), "Lyo");
  QPushButton* lyon = nullptr;
  for (auto* button : field.resultButtons())
    if (button->text().startsWith("Lyon, ") && button->text().endsWith(", France")) lyon = button;
  ASSERT_NE(lyon, nullptr);
  lyon->click();
  QApplication::processEvents();
  for (std::size_t i : {0u, 1u}) {
    ASSERT_TRUE(model->photos()[i].place) << i;
    EXPECT_EQ(model->photos()[i].place->name, "Lyon");
  }
  EXPECT_FALSE(model->photos()[2].place);  // not selected
  EXPECT_EQ(model->photos()[0].status, Status::described);
  // The field reads as no place: the search again, empty.
  EXPECT_TRUE(field.searchField()->isVisibleTo(multi));
  EXPECT_TRUE(field.searchField()->text().isEmpty());
  EXPECT_TRUE(field.resultButtons().empty());
}

}  // namespace
}  // namespace tavimond::desktop::test
