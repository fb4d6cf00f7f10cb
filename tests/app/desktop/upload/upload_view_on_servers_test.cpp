// The upload window against the FTP test servers: connection tests as the user sees them (refusals,
// certificates, a stopped server, an unsafe host), photos followed until checked, refused, skipped,
// paused and cancelled, and a window closed while its work goes on. Every curl run is counted by a
// wrapper. (The agency CSV file has one fixed name on the server; its order after the photos is the
// window model's test, which would race with a second sender.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <fstream>

#include "app/desktop/upload/upload_view.hpp"
#include "app/model/thread_work_pool.hpp"
#include "app/upload/upload_model_fixture.hpp"
#include "core/upload/system_transport.hpp"
#include "core/upload/transport_error.hpp"
#include "core/upload/upload_servers.hpp"
#include "support/photo_fixtures.hpp"
#include "upload_job_rows.hpp"

namespace tavimond::desktop {
namespace {

using A = UploadAgencyID;
using testing::UploadServers;

struct ServerViewFixture : testing::ModelFixture {
  UploadServers servers;
  std::filesystem::path childLog = dir / "children.txt";

  // Every connection goes to `port` (the plain FTP server's by default).
  explicit ServerViewFixture(UploadServers loaded, std::optional<int> port = std::nullopt)
      : servers(std::move(loaded)) {
    sendThroughSystemTools("echo run >> '" + childLog.string() + "'", port.value_or(servers.ftpPort));
  }

  int curlRuns() const {
    if (!std::filesystem::exists(childLog)) return 0;
    return static_cast<int>(testing::readText(childLog).size() / 4);  // "run\n" per run
  }
};

// A 3-megapixel JPEG of about `bytes` bytes (random bytes after the picture; only the header is read).
std::filesystem::path bigPhoto(const std::filesystem::path& path, std::size_t bytes) {
  testing::makePicture(path, 2000, 1500);
  std::string tail(bytes - std::min(bytes, static_cast<std::size_t>(std::filesystem::file_size(path))), '\0');
  std::uint32_t seed = 11;
  for (char& c : tail) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  std::ofstream(path, std::ios::app | std::ios::binary) << tail;
  return path;
}

bool allFinished(const app::UploadModel& model, std::size_t count) {
  const auto& jobs = model.jobs();
  return jobs.size() == count &&
         std::none_of(jobs.begin(), jobs.end(), [](const UploadJob& j) { return j.isActive(); });
}

QString texts(QWidget* root) {
  QStringList out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root)) out << label->text().remove(QChar(0x200B));
  }
  return out.join('\n');
}

QPushButton* buttonNamed(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Types `text` key by key, whatever its characters, as a keyboard would.
void typeInto(QLineEdit* field, const QString& text) {
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(field, &press);
  }
}

void type(AgencyRow* row, const std::string& user, const std::string& password) {
  const auto fields = row->findChildren<QLineEdit*>();
  typeInto(fields[0], "127.0.0.1");
  typeInto(fields[1], QString::fromStdString(user));
  typeInto(fields[2], QString::fromStdString(password));
}

TEST(UploadViewOnServers, ConnectionTestShowsTheSpinnerThenTheServersAnswer) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded);
  const auto folder = f.servers.ftpRoot / "full" / UploadAgency::named(A::alamy).remoteFolder;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  testing::writeText(folder / "one.jpg", "x");

  UploadView view(f.make({f.dir / "a.jpg"}));
  view.show();
  AgencyRow* row = view.agencyRow(A::alamy);
  row->findChild<QCheckBox*>()->click();
  struct Case {
    std::string password;
    const char* note;
  };
  for (const Case& c : {Case{f.servers.password, "Logged in. 1 item in the upload folder."},
                        Case{"wrong password", "The server refused the user name or password."}}) {
    type(row, "full", c.password);
    QPushButton* test = buttonNamed(row, "Test connection");
    test->click();
    EXPECT_FALSE(test->isEnabled());
    EXPECT_TRUE(row->findChild<QProgressBar*>()->isVisibleTo(row));
    ASSERT_TRUE(f.loop.runUntil([&] { return view.model().testing().empty(); }));
    EXPECT_TRUE(test->isEnabled());
    EXPECT_FALSE(row->findChild<QProgressBar*>()->isVisibleTo(row));
    EXPECT_TRUE(texts(row).contains(c.note)) << texts(row).toStdString();
  }
}

