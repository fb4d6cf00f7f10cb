/*
 * Asks the file manager over D-Bus and falls back to opening the containing folder: at once
 * without a bus connection, or later when the reply is an error, which includes no answer within
 * five seconds.
 */
#include "app/desktop/shell/file_manager.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace tavimond::desktop {

void showInFileManager(const std::string& path, const QDBusConnection& bus, OpenFolder openFolder) {
  if (!openFolder) openFolder = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
  const QString file = QString::fromStdString(path);
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
  if (!bus.isConnected()) {
    openFolder(folder);
    return;
  }
  auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
  // The watcher has no parent, so its handler must free it, with deleteLater because it is still
  // emitting the signal.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder, folder] {
    if (watcher->isError()) openFolder(folder);
    watcher->deleteLater();
  });
}

}  // namespace tavimond::desktop
