#include "app/desktop/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/opened_items.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::desktop {
namespace {

using testing::ScopedVariable;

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

  const std::vector<std::string> items{"/home/a/IMG_1.jpg", "tavimond://add?path=/b.jpg",
                                       "/home/a/caf\xe9.jpg"};  // any bytes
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

// Without a runtime folder of the user's own (none, or one others may use), the socket sits in a folder
// of the user's own in the temporary folder, made for the user alone; one planted there by someone else
// is refused, and the program then runs without the socket.
TEST(SingleInstance, WithoutARuntimeFolderTheSocketIsInAFolderOfTheUsersOwn) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "open-runtime");
  std::filesystem::permissions(dir / "open-runtime", std::filesystem::perms(0755));
  std::filesystem::create_directories(dir / "tmp");
  const ScopedVariable temporary("TMPDIR", (dir / "tmp").string());
  const std::string id = "com.tavimond.test";
  const std::filesystem::path folder = dir / "tmp" / (id + "-" + std::to_string(::geteuid()));
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional((dir / "open-runtime").string())}) {
    const ScopedVariable variable("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(SingleInstance::socketPath(id).toStdString(), (folder / (id + ".socket")).string());
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  }

  const ScopedVariable variable("XDG_RUNTIME_DIR", std::nullopt);
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);  // planted for every user
  EXPECT_THROW(SingleInstance::socketPath(id), std::system_error);
}

// --- A second user --------------------------------------------------------------------------------
// Another user's program at the other end of the socket: it gets no items, and gives none. The second
// user is "nobody", played by a child of this test; that needs root.

struct SecondUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<SecondUser> secondUser() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return SecondUser{nobody->pw_uid, nobody->pw_gid};
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Whether `fd` becomes readable within a generous bound (the child never waits forever).
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 10000) > 0;
}

// Reads until the end of the stream; the number of bytes read.
long drain(int fd) {
  long total = 0;
  char bytes[256];
  for (ssize_t n = 0; readable(fd) && (n = ::read(fd, bytes, sizeof bytes)) > 0;) total += n;
  return total;
}

// Forks a child that becomes the second user and runs `body`; what it writes to its end of the pipe
// comes back to the test. The test has threads, so the body makes system calls only.
class AsSecondUser {
 public:
  template <class Body>
  AsSecondUser(const SecondUser& user, Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
      body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    report_ = fds[0];
  }
  ~AsSecondUser() {
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  AsSecondUser(const AsSecondUser&) = delete;
  AsSecondUser& operator=(const AsSecondUser&) = delete;

  // The next number the child reported, or nothing when it ended without one.
  std::optional<long> next() {
    long value = 0;
    if (report_ < 0 || ::read(report_, &value, sizeof value) != sizeof value) return std::nullopt;
    return value;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

void tell(int fd, long value) { (void)!::write(fd, &value, sizeof value); }

// A test with the second user and a folder every user may enter and make entries in; skipped where
// there is no second user or the temporary folder's parents keep others out.
class SingleInstanceBetweenUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<SecondUser> found = secondUser();
    if (!found) GTEST_SKIP() << "a second user needs root and the account nobody";
    user = *found;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (std::filesystem::path up = dir.path().parent_path(); up != up.root_path(); up = up.parent_path()) {
      if ((std::filesystem::status(up).permissions() & std::filesystem::perms::others_exec) ==
          std::filesystem::perms::none)
        GTEST_SKIP() << "the temporary folder's parents keep other users out";
    }
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
  }

  SecondUser user;
  testing::TempDir dir;
  const std::filesystem::path shared = dir / "shared";
};

TEST_F(SingleInstanceBetweenUsers, ALaunchNeverHandsItsItemsToAnotherUsersProgram) {
  const sockaddr_un address = addressOf(shared / "theirs.socket");

  // Listens where a launch would look, and reports how many bytes it was sent.
  AsSecondUser listener(user, [&address](int report) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 1) != 0) {
      tell(report, -1);
      return;
    }
    tell(report, 0);  // listening
    if (!readable(server)) return;
    const int connection = ::accept(server, nullptr, nullptr);
    tell(report, connection < 0 ? -1 : drain(connection));
  });
  ASSERT_EQ(listener.next(), 0) << "the second user could not listen";
  EXPECT_FALSE(SingleInstance::handOver(QString::fromUtf8(address.sun_path), {"/home/a/unpublished.jpg"}));
  EXPECT_EQ(listener.next(), 0) << "bytes reached the other user's program";
}

TEST_F(SingleInstanceBetweenUsers, TheRunningCopyTakesNoItemsFromAnotherUsersProgram) {
  const std::filesystem::path path = shared / "ours.socket";
  SingleInstance running;
  ASSERT_TRUE(running.listen(QString::fromStdString(path.string())));
  std::filesystem::permissions(path, std::filesystem::perms::all);  // reachable, as if it were not ours
  std::vector<std::vector<std::string>> received;
  QObject::connect(&running, &SingleInstance::received,
                   [&](const std::vector<std::string>& items) { received.push_back(items); });

  const std::string message = *app::encodeHandOver({"/tmp/planted.jpg"});
  const sockaddr_un address = addressOf(path);
  // Connects, sends a well-formed message and reports once the running copy has closed the connection.
  AsSecondUser sender(user, [&address, &message](int report) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      tell(report, -1);
      return;
    }
    tell(report,
         ::write(client, message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : -1);
    drain(client);
    tell(report, 1);
  });
  ASSERT_EQ(sender.next(), 0) << "the second user could not send";
  std::future<std::optional<long>> closed =
      std::async(std::launch::async, [&sender] { return sender.next(); });
  EXPECT_EQ(spinFor(closed), 1);
  EXPECT_TRUE(received.empty()) << "items of another user were taken";
}

}  // namespace
}  // namespace tavimond::desktop
