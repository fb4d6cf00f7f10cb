#pragma once

// One running copy per user. The first launch listens on a local socket that only its user may use,
// in $XDG_RUNTIME_DIR; a later launch hands what it was asked to open to that copy in one
// length-limited message (app/shell/opened_items.hpp) and ends. The running copy holds a lock on a
// file beside the socket; a socket left by a copy that died has no lock holder and is replaced.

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

  // $XDG_RUNTIME_DIR (else the temporary folder) / "<application id>.socket".
  static QString socketPath(const std::string& applicationId);

  // Hands the items to the copy listening at `path`; true when it took the whole message in time.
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
