#pragma once

// The way to the running copy (the one with the batch open, runDesktop). It listens on a local socket
// in a folder of the user's own ($XDG_RUNTIME_DIR, else a folder for the user alone in the temporary
// folder); a later launch hands what it was asked to open, any bytes, to that copy in one
// length-limited message (app/shell/opened_items.hpp) and ends. Both ends check that the other runs
// as the same user: a copy never hands its items to another user's program, nor takes items from one.
// The running copy holds a lock on a file beside the socket; a socket left by a copy that died has no
// lock holder and is replaced.

#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "core/fs/file_descriptor.hpp"

class QLocalServer;
class QLocalSocket;

namespace tavimond::desktop {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // "<application id>.socket" in $XDG_RUNTIME_DIR when that is the user's private folder
  // (userFolders::runtimeFolder), else in "<temporary folder>/<application id>-<user id>", made 0700
  // and used only when it is the user's own (fs::claimPrivateFolder). Throws std::system_error naming
  // the folder when there is none to use: the program then runs without the socket.
  static QString socketPath(const std::string& applicationId);

  // Hands the items to the copy listening at `path`; true when a copy of this user took the whole
  // message in time.
  static bool handOver(const QString& path, const std::vector<std::string>& items, int timeoutMs = 2000);

  // Starts listening at `path`; false when another copy answers there or the socket cannot be made.
  bool listen(const QString& path);

 Q_SIGNALS:
  // A later launch's items, once per whole, well-formed message.
  void received(const std::vector<std::string>& items);

 private:
  void accept();
  void readFrom(QLocalSocket* socket);

  QLocalServer* server_;
  fs::FileDescriptor lock_;  // held while this copy is the running one
};

}  // namespace tavimond::desktop
