// The upload window against the FTP test server: the connection test as the user sees it, and two
// photos followed until checked on the server. (The agency CSV file has one fixed name on the server;
// its order after the photos is the window model's test, which would race with a second sender.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "../upload/upload_model_fixture.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "core/upload/system_transport.hpp"
#include "core/upload/upload_servers.hpp"
#include "support/photo_fixtures.hpp"

namespace tavimond::desktop {
namespace {

using A = UploadAgencyID;
using testing::UploadServers;

// Puts the real transport in place of the parts the base fixture supplies. It must be complete
// before make() is called, because the window model is built from these members.
struct ServerViewFixture : testing::ModelFixture {
  UploadServers servers;

  explicit ServerViewFixture(UploadServers loaded) : servers(std::move(loaded)) {
    // The connection test and the queue share one transport. The lambda holds its own shared
    // pointer, so a queue made later still has it.
    auto transport = std::make_shared<SystemTransport>(SystemTransport::standard({}));
    tester = transport;
    // The account book is given the test server's port, since that server does not listen where an
    // agency's would.
    session.book = std::make_shared<app::UploadAccountBook>(credentials(), servers.ftpPort);
    makeQueue = [transport](const AppFolders& at, UploadQueue::Connections connections) {
      UploadQueue::Options options;
      options.transport = transport;
      options.storeFile = at.uploads();
      options.logFile = at.uploadLog();
      options.connections = std::move(connections);
      return UploadQueue::create(std::move(options));
    };
  }
};

QString texts(QWidget* root) {
  QStringList out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root)) out << label->text().remove(QChar(0x200B));
  }
  return out.join('\n');
}

// Hidden buttons match as well; the first one with exactly this text is returned, or null.
QPushButton* buttonNamed(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Types `text` key by key, whatever its characters, as a keyboard would.
void typeInto(QLineEdit* field, const QString& text) {
  // The host field comes filled in from the agency table, so old text is selected and deleted
  // before typing.
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  for (const QChar ch : text) {
    // A line edit inserts the text an event carries, so the key code can stay unknown and no
    // character needs a key of its own.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(field, &press);
  }
}

// Fills host, user name and password by position, pointing the agency at the local machine instead
// of its real host.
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
  // The folder outlives a test run, so it is emptied first; exactly one file then gives the "1
  // item" in the expected note.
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
  // The right password comes first, so the second round also shows that a refusal replaces the
  // earlier success note.
  for (const Case& c : {Case{f.servers.password, "Logged in. 1 item in the upload folder."},
                        Case{"wrong password", "The server refused the user name or password."}}) {
    type(row, "full", c.password);
    QPushButton* test = buttonNamed(row, "Test connection");
    test->click();
    // The answer can arrive only while the loop runs, so right after the click the button is
    // reliably off and the spinner showing.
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
  // A fresh stem per run keeps photos from earlier runs on the server from being taken for these,
  // which would end as skipped rather than sent.
  const std::string stem = testing::uniqueFolder("view");
  const auto first = f.dir / (stem + "-a.jpg");
  const auto second = f.dir / (stem + "-b.jpg");
  // 2000 by 1500 is 3 megapixels, large enough for the agency to take the photo.
  for (const auto& photo : {first, second}) testing::makePicture(photo, 2000, 1500);
  // Only the first photo has an export row; the second must be sent without one.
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
    // The count is checked first because none_of is true for an empty list, which would end the
    // wait before anything was queued.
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
  // Rows keep the order in which the photos were given to the window.
  EXPECT_EQ(rows.shown(0).name, QString::fromStdString(first.filename().string()) + "  \u2192  Dreamstime");
  EXPECT_TRUE(texts(view.jobs()).contains("2 sent and checked")) << texts(view.jobs()).toStdString();
}

}  // namespace
}  // namespace tavimond::desktop