TEST(UploadViewOnServers, TwoPhotosAreSentAndChecked) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded);
  const std::string stem = testing::uniqueFolder("view");
  const auto first = f.dir / (stem + "-a.jpg");
  const auto second = f.dir / (stem + "-b.jpg");
  for (const auto& photo : {first, second}) testing::makePicture(photo, 2000, 1500);
  ExportItem item;
  item.filename = first.filename().string();
  item.title = "A title";
  item.description = "A title described";
  item.keywords = {"alpha", "beta", "gamma", "delta", "epsilon"};
  item.dreamstimeCategories = {112};

  UploadView view(f.make({first, second}, {item}));
  view.show();
  AgencyRow* row = view.agencyRow(A::dreamstime);
  row->findChild<QCheckBox*>()->click();
  type(row, "ok", f.servers.password);
  view.uploadButton()->click();
  ASSERT_TRUE(f.loop.runUntil([&] {
    const auto& jobs = view.model().jobs();
    return jobs.size() == 2 &&
           std::none_of(jobs.begin(), jobs.end(), [](const UploadJob& j) { return j.isActive(); });
  }));
  QApplication::processEvents();
  ASSERT_NE(view.jobs(), nullptr);
  const JobListModel& rows = view.jobs()->rows();
  ASSERT_EQ(rows.rowCount(), 2);
  for (int index = 0; index < 2; ++index) {
    EXPECT_EQ(rows.shown(index).state, "Sent and checked on the server");
    EXPECT_EQ(rows.shown(index).tone, JobRow::Tone::green);
  }
  EXPECT_EQ(rows.shown(0).name, QString::fromStdString(first.filename().string()) + "  \u2192  Dreamstime");
  EXPECT_TRUE(texts(view.jobs()).contains("2 sent and checked")) << texts(view.jobs()).toStdString();
}

QString sentence(TransportError::Kind kind) {
  return QString::fromUtf8(TransportError::sentence(kind).data());
}

QCheckBox* checkBoxNamed(QWidget* root, const QString& text) {
  for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
    if (box->text() == text) return box;
  }
  return nullptr;
}

// Runs the agency's connection test from its button and returns the note it leaves.
QString testedNote(ServerViewFixture& f, UploadView& view, AgencyRow* row) {
  QPushButton* test = buttonNamed(row, "Test connection");
  test->click();
  EXPECT_TRUE(f.loop.runUntil([&] { return view.model().testing().empty(); }));
  EXPECT_TRUE(test->isEnabled());
  return texts(row);
}

TEST(UploadViewOnServers, ShutterstockFtpsWithAndWithoutTheCertificateBox) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded, loaded->ftpsExplicitPort);
  UploadView view(f.make({f.dir / "a.jpg"}));
  view.show();
  AgencyRow* row = view.agencyRow(A::shutterstock);
  row->findChild<QCheckBox*>()->click();
  type(row, "ok", f.servers.password);
  QCheckBox* accept = checkBoxNamed(row, "Accept the server's certificate even if it does not verify");
  ASSERT_NE(accept, nullptr);
  ASSERT_FALSE(accept->isChecked());
  // The test server's certificate is its own: refused until the box is ticked.
  QString note = testedNote(f, view, row);
  EXPECT_TRUE(note.contains(sentence(TransportError::Kind::tls))) << note.toStdString();
  EXPECT_FALSE(note.contains("Logged in")) << note.toStdString();
  accept->click();
  EXPECT_TRUE(view.model().drafts().at(A::shutterstock).allowUnverifiedCertificate);
  note = testedNote(f, view, row);
  EXPECT_TRUE(note.contains("Logged in.")) << note.toStdString();
  EXPECT_FALSE(note.contains(sentence(TransportError::Kind::tls))) << note.toStdString();
}

