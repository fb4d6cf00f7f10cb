// The upload window over the real window model and queue (uploads.json in the test's folders), with a
// keyring in memory and the event loop on a virtual clock.
#include "app/desktop/upload/upload_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/desktop/screenshots.hpp"
#include "app/upload/upload_model_fixture.hpp"
#include "core/upload/upload_store.hpp"
#include "support/photo_fixtures.hpp"
#include "upload_job_rows.hpp"

namespace tavimond::desktop {
namespace {

using A = UploadAgencyID;
using Case = UploadJob::State::Case;
using testing::ModelFixture;

// The shared prefix keeps this window's pictures apart from those of other screenshot tests; the
// name must differ per call or a later picture takes the place of an earlier one.
void shot(const std::string& name, QWidget* what) { test::saveScreenshot(*what, "upload-" + name); }

// Every visible label text below `root`, joined by new lines (break opportunities removed).
QString texts(QWidget* root) {
  // isVisibleTo asks only whether something between the label and `root` is hidden, so this also
  // works for a root that is not on screen itself. The zero-width spaces are taken out of a copy
  // of the text; without that, a label with break opportunities inside a word would not match the
  // plain strings the tests look for.
  QStringList out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root)) out << label->text().remove(QChar(0x200B));
  }
  // Check boxes are abstract buttons too, so their captions, such as the CSV and certificate
  // choices, are part of the result.
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(root)) out << button->text();
  }
  return out.join('\n');
}

// Every job row as the list shows it: the name as it fits, the state line and the button.
QString rowTexts(JobsSection* section, int row) {
  // These parts are read from the row model and the list's geometry because findChildren finds
  // only widgets, and a row's texts are not labels. The name may come back shortened, so compare
  // it in full through the row model instead.
  const JobRow& shown = section->rows().shown(row);
  return QStringList{section->list()->geometry(row).name, shown.state, JobRow::buttonText(shown.action)}.join(
      '\n');
}

// Joins the section's own labels and buttons with the text of every row, in row order, so one
// contains() can look for either kind.
QString jobTexts(JobsSection* section) {
  QStringList out{texts(section)};
  for (int row = 0; row < section->rows().rowCount(); ++row) out << rowTexts(section, row);
  return out.join('\n');
}

// The text must match exactly and the button must not be hidden below `root`; null when there is
// no such button.
QPushButton* buttonNamed(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->text() == text && button->isVisibleTo(root)) return button;
  }
  return nullptr;
}

// Only the file name is set, which is enough to give the window an export row for that photo.
ExportItem row(const std::string& file) {
  ExportItem item;
  item.filename = file;
  return item;
}

// Each call draws a new random id, so jobs with the same path and agency still count as different
// rows. A size of 0 stands for a job whose total is not given.
UploadJob job(const std::filesystem::path& path, A agency, UploadJob::State state, std::int64_t size = 0) {
  UploadJob result;
  result.id = Uuid::random();
  result.path = path.string();
  result.agency = agency;
  result.remoteName = path.filename().string();
  result.size = size;
  result.state = std::move(state);
  return result;
}

// Tests declare the fixture before the view, so the view is destroyed first, while the folders and
// the event loop of the fixture still exist.
struct ViewFixture : ModelFixture {
  std::unique_ptr<UploadView> open(std::vector<std::filesystem::path> files,
                                   std::vector<ExportItem> items = {}) {
    auto view = std::make_unique<UploadView>(make(std::move(files), std::move(items)));
    view->resize(640, 560);
    // Visibility, sizes and default buttons are read right after open(), so the window is shown
    // and its pending events are handled before it is handed out.
    view->show();
    QApplication::processEvents();
    return view;
  }
};

