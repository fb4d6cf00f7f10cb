// "Show in File Manager" against a bus of the test's own: a file manager that records what it was asked
// to show, and the folder opened instead when no file manager is on the bus.
#include "app/desktop/shell/file_manager.hpp"
#include "support/qt_wait.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace tavimond::desktop::test {
namespace {

// A private session bus for the test, ended with it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  QString address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// Answers ShowItems and records its arguments.
class RecordingFileManager final : public QDBusVirtualObject {
 public:
  QList<QStringList> shown;
  QString introspect(const QString&) const override {
    return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
           "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>";
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems")
      return false;
    shown.append(message.arguments().value(0).toStringList());
    connection.send(message.createReply());
    return true;
  }
};

TEST(ShowInFileManager, AsksTheFileManagerElseOpensTheFolder) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  auto client = QDBusConnection::connectToBus(bus.address(), "file-manager-test-client");
  ASSERT_TRUE(client.isConnected());
  std::vector<QUrl> opened;
  const auto open = [&](const QUrl& folder) { opened.push_back(folder); };

  // No file manager on the bus: the folder opens.
  showInFileManager("/photos/trip/IMG 1.jpg", client, open);
  ASSERT_TRUE(testing::turnEventsUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QUrl::fromLocalFile("/photos/trip"));

  RecordingFileManager manager;
  auto service = QDBusConnection::connectToBus(bus.address(), "file-manager-test-service");
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
  showInFileManager("/photos/trip/IMG 1.jpg", client, open);
  ASSERT_TRUE(testing::turnEventsUntil([&] { return !manager.shown.isEmpty(); }));
  EXPECT_EQ(manager.shown[0], QStringList{"file:///photos/trip/IMG%201.jpg"});
  QApplication::processEvents();
  EXPECT_EQ(opened.size(), 1u);  // the file manager took it: no folder opened

  service.unregisterObject("/org/freedesktop/FileManager1");
  QDBusConnection::disconnectFromBus("file-manager-test-service");
  QDBusConnection::disconnectFromBus("file-manager-test-client");
}

}  // namespace
}  // namespace tavimond::desktop::test