TEST(UploadViewOnServers, AStoppedServerOrAnUnsafeHostIsTheNoteAndTheWindowStaysUsable) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  // A port nothing listens on: taken from the system, then given back.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const int closedPort = probe.serverPort();
  probe.close();
  ServerViewFixture f(*loaded, closedPort);
  UploadView view(f.make({f.dir / "a.jpg"}));
  view.show();
  AgencyRow* row = view.agencyRow(A::alamy);
  row->findChild<QCheckBox*>()->click();
  type(row, "ok", f.servers.password);
  const QString stopped = testedNote(f, view, row);
  EXPECT_TRUE(stopped.contains(sentence(TransportError::Kind::cannotConnect))) << stopped.toStdString();
  EXPECT_GE(f.curlRuns(), 1);

  // A host pasted with a control character: the input check refuses it before any program starts.
  const int runs = f.curlRuns();
  QLineEdit* host = row->findChildren<QLineEdit*>()[0];
  host->clear();
  QApplication::clipboard()->setText(QString("127.0.0.1") + QChar(0x07));
  host->paste();
  ASSERT_EQ(view.model().drafts().at(A::alamy).host, "127.0.0.1\a");
  const QString unsafe = testedNote(f, view, row);
  EXPECT_TRUE(unsafe.contains(sentence(TransportError::Kind::invalidInput))) << unsafe.toStdString();
  EXPECT_EQ(f.curlRuns(), runs) << "no child started";

  // The server's port typed after the host reaches it, though every other connection goes to the port
  // nothing listens on.
  std::filesystem::create_directories(f.servers.ftpRoot / "ok" / UploadAgency::named(A::alamy).remoteFolder);
  typeInto(host, QString("127.0.0.1:%1").arg(f.servers.ftpPort));
  const QString reached = testedNote(f, view, row);
  EXPECT_TRUE(reached.contains("Logged in.")) << reached.toStdString();

  // The window goes on: another agency ticks, the upload button follows.
  view.agencyRow(A::dreamstime)->findChild<QCheckBox*>()->click();
  EXPECT_TRUE(view.model().selected().contains(A::dreamstime));
  EXPECT_TRUE(view.uploadButton()->isEnabled());
}

// `full` refuses every file: red rows with Retry. Retried with the `ok` login, the photo placed on the
// server beforehand is skipped and the other one sent.
TEST(UploadViewOnServers, RefusedPhotosRetriedWithAnotherLoginSkipThePlacedOne) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded);
  const std::string stem = testing::uniqueFolder("view-retry");
  const auto placed = f.dir / (stem + "-placed.jpg");
  const auto fresh = f.dir / (stem + "-fresh.jpg");
  for (const auto& photo : {placed, fresh}) testing::makePicture(photo, 2000, 1500);
  std::filesystem::copy_file(placed, f.servers.ftpRoot / "ok" / placed.filename());

  UploadView view(f.make({placed, fresh}));
  view.show();
  AgencyRow* row = view.agencyRow(A::dreamstime);
  row->findChild<QCheckBox*>()->click();
  type(row, "full", f.servers.password);
  view.uploadButton()->click();
  ASSERT_TRUE(f.loop.runUntil([&] { return allFinished(view.model(), 2); }));
  QApplication::processEvents();
  const JobListModel& rows = view.jobs()->rows();
  for (int index = 0; index < 2; ++index) {
    EXPECT_FALSE(rows.shown(index).state.isEmpty());
    EXPECT_EQ(rows.shown(index).tone, JobRow::Tone::red);
    EXPECT_EQ(rows.shown(index).action, JobRow::Action::retry);
  }

  type(row, "ok", f.servers.password);
  for (int index = 0; index < 2; ++index) clickRowButton(view.jobs()->list(), index);
  ASSERT_TRUE(f.loop.runUntil([&] {
    return allFinished(view.model(), 2) &&
           std::none_of(view.model().jobs().begin(), view.model().jobs().end(),
                        [](const UploadJob& j) { return j.state.kind == UploadJob::State::Case::failed; });
  }));
  QApplication::processEvents();
  const JobRow& skipped = rows.shown(rows.rowOf(view.model().jobs()[0].id));
  EXPECT_EQ(skipped.state, QString::fromUtf8(UploadQueue::kSkippedText));
  EXPECT_EQ(skipped.tone, JobRow::Tone::secondary);
  EXPECT_EQ(skipped.action, JobRow::Action::none);
  const JobRow& sent = rows.shown(1);
  EXPECT_EQ(sent.state, "Sent and checked on the server");
  EXPECT_EQ(sent.action, JobRow::Action::none);
}

