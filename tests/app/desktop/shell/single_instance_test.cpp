#include "app/desktop/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>

#include <future>
#include <string>
#include <vector>

#include "app/shell/opened_items.hpp"

namespace tavimond::desktop {
namespace {

// Runs Qt's loop until the future is ready (the sender runs on another thread).
template <class T>
T spinFor(std::future<T>& sent) {
  QElapsedTimer clock;
  clock.start();
  while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return sent.get();
}

TEST(SingleInstance, ASecondLaunchHandsItsItemsToTheFirst) {
  const QString path = SingleInstance::socketPath("com.tavimond.test-" + std::to_string(::getpid()));
  EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));

  // A socket file left by a copy that died is taken over.
  { QFile(path).open(QIODevice::WriteOnly); }
  SingleInstance first;
  ASSERT_TRUE(first.listen(path));
  std::vector<std::vector<std::string>> received;
  QObject::connect(&first, &SingleInstance::received,
                   [&](const std::vector<std::string>& items) { received.push_back(items); });

  // A live copy is not replaced.
  SingleInstance second;
  EXPECT_FALSE(second.listen(path));

  const std::vector<std::string> items{"/home/a/IMG_1.jpg", "tavimond://add?path=/b.jpg"};
  auto sent = std::async(std::launch::async, [&] { return SingleInstance::handOver(path, items); });
  EXPECT_TRUE(spinFor(sent));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.front(), items);

  // An oversized announcement is dropped whole; a garbled message too.
  auto oversized = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return false;
    socket.write(QByteArray("\x7f\xff\xff\xff[\"/a.jpg\"]", 13));
    socket.waitForBytesWritten(2000);
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(2000);
  });
  EXPECT_TRUE(spinFor(oversized));
  auto garbled = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return false;
    socket.write(QByteArray("\0\0\0\3[1]", 7));
    socket.waitForBytesWritten(2000);
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(2000);
  });
  EXPECT_TRUE(spinFor(garbled));
  EXPECT_EQ(received.size(), 1u);
}

}  // namespace
}  // namespace tavimond::desktop
