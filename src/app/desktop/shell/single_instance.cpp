#include "app/desktop/shell/single_instance.hpp"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/shell/opened_items.hpp"
#include "core/app_support/user_folders.hpp"
#include "core/fs/file_lock.hpp"
#include "core/fs/private_entries.hpp"

namespace tavimond::desktop {
namespace {

const char* const kBuffer = "tavimondHandOver";

// Whether the process at the other end of a connected local socket runs as this user (the kernel's
// record of it, taken when it connected or started listening).
bool peerIsThisUser(qintptr socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const std::string& applicationId) {
  std::optional<std::filesystem::path> folder = userFolders::runtimeFolder();
  if (!folder) {
    // Without a runtime folder the place must still be found by every launch of this user, and by
    // no one else: a fixed name in the temporary folder, taken only when it is the user's own.
    folder = std::filesystem::temp_directory_path() / (applicationId + "-" + std::to_string(::geteuid()));
    fs::claimPrivateFolder(*folder);
  }
  return QString::fromStdString((*folder / (applicationId + ".socket")).string());
}

bool SingleInstance::handOver(const QString& path, const std::vector<std::string>& items, int timeoutMs) {
  const std::optional<std::string> message = app::encodeHandOver(items);
  if (!message) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  if (!peerIsThisUser(socket.socketDescriptor())) {
    socket.abort();
    return false;
  }
  socket.write(message->data(), static_cast<qint64>(message->size()));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
  }
  // The running copy closes the connection once it has the whole message.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

bool SingleInstance::listen(const QString& path) {
  // The copy that holds the lock beside the socket is the running one; the kernel drops the lock
  // when that copy ends, however it ends. A socket file without a lock holder is stale.
  std::optional<fs::FileDescriptor> lock;
  try {
    lock = fs::tryLockFile((path + QStringLiteral(".lock")).toLocal8Bit().toStdString());
  } catch (const std::system_error&) {
    return false;
  }
  if (!lock) return false;
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) return false;
  lock_ = std::move(*lock);
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    readFrom(socket);
  }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
  QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
  const std::optional<std::size_t> length =
      app::handOverLength(std::string_view(buffer.constData(), static_cast<std::size_t>(buffer.size())));
  if (buffer.size() >= 4 && !length) {  // announced more than the limit: dropped whole
    socket->abort();
    return;
  }
  if (!length || static_cast<std::size_t>(buffer.size()) < *length) {
    socket->setProperty(kBuffer, buffer);
    return;
  }
  socket->setProperty(kBuffer, QByteArray());
  const std::optional<std::vector<std::string>> items =
      app::decodeHandOver(std::string_view(buffer.constData(), *length));
  socket->disconnectFromServer();
  if (items) Q_EMIT received(*items);
}

}  // namespace tavimond::desktop