TEST(UploadView, FirstWindowRowsTicksAndTheUploadButton) {
  ViewFixture f;
  auto view = f.open({f.dir / "a.jpg"}, {row("a.jpg")});
  const QString all = texts(view.get());
  EXPECT_TRUE(all.contains("1 photo selected. Each is sent by FTP or FTPS"));
  EXPECT_TRUE(
      all.contains("Photos go straight from this computer to the agency; nothing passes through any other "
                   "server."));
  EXPECT_EQ(view->uploadButton()->text(), "Upload 1 photo");
  // A selected photo alone is not enough: the button stays off until an agency is ticked, which
  // happens further down.
  EXPECT_FALSE(view->uploadButton()->isEnabled()) << "nothing ticked";
  EXPECT_FALSE(view->banner()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->uploadButton()->isDefault());

  // Unsupported agencies: name and reason, no checkbox, no protocol label.
  for (const UploadAgency& agency : UploadAgency::all()) {
    AgencyRow* agencyRow = view->agencyRow(agency.id);
    ASSERT_NE(agencyRow, nullptr);
    if (agency.supported()) continue;
    EXPECT_TRUE(agencyRow->findChildren<QCheckBox*>().empty()) << agency.name;
    // The parenthesis check below covers the whole row, so an unsupported agency's name and reason
    // must not contain "(" either, or it fails without any protocol label.
    const QString rowTexts = texts(agencyRow);
    EXPECT_TRUE(rowTexts.contains(QString::fromStdString(agency.support.reason))) << agency.name;
    EXPECT_FALSE(rowTexts.contains("(")) << agency.name << " shows no protocol label";
  }

  shot("first-window", view.get());
  // Dreamstime (FTP with a CSV rule) and Shutterstock (FTPS).
  for (const A agency : {A::dreamstime, A::shutterstock}) {
    // A row can hold more than one check box, as the CSV and certificate choices show. This relies
    // on the agency's own tick being the first one findChild meets.
    view->agencyRow(agency)->findChild<QCheckBox*>()->click();
  }
  EXPECT_TRUE(view->uploadButton()->isEnabled());
  const QString dreamstime = texts(view->agencyRow(A::dreamstime));
  EXPECT_TRUE(dreamstime.contains("This agency's FTP is not encrypted"));
  EXPECT_TRUE(dreamstime.contains("Also send the Dreamstime CSV after the photos"));
  EXPECT_FALSE(dreamstime.contains("Accept the server's certificate"));
  const QString shutterstock = texts(view->agencyRow(A::shutterstock));
  EXPECT_TRUE(shutterstock.contains("Accept the server's certificate even if it does not verify"));
  EXPECT_FALSE(shutterstock.contains("not encrypted"));
  // The table's host is filled in; user name empty; password placeholder.
  const auto fields = view->agencyRow(A::dreamstime)->findChildren<QLineEdit*>();
  ASSERT_EQ(fields.size(), 3);
  EXPECT_EQ(fields[0]->text().toStdString(), UploadAgency::named(A::dreamstime).host.value_or(""));
  EXPECT_EQ(fields[1]->placeholderText().toStdString(), UploadAgency::named(A::dreamstime).usernameHint);
  EXPECT_EQ(fields[2]->placeholderText(), "Password");
  EXPECT_FALSE(buttonNamed(view->agencyRow(A::dreamstime), "Forget login")->isEnabled());
  shot("ftp-and-ftps-rows", view.get());

  // Typing reaches the model; the model's text equal to the field's leaves the field alone.
  QTest::keyClicks(fields[1], "anna");
  EXPECT_EQ(view->model().drafts().at(A::dreamstime).username, "anna");
  fields[1]->setCursorPosition(1);
  view->model().setDraft(A::dreamstime, view->model().drafts().at(A::dreamstime));
  EXPECT_EQ(fields[1]->cursorPosition(), 1);

  // Saving the login: the keyring placeholder and Forget enabled.
  QTest::keyClicks(fields[2], "secret");
  buttonNamed(view->agencyRow(A::dreamstime), "Save login")->click();
  // The click only starts the saving. The loop has to run until the model lists the agency as
  // saved, and only then do the placeholder and the Forget button follow.
  ASSERT_TRUE(f.loop.runUntil([&] { return view->model().savedLogin().contains(A::dreamstime); }));
  EXPECT_EQ(fields[2]->placeholderText(), "Saved in keyring");
  EXPECT_TRUE(buttonNamed(view->agencyRow(A::dreamstime), "Forget login")->isEnabled());

  // Unticking hides the fields; without files nothing can be uploaded.
  view->agencyRow(A::shutterstock)->findChild<QCheckBox*>()->click();
  EXPECT_FALSE(texts(view.get()).contains("Accept the server's certificate"));
  // A second window with no photos and no export rows: ticking an agency must not enable its
  // button, and the CSV choice has nothing to send.
  auto empty = f.open({});
  empty->agencyRow(A::dreamstime)->findChild<QCheckBox*>()->click();
  EXPECT_EQ(empty->uploadButton()->text(), "Upload 0 photos");
  EXPECT_FALSE(empty->uploadButton()->isEnabled());
  EXPECT_FALSE(texts(empty->agencyRow(A::dreamstime)).contains("Also send the"))
      << "no export rows, no CSV box";
}

