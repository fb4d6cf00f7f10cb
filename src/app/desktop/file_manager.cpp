/*
 * Turns the paths into file URLs and tries a blocking D-Bus call first, opening a folder only if
 * that brings no proper reply.
 */
#include "app/desktop/file_manager.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace tavimond::desktop {

void showInFileManager(const std::vector<std::filesystem::path>& files) {
  // Also protects `files.front()` in the fallback.
  if (files.empty()) return;
  QStringList urls;
  for (const auto& file : files)
    urls << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << urls << QString();
    // Blocks the caller for up to 3 seconds; an error or a timeout comes back as another message
    // type and leads to the fallback.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(files.front().parent_path().string())));
}

}  // namespace tavimond::desktop