// A slow upload: the window closed and opened again shows it still sending; Pause makes it "Paused";
// after Resume, the row's Cancel makes it "Cancelled" with Retry.
TEST(UploadViewOnServers, ASlowUploadSeenAgainThenPausedAndCancelled) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded);
  const auto photo = bigPhoto(f.dir / (testing::uniqueFolder("view-slow") + ".jpg"), 16'000'000);
  const auto sending = [&](const app::UploadModel& model) {
    return model.jobs().size() == 1 && model.jobs()[0].state.kind == UploadJob::State::Case::uploading &&
           model.jobs()[0].state.bytes > 0;
  };

  auto first = std::make_unique<UploadView>(f.make({photo}));
  first->show();
  AgencyRow* row = first->agencyRow(A::dreamstime);
  row->findChild<QCheckBox*>()->click();
  type(row, "slow", f.servers.password);
  first->uploadButton()->click();
  ASSERT_TRUE(f.loop.runUntil([&] { return sending(first->model()); }));
  buttonNamed(first.get(), "Done")->click();
  EXPECT_FALSE(first->isVisible());
  first.reset();

  UploadView again(f.make({photo}));
  again.show();
  ASSERT_TRUE(f.loop.runUntil([&] { return sending(again.model()); }));
  QApplication::processEvents();
  ASSERT_NE(again.jobs(), nullptr);
  const JobListModel& rows = again.jobs()->rows();
  const QString before = rows.shown(0).state;
  EXPECT_TRUE(before.startsWith("Sending, ")) << before.toStdString();
  EXPECT_GE(rows.shown(0).progress, 0);
  ASSERT_TRUE(f.loop.runUntil([&] { return rows.shown(0).state != before; })) << "the row still sends";

  again.jobs()->pauseButton()->click();
  ASSERT_TRUE(f.loop.runUntil([&] { return rows.shown(0).state == "Paused"; }));
  EXPECT_EQ(again.jobs()->pauseButton()->text(), "Resume");
  EXPECT_EQ(rows.shown(0).action, JobRow::Action::cancel);

  again.jobs()->pauseButton()->click();
  ASSERT_TRUE(f.loop.runUntil([&] { return sending(again.model()); }));
  QApplication::processEvents();
  clickRowButton(again.jobs()->list(), 0);
  ASSERT_TRUE(f.loop.runUntil([&] { return rows.shown(0).state == "Cancelled"; }));
  EXPECT_EQ(rows.shown(0).action, JobRow::Action::retry);
}

// The model outlives a window closed at once: "Upload" then "Done" still queues the CSV job after
// the photo, and a connection test's late answer reaches the model but no widget. (The login is refused,
// so that no CSV file reaches the server, where other tests look for theirs by its fixed name.)
TEST(UploadViewOnServers, AWindowClosedAtOnceLeavesItsWorkGoingOn) {
  auto loaded = UploadServers::load();
  if (!loaded) GTEST_SKIP() << "the upload test servers are not running";
  ServerViewFixture f(*loaded);
  app::ThreadWorkPool pool(2);
  const auto make = [&](std::vector<std::filesystem::path> files, std::vector<ExportItem> items) {
    return app::UploadModel::create(
        std::move(files), std::move(items), f.folders,
        {f.loop, pool, f.session, f.settings(), f.secrets, f.desktop, f.tester, f.makeQueue});
  };
  const auto photo = f.dir / (testing::uniqueFolder("view-closed") + ".jpg");
  testing::makePicture(photo, 2000, 1500);
  ExportItem item;
  item.filename = photo.filename().string();
  item.title = "A title";
  item.description = "A title described";
  item.keywords = {"alpha", "beta", "gamma", "delta", "epsilon"};
  item.dreamstimeCategories = {112};

  auto view = std::make_unique<UploadView>(make({photo}, {item}));
  view->show();
  AgencyRow* row = view->agencyRow(A::dreamstime);
  row->findChild<QCheckBox*>()->click();
  checkBoxNamed(row, "Also send the Dreamstime CSV after the photos")->click();
  type(row, "ok", "wrong password");
  const std::shared_ptr<UploadQueue> queue = view->model().queue();
  view->uploadButton()->click();
  buttonNamed(view.get(), "Done")->click();
  view.reset();
  ASSERT_TRUE(f.loop.runUntil([&] {
    const auto jobs = queue->jobs();
    return jobs.size() == 2 &&
           std::none_of(jobs.begin(), jobs.end(), [](const UploadJob& j) { return j.isActive(); });
  }));
  const auto jobs = queue->jobs();
  EXPECT_EQ(jobs[0].kind, UploadJob::Kind::photo);
  EXPECT_EQ(jobs[1].kind, UploadJob::Kind::csv);
  EXPECT_EQ(jobs[1].fileName(), "tavimond-dreamstime.csv");
  for (const UploadJob& job : jobs)
    EXPECT_EQ(job.state.kind, UploadJob::State::Case::failed) << job.state.text;

  const std::shared_ptr<app::UploadModel> model = make({photo}, {});
  view = std::make_unique<UploadView>(model);
  view->show();
  row = view->agencyRow(A::dreamstime);
  row->findChild<QCheckBox*>()->click();
  type(row, "ok", f.servers.password);
  buttonNamed(row, "Test connection")->click();
  ASSERT_FALSE(model->testing().empty());
  view.reset();
  ASSERT_TRUE(f.loop.runUntil([&] { return model->testing().empty(); }));
  EXPECT_EQ(model->notes().at(A::dreamstime).rfind("Logged in.", 0), 0u) << model->notes().at(A::dreamstime);
}

}  // namespace
}  // namespace tavimond::desktop