TEST(UploadView, InterruptedUploadBannerTakesReturnAndJobRowsFollowTheQueue) {
  ViewFixture f;
  // 196 letters plus ".jpg" make a 200-character name with no space to break at, which is the hard
  // case for the width checks below.
  const std::string longName = std::string(196, 'n') + ".jpg";
  // Later steps pick jobs from this list by index: 0 for the first row, 1 for the long name, 4 for
  // the long message and 5 for the cancelled job. Only the two queued jobs count as still to send,
  // hence the 2 in the banner.
  std::vector<UploadJob> left = {
      job(f.dir / "queued.jpg", A::dreamstime, UploadJob::State::queued()),
      job(f.dir / longName, A::dreamstime, UploadJob::State::queued()),
      job(f.dir / "sent.jpg", A::dreamstime, UploadJob::State::verified()),
      job(f.dir / "there.jpg", A::dreamstime,
          UploadJob::State::skipped("Already on the server at the same size")),
      job(f.dir / "full.jpg", A::dreamstime, UploadJob::State::failed(std::string(300, 'x'))),
      job(f.dir / "stopped.jpg", A::rf123, UploadJob::State::cancelled()),
  };
  // The list has to be on disk before the window opens, because that is where the model finds the
  // interrupted upload. Loading finishes only as the loop runs, so the test waits for all six
  // jobs.
  UploadStore::save(f.folders.uploads(), left);
  auto view = f.open({f.dir / "a.jpg", f.dir / "b.jpg"});
  ASSERT_TRUE(f.loop.runUntil([&] { return view->model().jobs().size() == left.size(); }));
  QApplication::processEvents();

  EXPECT_TRUE(view->banner()->isVisibleTo(view.get()));
  EXPECT_TRUE(texts(view->banner()).contains("An earlier upload was interrupted. 2 files still to send."));
  // One button at a time takes Return: while the banner waits for an answer, Resume has that role
  // and Upload gives it up.
  EXPECT_TRUE(view->resumeButton()->isDefault());
  EXPECT_FALSE(view->uploadButton()->isDefault());
  ASSERT_NE(view->jobs(), nullptr);
  EXPECT_EQ(view->jobs()->pauseButton()->text(), "Resume");
  const QString list = jobTexts(view->jobs());
  for (const char* expected : {"Paused", "Sent and checked on the server",
                               "Already on the server at the same size", "Cancelled", "Retry"}) {
    EXPECT_TRUE(list.contains(expected)) << expected;
  }
  shot("banner-and-jobs", view.get());

  // Long texts stay inside the minimum width: no horizontal scrolling, no widget or drawn part of a
  // row wider than the view; the 300-character message wraps instead.
  view->resize(640, 560);
  QApplication::processEvents();
  auto* scroll = view->findChild<QScrollArea*>();
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  for (QWidget* child : view->findChildren<QWidget*>()) {
    if (child->isVisibleTo(view.get())) {
      EXPECT_LE(child->width(), 640) << child->metaObject()->className();
    }
  }
  JobList* rows = view->jobs()->list();
  // The list must be at least as high as its rows need at the width it really got, since wrapped
  // messages make rows taller as the width shrinks.
  EXPECT_GE(rows->height(), rows->heightForWidth(rows->width())) << "every row has its room";
  for (int row = 0; row < view->jobs()->rows().rowCount(); ++row) {
    const JobList::Geometry parts = rows->geometry(row);
    for (const QRect& part : {parts.nameRect, parts.stateRect, parts.buttonRect}) {
      EXPECT_LE(part.right(), rows->width()) << row;
    }
    EXPECT_LE(rows->rowRect(row).bottom(), rows->height()) << row;
  }
  // Rows are looked up by job id, so these checks do not depend on the order of the list.
  const int longRow = view->jobs()->rows().rowOf(left[1].id);
  EXPECT_TRUE(rows->geometry(longRow).name.contains("\u2026")) << "the name is shortened in the middle";
  // The rectangles from geometry() are relative to their row, while the tooltip event needs a
  // point in the list widget, so the row's top left corner is added first.
  const QRect name = rows->geometry(longRow).nameRect.translated(rows->rowRect(longRow).topLeft());
  QHelpEvent help(QEvent::ToolTip, name.center(), rows->mapToGlobal(name.center()));
  QApplication::sendEvent(rows, &help);
  // The tooltip gives the whole name that the row had to shorten.
  EXPECT_EQ(QToolTip::text(), QString::fromStdString(longName) + "  \u2192  Dreamstime");
  QToolTip::hideText();
  const JobList::Geometry message = rows->geometry(view->jobs()->rows().rowOf(left[4].id));
  // 300 letters without a space can only wrap if the list breaks inside the word; a height above
  // two text lines proves that it does.
  EXPECT_GT(message.stateRect.height(), 2 * QFontMetrics(rows->font()).height()) << "the message wraps";
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  shot("long-names-minimum-size", view.get());

  // The cancelled job's Retry, clicked where it is drawn, reaches the queue, which checks the photo
  // again and finds it gone.
  const int stopped = view->jobs()->rows().rowOf(left[5].id);
  clickRowButton(rows, stopped);
  ASSERT_TRUE(f.loop.runUntil([&] { return view->jobs()->rows().shown(stopped).state != "Cancelled"; }));
  EXPECT_EQ(view->jobs()->rows().shown(stopped).tone, JobRow::Tone::red)
      << view->jobs()->rows().shown(stopped).state.toStdString();

  // Return presses Resume, not Upload: the banner goes and the queue runs.
  view->agencyRow(A::dreamstime)->findChild<QCheckBox*>()->click();
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_FALSE(view->model().waitingToResume());
  EXPECT_FALSE(view->banner()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->uploadButton()->isDefault());
  EXPECT_EQ(view->model().jobs().size(), left.size()) << "Return did not upload";

  // Rows stay in place while their jobs change; "Clear finished" once nothing is active removes the
  // section.
  QSignalSpy inserted(&view->jobs()->rows(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&view->jobs()->rows(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&view->jobs()->rows(), &QAbstractItemModel::modelReset);
  view->model().cancelAll();
  // Cancelling ends when the loop has run, so the rows are judged only after no job is active any
  // more.
  ASSERT_TRUE(f.loop.runUntil([&] {
    return std::none_of(view->model().jobs().begin(), view->model().jobs().end(),
                        [](const UploadJob& j) { return j.isActive(); });
  }));
  QApplication::processEvents();
  // Counts cannot be negative, so a sum of 0 means there was no insertion, no removal and no
  // reset: jobs changed state inside the rows they already had.
  EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
  EXPECT_EQ(view->jobs()->rows().rowOf(left[0].id), 0);
  // The resumed job had already failed for want of a login, and cancelling everything leaves that
  // message in place of "Cancelled".
  EXPECT_TRUE(rowTexts(view->jobs(), 0).contains("No saved login for Dreamstime"))
      << "the queue ran it without a login";
  buttonNamed(view->jobs(), "Clear finished")->click();
  ASSERT_TRUE(f.loop.runUntil([&] { return view->model().jobs().empty(); }));
  // With no job left the window drops the section altogether, so jobs() turns null and earlier
  // pointers into it must not be used.
  EXPECT_EQ(view->jobs(), nullptr);
}

// A click on the upload button shows what it did where the list is, however far down the jobs are:
// the job section and the first job the click made come into view. A second click makes no second job
// of a photo for the agency: 5 photos stay 5 jobs.
TEST(UploadView, TheUploadButtonShowsWhatItDidAndQueuesAPhotoOnce) {
  ViewFixture f;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i <= 5; ++i) {
    files.push_back(f.dir / ("small-" + std::to_string(i) + ".jpg"));
    // 800 by 600 is 480,000 pixels, about half a megapixel. The refusal comes before any sending,
    // so the test needs neither a server nor a login.
    testing::makePicture(files.back(), 800, 600);  // too small for the agency: refused at once
  }
  auto view = f.open(files);
  view->resize(720, 600);
  for (const A agency : {A::shutterstock, A::dreamstime})
    view->agencyRow(agency)->findChild<QCheckBox*>()->click();
  QApplication::processEvents();
  auto* scroll = view->findChild<QScrollArea*>();
  // Maps the part into the viewport and asks whether all of it is inside, so a half-visible row
  // fails. An empty rectangle, as from `{}`, stands for the whole widget.
  const auto inView = [scroll](const QWidget* widget, QRect part) {
    if (part.isNull()) part = widget->rect();
    const QRect shown(widget->mapTo(scroll->viewport(), part.topLeft()), part.size());
    return scroll->viewport()->rect().contains(shown);
  };
  // The heading is searched for anew at each use, as it exists only while the job section does;
  // call this only once jobs() is not null.
  const auto progress = [&]() -> QLabel* {
    for (QLabel* label : view->jobs()->findChildren<QLabel*>())
      if (label->text() == "Progress") return label;
    return nullptr;
  };
  // The second pass gives a turn to work that the first one scheduled, such as layout followed by
  // scrolling, before positions are measured.
  const auto settle = [&] {
    QApplication::processEvents();
    QApplication::processEvents();
  };

  for (int click = 1; click <= 2; ++click) {
    // Back to the top before each click; otherwise the second round could pass on the scroll
    // position left by the first.
    scroll->verticalScrollBar()->setValue(0);
    // A copy of the ids, needed to tell this click's result from the last one. The wait ends when
    // there is a different list of 10 ids (5 photos for 2 agencies) and the list widget has a row
    // for the last of them.
    const auto before = view->model().lastQueued();
    view->uploadButton()->click();
    ASSERT_TRUE(f.loop.runUntil([&] {
      const auto& made = view->model().lastQueued();
      return made != before && made.size() == 10 && view->jobs() &&
             view->jobs()->rows().rowOf(made.back()) >= 0;
    }));
    // After the second click the ids are new but the total is still 10, not 20, so the new jobs
    // took the place of the refused ones.
    EXPECT_EQ(view->model().jobs().size(), 10u) << "click " << click;
    settle();
    ASSERT_NE(progress(), nullptr);
    EXPECT_TRUE(inView(progress(), {})) << "click " << click;
    JobList* rows = view->jobs()->list();
    const int first = view->jobs()->rows().rowOf(view->model().lastQueued().front());
    EXPECT_TRUE(inView(rows, rows->rowRect(first))) << "click " << click;
    EXPECT_TRUE(view->jobs()->rows().shown(first).state.contains("megapixels")) << "click " << click;
    if (click == 1) shot("after-upload-click", view.get());
  }
  EXPECT_EQ(view->model().summary(), "0 sent and checked, 0 already there, 10 failed, 0 waiting or sending");
}

TEST(UploadView, JobRowStatesAndTheProgressBar) {
  ViewFixture f;
  auto model = f.make({f.dir / "a.jpg"});
  using Tone = JobRow::Tone;
  struct Row {
    UploadJob::State state;
    std::int64_t size;
    QString text;
    int bar;  // -1: no bar
    QString button;
    Tone tone;
  };
  // The bar counts in thousandths: 500,000 of 1,000,000 bytes gives 500. A size of 0 gives 0
  // instead of a division, and 3000 of 1000 is held at 1000. Texts are compared by their beginning
  // only, so "Sending, " leaves the rest of the line open.
  const std::vector<Row> table = {
      {UploadJob::State::uploading(500000), 1000000, "Sending, 500 KB of 1 MB", 500, "Cancel",
       Tone::secondary},
      {UploadJob::State::uploading(10), 0, "Sending, ", 0, "Cancel", Tone::secondary},
      {UploadJob::State::uploading(3000), 1000, "Sending, ", 1000, "Cancel", Tone::secondary},
      {UploadJob::State::queued(), 10, "Waiting", -1, "Cancel", Tone::secondary},
      {UploadJob::State::verified(), 10, "Sent and checked on the server", -1, "", Tone::green},
      {UploadJob::State::failed("Disk full"), 10, "Disk full", -1, "Retry", Tone::red},
      {UploadJob::State::skipped("Already there"), 10, "Already there", -1, "", Tone::secondary},
      {UploadJob::State::cancelled(), 10, "Cancelled", -1, "Retry", Tone::secondary},
  };
  std::vector<UploadJob> jobs;
  for (const Row& expected : table) {
    jobs.push_back(job(f.dir / "photo.jpg", A::dreamstime, expected.state, expected.size));
  }
  // The row model is filled directly, so states that a running queue would pass through quickly
  // can be held still. The second argument of sync() says whether the queue is paused.
  JobListModel rows;
  rows.sync(jobs, false);
  JobList list(rows, *model);
  // Geometry depends on the width, so the list gets its size before any rectangle is asked for.
  list.resize(640, list.heightForWidth(640));
  for (std::size_t index = 0; index < table.size(); ++index) {
    const Row& expected = table[index];
    const int row = static_cast<int>(index);
    const JobRow& shown = rows.shown(row);
    EXPECT_TRUE(shown.state.startsWith(expected.text)) << shown.state.toStdString();
    EXPECT_EQ(shown.name, QString("photo.jpg  \u2192  Dreamstime"));
    EXPECT_EQ(shown.progress, expected.bar) << expected.text.toStdString();
    // A row without a bar or button must have an invalid rectangle for it, so there is no area to
    // draw or click.
    EXPECT_EQ(list.geometry(row).barRect.isValid(), expected.bar >= 0) << expected.text.toStdString();
    EXPECT_EQ(JobRow::buttonText(shown.action), expected.button) << expected.text.toStdString();
    EXPECT_EQ(list.geometry(row).buttonRect.isValid(), !expected.button.isEmpty());
    EXPECT_EQ(shown.tone, expected.tone) << expected.text.toStdString();
  }
  // Red has to stand out from both other tones; green and secondary are not compared with each
  // other.
  EXPECT_NE(JobListModel::colour(Tone::green, list.palette()),
            JobListModel::colour(Tone::red, list.palette()));
  EXPECT_NE(JobListModel::colour(Tone::secondary, list.palette()),
            JobListModel::colour(Tone::red, list.palette()));
  list.show();
  shot("job-states", &list);
}

// The rows follow new job lists row by row: only rows whose texts changed are told, the pause state
// touches only waiting rows, jobs that left are removed and new ones appended without a reset.
TEST(UploadView, JobRowsChangeOnlyWhereTheirJobsChanged) {
  ViewFixture f;
  std::vector<UploadJob> jobs;
  for (int index = 0; index < 6; ++index) {
    // Even rows are sent and odd rows are waiting, so rows 1, 3 and 5 can react to a pause.
    jobs.push_back(job(f.dir / ("p" + std::to_string(index) + ".jpg"), A::dreamstime,
                       index % 2 ? UploadJob::State::queued() : UploadJob::State::verified(), 100));
  }
  JobListModel rows;
  rows.sync(jobs, false);
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
  // Each dataChanged call carries a first and a last index, both included, and is spread out to
  // single row numbers. The spy is cleared at the end, so every call reports only the changes
  // since the one before.
  const auto changedRows = [&] {
    std::vector<int> out;
    for (const auto& call : changed) {
      for (int row = call[0].toModelIndex().row(); row <= call[1].toModelIndex().row(); ++row)
        out.push_back(row);
    }
    changed.clear();
    return out;
  };

  rows.sync(jobs, false);
  EXPECT_TRUE(changedRows().empty()) << "the same list changes nothing";
  // 50 of 100 bytes gives a progress of 500. The job also stops waiting, which is why the pause
  // further down leaves row 3 alone.
  jobs[3].state = UploadJob::State::uploading(50);
  rows.sync(jobs, false);
  EXPECT_EQ(changedRows(), (std::vector<int>{3}));
  EXPECT_EQ(rows.shown(3).progress, 500);
  jobs[3].attempts = 2;  // not shown
  rows.sync(jobs, false);
  EXPECT_TRUE(changedRows().empty());
  rows.sync(jobs, true);
  EXPECT_EQ(changedRows(), (std::vector<int>{1, 5})) << "the waiting rows only";
  EXPECT_EQ(rows.shown(1).state, "Paused");

  // From p0 to p5 this first drops p1 and p2, then p4 at its new index 2, leaving p0, p3 and p5
  // before new.jpg is added. Next to each other, p1 and p2 leave in one signal and p4 in a second,
  // hence two removals for three jobs.
  jobs.erase(jobs.begin() + 1, jobs.begin() + 3);
  jobs.erase(jobs.begin() + 2);
  jobs.push_back(job(f.dir / "new.jpg", A::pond5, UploadJob::State::queued()));
  rows.sync(jobs, true);
  EXPECT_EQ(removed.count(), 2) << "two runs of rows";
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(rows.rowCount(), 4);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(rows.rowOf(jobs[static_cast<std::size_t>(row)].id), row);
  EXPECT_EQ(rows.shown(3).name, QString("new.jpg  \u2192  Pond5"));

  // Removing and appending cannot express a swap of jobs that are both kept, so the model falls
  // back to one reset, and lookup by id must follow the new order.
  std::swap(jobs[0], jobs[1]);
  rows.sync(jobs, true);
  EXPECT_EQ(reset.count(), 1) << "an order it cannot follow";
  EXPECT_EQ(rows.rowOf(jobs[0].id), 0);
}

}  // namespace
}  // namespace tavimond::desktop
