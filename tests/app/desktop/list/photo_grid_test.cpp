// The photo list over a real application model: rows, badges, tooltips, the selection both ways, the
// context menu and Delete; and the thumbnail cache's thread, keys, failures and memory budget.
#include "app/desktop/list/photo_grid.hpp"
#include "support/qt_wait.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/desktop/screenshots.hpp"
#include "app/model/app_model_fixture.hpp"

namespace tavimond::desktop::test {
namespace {

using app::AppModel;
using Status = PhotoRecord::Status;

void shot(QWidget& widget, const std::string& name) { saveScreenshot(widget, name); }

// A decoder that records the thread of every decode and answers a flat picture, or none for paths
// holding "bad".
struct RecordingDecoder {
  // Guards calls, which the cache's thread appends to while the test's thread reads it through
  // count().
  std::mutex mutex;
  // An entry is written as path, '#' and side, so side 120 of /p/a.jpg becomes "/p/a.jpg#120";
  // attempts that fail are recorded too.
  std::vector<std::pair<std::string, std::thread::id>> calls;
  // The returned function captures this, so the recorder must outlive the cache that calls it. The
  // tests declare it before the cache for that reason.
  ThumbnailCache::Decoder decoder() {
    return [this](const std::string& path, int side) -> std::optional<QImage> {
      {
        const std::lock_guard lock(mutex);
        calls.emplace_back(path + "#" + std::to_string(side), std::this_thread::get_id());
      }
      // Comes after the recording, so that count() includes failed attempts and a retry can be
      // seen.
      if (path.find("bad") != std::string::npos) return std::nullopt;
      // Twice as wide as tall: side 100 gives 100 x 50, the size the budget test measures with.
      QImage image(side, side / 2, QImage::Format_RGB888);
      image.fill(Qt::gray);
      return image;
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Asks for one file at two sides and for a failing one, then asks again for one of each kind, to
// tell a picture answered from memory from one that needs another decode.
TEST(ThumbnailCache, DecodesOnItsThreadKeysBySideAndRetriesFailures) {
  RecordingDecoder decoder;
  ThumbnailCache cache(decoder.decoder());
  QObject receiver;
  std::vector<std::pair<std::string, bool>> results;
  const auto ask = [&](const std::string& path, int side) {
    // The path is captured by value because the callback may run after ask() has returned; results
    // outlives the wait and is captured by reference.
    cache.request(path, side, &receiver,
                  [&, path](const QImage& image) { results.emplace_back(path, !image.isNull()); });
  };
  ask("/p/a.jpg", 120);
  ask("/p/a.jpg", 360);
  ask("/p/bad.jpg", 120);
  // The failure has to answer as well, with a null image; if it stayed silent, the wait would end
  // at two results and fail.
  ASSERT_TRUE(testing::turnEventsUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(cache.keptCount(), 2u);  // two sides of one file; the failure is not kept
  // Read without the lock: the three decodes were recorded before their results arrived, and no
  // further request has been made yet.
  for (const auto& [key, thread] : decoder.calls) EXPECT_NE(thread, std::this_thread::get_id()) << key;

  // A kept picture comes at once without decoding again; the failed one is tried again.
  ask("/p/a.jpg", 120);
  // No events are turned between the request and this check, so the callback must have run inside
  // request() itself.
  EXPECT_EQ(results.size(), 4u);
  ask("/p/bad.jpg", 120);
  ASSERT_TRUE(testing::turnEventsUntil([&] { return results.size() == 5; }));
  // Two sides of a.jpg and two attempts at bad.jpg make four; the repeated request for a.jpg added
  // none.
  EXPECT_EQ(decoder.count(), 4u);
  EXPECT_FALSE(results.back().second);
}

// Blocks the cache's thread in its first decode, so that one request can be cancelled and another
// can lose its receiver while both are still waiting.
TEST(ThumbnailCache, DropsCancelledRequestsAndGoneReceivers) {
  RecordingDecoder decoder;
  std::mutex gate;
  // Taken before the cache exists, so no decode can pass the gate early. Without it the second
  // picture might be decoded before cancel() is reached, and the outcome would depend on timing.
  std::unique_lock hold(gate);
  auto inner = decoder.decoder();
  // The lambda refers to gate and inner, which are declared above the cache and so are still there
  // when the cache is destroyed.
  ThumbnailCache cache([&](const std::string& path, int side) {
    const std::lock_guard wait(gate);  // the first decode waits until the test lets it go
    return inner(path, side);
  });
  QObject receiver;
  int delivered = 0;
  cache.request("/p/first.jpg", 120, &receiver, [&](const QImage&) { ++delivered; });
  // The returned handle is kept because cancelling goes through it; the other two requests ignore
  // theirs.
  auto scrolledAway = cache.request("/p/second.jpg", 120, &receiver, [&](const QImage&) { ++delivered; });
  auto gone = std::make_unique<QObject>();
  // Only the bare pointer is handed over, and the test destroys the object while the request is
  // still queued.
  cache.request("/p/third.jpg", 120, gone.get(), [&](const QImage&) { ++delivered; });
  scrolledAway.cancel();
  gone.reset();
  hold.unlock();
  // The third request never calls back, so its decode shows only in count(). Both conditions are
  // needed to know that the queue has been worked off.
  ASSERT_TRUE(testing::turnEventsUntil([&] { return decoder.count() == 2 && delivered == 1; }));
  // One more turn of the events gives a wrongly posted late delivery the chance to arrive before
  // the final count.
  QApplication::processEvents();
  EXPECT_EQ(delivered, 1);
  // The two entries are first and third: the cancelled second request never reached the decoder.
  EXPECT_EQ(decoder.calls[0].first, "/p/first.jpg#120");
  EXPECT_EQ(decoder.calls[1].first, "/p/third.jpg#120");  // decoded and kept, but not delivered
}

// Fills the cache to its limit with two pictures, touches the older one, then adds a third to see
// which of the two has to go.
TEST(ThumbnailCache, KeepsWithinItsBudgetLeastRecentlyUsedOutFirst) {
  RecordingDecoder decoder;
  // Measured on an image of the decoder's own size and format: 50 lines of 300 bytes are 15000
  // bytes, so the budget of two pictures is 30000 and a third would make 45000.
  const std::size_t picture = QImage(100, 50, QImage::Format_RGB888).sizeInBytes();
  ThumbnailCache cache(decoder.decoder(), picture * 2);
  QObject receiver;
  int delivered = 0;
  for (const char* path : {"/a", "/b"})
    cache.request(path, 100, &receiver, [&](const QImage&) { ++delivered; });
  // Both must have been kept before /a is touched, or the order of use would not be certain.
  ASSERT_TRUE(testing::turnEventsUntil([&] { return delivered == 2; }));
  // This check is also a step of the test: looking a picture up counts as using it. Without it /a
  // would be the oldest and would be dropped in place of /b.
  EXPECT_TRUE(cache.cached("/a", 100));  // /a is now the most recently used
  cache.request("/c", 100, &receiver, [&](const QImage&) { ++delivered; });
  ASSERT_TRUE(testing::turnEventsUntil([&] { return delivered == 3; }));
  EXPECT_TRUE(cache.cached("/a", 100));
  EXPECT_FALSE(cache.cached("/b", 100));
  EXPECT_TRUE(cache.cached("/c", 100));
  EXPECT_LE(cache.keptBytes(), picture * 2);
}

// Runs the real decoder directly, without a cache or its thread, on files made for the test.
TEST(ThumbnailCache, RealFilesComeUprightAndBrokenOnesGiveNothing) {
  testing::TempDir dir;
  const auto rotated = dir.path() / "rotated.jpg";
  testing::makePicture(rotated, 40, 20);
  // Orientation 6 tells a reader to turn the stored 40 x 20 picture a quarter clockwise for
  // display, which makes it 20 x 40.
  testing::editMetadata(
      rotated, [](Exiv2::Image& image) { image.exifData()["Exif.Image.Orientation"] = uint16_t{6}; });
  const auto plain = dir.path() / "plain.png";
  testing::makePicture(plain, 40, 20);
  const auto heic = dir.path() / "photo.heic";
  testing::makeHeic(plain, heic);
  const auto truncated = dir.path() / "truncated.jpg";
  {
    // Keeps the first third of a valid JPEG, so the file begins correctly and then breaks off.
    std::ifstream in(rotated, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  const auto text = dir.path() / "notes.jpg";
  // The name says JPEG and the content is plain text, so the extension alone must not produce a
  // picture.
  std::ofstream(text) << "not a picture";

  const auto decode = ThumbnailCache::coreDecoder();
  // A side of 120 is larger than the picture, and the result below is still 20 x 40: small
  // pictures are not enlarged.
  const auto upright = decode(rotated.string(), 120);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->size(), QSize(20, 40));  // turned upright: taller than wide
  // The left half was red, so after a quarter turn clockwise the top is red.
  EXPECT_GT(qRed(upright->pixel(10, 5)), 200);
  // y = 35 lies near the bottom of the 40 lines, which was the right end of the stored picture
  // before the turn.
  EXPECT_GT(qBlue(upright->pixel(10, 35)), 200);
  // Here the side is smaller than the picture: the longer edge goes from 40 to 10 and the other
  // follows from 20 to 5.
  const auto fromHeic = decode(heic.string(), 10);
  ASSERT_TRUE(fromHeic);
  EXPECT_EQ(fromHeic->size(), QSize(10, 5));
  // A file cut short, one that is no picture and one that does not exist all give the same empty
  // result, with no exception for the caller to handle.
  for (const auto& path : {truncated, text, dir.path() / "missing.jpg"})
    EXPECT_FALSE(decode(path.string(), 120)) << path;
}

// Changes one record step by step and reads the row's text after each step, so that each
// difference belongs to a single field.
TEST(PhotoRowText, TitlesKeywordCountsAndFindings) {
  PhotoRecord record;
  record.path = "/photos/IMG_1.jpg";
  // Builds the text anew on each call, so changes made to the record in between show up.
  const auto text = [&] { return PhotoRowText::of(record); };
  EXPECT_EQ(text().title, "IMG_1.jpg");
  // Without a title the file name stands in for it, and the subtitle still names the file.
  EXPECT_EQ(text().subtitle, "IMG_1.jpg");
  record.title = "Harbour at dawn";
  record.keywords = {"harbour"};
  EXPECT_EQ(text().title, "Harbour at dawn");
  EXPECT_EQ(text().subtitle, QString::fromUtf8("IMG_1.jpg  \u00b7  1 keywords"));
  record.keywords.push_back("dawn");
  EXPECT_EQ(text().subtitle, QString::fromUtf8("IMG_1.jpg  \u00b7  2 keywords"));

  EXPECT_EQ(text().findings, 0);  // not checked
  record.checks = CheckReport::unchecked();
  EXPECT_EQ(text().findings, 0);
  record.checks = CheckReport{};
  // This sharpness and profile give no finding by themselves, so the starting count is 0 and each
  // field set later adds exactly one.
  record.checks->sharpness = 500;
  record.checks->colorProfile = "sRGB IEC61966-2.1";
  EXPECT_EQ(text().findings, 0);  // checked, nothing found
  record.checks->faces = 1;
  EXPECT_EQ(text().findings, 1);
  record.checks->clippedHighlights = 0.5;
  EXPECT_EQ(text().findings, 2);
  EXPECT_EQ(PhotoRowText::findingsHelp(1), "1 thing a reviewer may flag");
  EXPECT_EQ(PhotoRowText::findingsHelp(2), "2 things a reviewer may flag");
}

TEST(StatusBadge, EachStatusHasItsOwnSymbolAndText) {
  using S = StatusBadge::Symbol;
  const std::vector<std::tuple<Status, S, QString>> table{
      {Status::new_, S::circle, "Not described"},
      {Status::fromFile, S::document, "The file's own title and keywords"},
      {Status::described, S::sparkles, "Described, not saved"},
      {Status::edited, S::pencil, "Edited, not saved"},
      {Status::saved, S::checkmark, "Saved to file"},
      {Status::failed, S::warning, "Failed"},
  };
  for (const auto& [status, symbol, text] : table) {
    // The expected text is printed on failure because the loop would not otherwise show which row
    // of the table was wrong.
    EXPECT_EQ(StatusBadge::of(status).symbol, symbol) << text.toStdString();
    EXPECT_EQ(StatusBadge::of(status).text, text);
  }
}

// Builds a grid over a real model and offers both ends of the selection: select() writes the
// model's, listSelection() reads the view's. Tests compare the two to see that each side follows
// the other.
class PhotoGridTest : public app::test::AppModelTest {
 protected:
  // The new model replaces the old one before the grid is replaced, so a test that opens twice
  // must reset the grid first; otherwise the old grid would for a moment show a model already
  // destroyed.
  PhotoGrid& open(std::vector<PhotoRecord> records) {
    model = modelWith(std::move(records));
    grid = std::make_unique<PhotoGrid>(*model, thumbnails,
                                       [this](const std::string& path) { revealed.push_back(path); });
    // A fixed small size makes 40 rows need scrolling, and showing the grid and turning the events
    // gives the rows real rectangles for clicks and layout checks.
    grid->resize(320, 400);
    grid->show();
    QApplication::processEvents();
    return *grid;
  }
  // File names count from 1 and rows from 0, so row 2 is IMG_3.jpg.
  std::vector<PhotoRecord> records(std::size_t count) {
    std::vector<PhotoRecord> result;
    for (std::size_t i = 1; i <= count; ++i)
      result.push_back(app::test::storedRecord(picture("IMG_" + std::to_string(i) + ".jpg"), Status::new_));
    return result;
  }
  // Selects through the model, as the program does and not as a user would, then turns the events
  // so that the grid can follow.
  void select(const std::vector<int>& rows) {
    std::unordered_set<Uuid> ids;
    for (const int row : rows) ids.insert(model->photos()[static_cast<std::size_t>(row)].id);
    model->setSelection(ids);
    QApplication::processEvents();
  }
  std::set<int> listSelection() {
    std::set<int> rows;
    for (const auto& index : grid->selectionModel()->selectedIndexes()) rows.insert(index.row());
    return rows;
  }
  // Finds an entry by its exact text and returns null when there is none.
  QAction* action(QMenu& menu, const QString& text) {
    for (auto* item : menu.actions())
      if (item->text() == text) return item;
    return nullptr;
  }

  // The order of these members matters: they are destroyed from the bottom up, so the grid goes
  // before the model it shows and the cache it draws from.
  ThumbnailCache thumbnails;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<PhotoGrid> grid;
  // Receives the paths the grid asks to reveal, so that no file manager opens during a test.
  std::vector<std::string> revealed;
};

TEST_F(PhotoGridTest, ARecordWriteRepaintsItsRowAndKeepsSelectionAndScroll) {
  PhotoGrid& list = open(records(40));
  select({30});
  EXPECT_EQ(listSelection(), std::set<int>{30});
  list.scrollTo(list.rows().index(30));
  const int scrolled = list.verticalScrollBar()->value();
  // At position 0 the later comparison would pass even if the list had jumped to the top, so the
  // test stops here unless it really scrolled.
  ASSERT_GT(scrolled, 0);

  // Both spies start after the setup and therefore count only what the record write causes. A
  // model reset would clear the view's selection, so none may happen.
  QSignalSpy reset(&list.rows(), &QAbstractItemModel::modelReset);
  QSignalSpy rowChanged(&list.rows(), &QAbstractItemModel::dataChanged);
  auto binding = model->binding(model->photos()[30].id);
  auto record = binding->get();
  record.title = "Typed";
  binding->set(record);
  QApplication::processEvents();
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(rowChanged.count(), 1);
  EXPECT_EQ(rowChanged.first().at(0).toModelIndex().row(), 30);
  EXPECT_EQ(list.rows().index(30).data().toString(), "Typed");
  EXPECT_EQ(listSelection(), std::set<int>{30});
  EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);

  // The list's own selection reaches the model.
  list.selectionModel()->select(list.rows().index(2), QItemSelectionModel::Select);
  EXPECT_EQ(model->selection().size(), 2u);
  EXPECT_TRUE(model->selection().contains(model->photos()[2].id));
}

TEST_F(PhotoGridTest, ASelectedRowKeepsItsAccentBadgeVisible) {
  auto batch = records(2);
  for (auto& rec : batch) rec.status = Status::described;  // the badge in the accent colour
  PhotoGrid& list = open(std::move(batch));
  select({0});
  // On a scaled display the grabbed image has more pixels than the viewport has units, which is
  // why the lookup below converts its coordinates.
  const QImage image = list.viewport()->grab().toImage();
  const QColor selection = list.palette().color(QPalette::Highlight);
  // Pixels of the badge that stand out from what is behind them (row 0: the selection; row 1: the base).
  const auto standingOut = [&](int row, const QColor& behind) {
    const QRect badge = PhotoRowLayout::of(list.visualRect(list.rows().index(row))).badge;
    int count = 0;
    for (int y = badge.top(); y <= badge.bottom(); ++y)
      for (int x = badge.left(); x <= badge.right(); ++x) {
        // With a scale of 2, a viewport 320 wide gives an image 640 wide, and x = 10 is read at
        // pixel 20.
        const QColor pixel = image.pixelColor(x * image.width() / list.viewport()->width(),
                                              y * image.height() / list.viewport()->height());
        // The differences of the three channels are added, up to 765, and only a sum above 120
        // counts, so faint shading or soft edges do not pass for a visible badge.
        if (std::abs(pixel.red() - behind.red()) + std::abs(pixel.green() - behind.green()) +
                std::abs(pixel.blue() - behind.blue()) >
            120)
          ++count;
      }
    return count;
  };
  EXPECT_GT(standingOut(0, selection), 10);
  EXPECT_GT(standingOut(1, list.palette().color(QPalette::Base)), 10);
}

TEST_F(PhotoGridTest, TheModelsSelectionShowsRowForRow) {
  open(records(10));
  for (const std::vector<int>& rows :
       {std::vector<int>{0}, {9}, {1, 2, 3, 7, 9}, {0, 2, 4, 6, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}}) {
    // Each selection replaces the one before, so the cases also test the steps between them: from
    // one end to the other, into runs with gaps, to all rows and then to none.
    select(rows);
    EXPECT_EQ(listSelection(), std::set<int>(rows.begin(), rows.end()));
    EXPECT_EQ(model->selection().size(), rows.size());  // no echo changes the model's selection
  }
  // The opposite direction: the view selects and the model has to follow.
  grid->selectAll();
  EXPECT_EQ(model->selection().size(), 10u);
  EXPECT_EQ(listSelection().size(), 10u);
}

// A selection the user extends keeps its anchor through every step, whichever ranges the view splits
// it into; only a selection the program makes moves it. Before the fix, every extension after the first
// moved the anchor to the row last reached: "click 1, Shift+click 3, Shift+click 6" selected rows 3-6,
// "from row 3, Shift+Down three times" 2 photos, and after an add Shift+Down twice left out the first
// new photo. Rows are counted from 1 in the traces, from 0 in the code.
TEST_F(PhotoGridTest, AUserExtendedSelectionKeepsItsAnchorThroughEveryStep) {
  // Mouse events go to the viewport, where the rows are, and keys to the grid itself. The helpers
  // go through the grid member, not a reference, because each block below opens a new grid.
  const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                      grid->visualRect(grid->rows().index(row)).center());
  };
  const auto shiftKey = [&](Qt::Key key, int times) {
    for (int i = 0; i < times; ++i) QTest::keyClick(grid.get(), key, Qt::ShiftModifier);
  };
  const auto range = [](int first, int last) {
    std::set<int> rows;
    for (int row = first; row <= last; ++row) rows.insert(row);
    return rows;
  };
  // The model's selection, as rows: what Save, Describe Again and Remove act on.
  const auto modelRows = [&] {
    std::set<int> rows;
    for (const auto& record : model->selected()) rows.insert(grid->rows().rowOf(record.id));
    return rows;
  };
  {
    SCOPED_TRACE("click row 1, Shift+click row 3, Shift+click row 6");
    open(records(8)).setFocus();
    click(0);
    click(2, Qt::ShiftModifier);
    click(5, Qt::ShiftModifier);
    // The first click set the anchor at row 0 and the second Shift+click must leave it there: rows
    // 0-5, not 2-5.
    EXPECT_EQ(listSelection(), range(0, 5));
    EXPECT_EQ(modelRows(), range(0, 5));
    click(1, Qt::ShiftModifier);  // back towards the anchor: the selection shrinks to it
    EXPECT_EQ(modelRows(), range(0, 1));
    QTest::keyClick(grid.get(), Qt::Key_Delete);  // Remove acts on exactly those photos
    // Rows 0 and 1 are removed, which leaves 6 of 8 with IMG_3.jpg in front.
    EXPECT_EQ(model->photos().size(), 6u);
    EXPECT_EQ(model->photos().front().filename(), "IMG_3.jpg");
    grid.reset();
  }
  {
    SCOPED_TRACE("from row 3, Shift+Down three times, then Shift+Up past the anchor");
    open(records(8)).setFocus();
    click(2);
    shiftKey(Qt::Key_Down, 3);
    // The anchor is row 2 and three steps down end at row 5.
    EXPECT_EQ(modelRows(), range(2, 5));
    shiftKey(Qt::Key_Up, 5);
    // Five steps up from row 5 reach row 0, past the anchor, so the selection now lies on its
    // other side as rows 0-2.
    EXPECT_EQ(modelRows(), range(0, 2));
    EXPECT_EQ(listSelection(), range(0, 2));
    // A selection the program makes moves the anchor: a near-duplicate picked in the editor.
    model->setSelection({model->photos()[6].id});
    // The grid must have taken over the model's selection before the next key, or the keys would
    // still extend from the old anchor.
    QApplication::processEvents();
    shiftKey(Qt::Key_Up, 2);
    // Anchor 6 and two steps up give rows 4-6.
    EXPECT_EQ(modelRows(), range(4, 6));
    grid.reset();
  }
  // The click leaves an anchor at row 1, which the added photos have to replace; the untouched
  // list has no such anchor. Both must end alike.
  for (const bool clickedBefore : {false, true}) {
    SCOPED_TRACE(clickedBefore ? "a second launch adds photos after a click on row 2"
                               : "a second launch adds photos to an untouched list");
    open(records(3)).setFocus();
    if (clickedBefore) click(1);
    addNow(*model, {picture("new_1.jpg"), picture("new_2.jpg"), picture("new_3.jpg")});
    QApplication::processEvents();
    // Rows 0-2 were there before, so row 3 is the first new photo. The steps below start from it,
    // hence the assertion.
    ASSERT_EQ(listSelection(), std::set<int>{3});
    shiftKey(Qt::Key_Down, 2);
    EXPECT_EQ(modelRows(), range(3, 5));
    click(4, Qt::ShiftModifier);
    EXPECT_EQ(modelRows(), range(3, 4));
    grid.reset();  // before the model it shows
  }
}

TEST_F(PhotoGridTest, ContextMenuActsOnItsRowAndLeavesTheSelection) {
  PhotoGrid& list = open(records(3));
  select({0});
  const QRect row2 = list.visualRect(list.rows().index(2));
  // A right click on row 2 must not move the selection away from row 0.
  QTest::mouseClick(list.viewport(), Qt::RightButton, {}, row2.center());
  EXPECT_EQ(listSelection(), std::set<int>{0});

  // The menu is built for a row without being shown, so the test can inspect and trigger its
  // entries without a popup waiting for input.
  std::unique_ptr<QMenu> menu(list.contextMenu(2));
  QStringList texts;
  for (auto* item : menu->actions()) texts << (item->isSeparator() ? "-" : item->text());
  EXPECT_EQ(texts, QStringList({"Describe Again", "Show in File Manager", "-", "Remove from Batch"}));
  action(*menu, "Show in File Manager")->trigger();
  EXPECT_EQ(revealed, std::vector<std::string>{model->photos()[2].path});

  // Taken before the removal and compared afterwards by id, so the check does not depend on row
  // positions.
  const Uuid kept0 = model->photos()[0].id;
  action(*menu, "Remove from Batch")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(names(*model), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
  EXPECT_EQ(model->selection(), std::unordered_set<Uuid>{kept0});
  EXPECT_EQ(listSelection(), std::set<int>{0});
}

TEST_F(PhotoGridTest, DeleteRemovesTheSelectedRowsInOneChange) {
  PhotoGrid& list = open(records(5));
  // Two rows that are not neighbours: removing them one by one would report two changes where one
  // is expected.
  select({1, 3});
  int batchChanges = 0;
  const auto observer = model->observe([&](const AppModel::Change& change) {
    if (change.field == AppModel::Field::photos) ++batchChanges;
  });
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Delete);
  // The observer refers to a local counter and so is taken off before the test ends.
  model->unobserve(observer);
  EXPECT_EQ(batchChanges, 1);
  EXPECT_EQ(names(*model), (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg", "IMG_5.jpg"}));
  EXPECT_TRUE(model->selection().empty());
}

TEST_F(PhotoGridTest, RowsShowTooltipsThumbnailsAndTheEmptyState) {
  auto batch = records(3);
  batch[0].title = "A long title that will not fit into the narrow sidebar of the main window at all";
  batch[0].keywords = {"harbour", "boats", "dawn"};
  batch[1].status = Status::edited;
  batch[1].path = (dir / "photos" / "bad.jpg").string();  // missing: keeps its placeholder
  batch[2].status = Status::saved;
  batch[2].checks = CheckReport{};
  batch[2].checks->sharpness = 500;
  batch[2].checks->colorProfile = "sRGB IEC61966-2.1";
  // Two faces are still one finding, as the tooltip checked below says.
  batch[2].checks->faces = 2;
  PhotoGrid& list = open(batch);
  // Two and not three: the file of row 1 does not exist, and waiting for a third thumbnail would
  // never end well.
  ASSERT_TRUE(testing::turnEventsUntil([&] { return thumbnails.keptCount() == 2; }));
  EXPECT_TRUE(thumbnails.cached(batch[0].path, PhotoRowLayout::kThumbnailSide));
  QApplication::processEvents();
  shot(list, "photo_list");

  const QRect rect = list.visualRect(list.rows().index(1));
  const PhotoRowLayout layout = PhotoRowLayout::of(rect);
  // The tooltip depends on the point within the row: the badge gives the status, while the text
  // and the unused warning area of this row give none.
  EXPECT_EQ(list.rowDelegate().toolTip(list.rows().index(1), rect, layout.badge.center()),
            "Edited, not saved");
  EXPECT_EQ(list.rowDelegate().toolTip(list.rows().index(1), rect, layout.text.center()), "");
  EXPECT_EQ(list.rowDelegate().toolTip(list.rows().index(1), rect, layout.warning.center()), "");
  const QRect rect2 = list.visualRect(list.rows().index(2));
  EXPECT_EQ(
      list.rowDelegate().toolTip(list.rows().index(2), rect2, PhotoRowLayout::of(rect2).warning.center()),
      "1 thing a reviewer may flag");

  model->clearBatch();
  QApplication::processEvents();
  // With no rows left, the picture taken next shows the empty state.
  EXPECT_EQ(list.rows().rowCount(), 0);
  shot(list, "photo_list_empty");
}

}  // namespace
}  // namespace tavimond::desktop::test
