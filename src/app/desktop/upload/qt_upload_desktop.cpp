/*
 * Opens files and folders through Qt's desktop services and asks the file manager over D-Bus to
 * select an item, logging a warning when nothing could open the target.
 */
#include "app/desktop/upload/qt_upload_desktop.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "core/base/log.hpp"

namespace tavimond::desktop {

namespace {

QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

}  // namespace

void QtUploadDesktop::open(const std::filesystem::path& file) {
  if (!QDesktopServices::openUrl(fileUrl(file)))
    log::warning("upload", "no application opened the upload log");
}

void QtUploadDesktop::showInFileManager(const std::filesystem::path& item) {
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{fileUrl(item).toString()} << QString();
  // Blocks the calling thread for at most 3000 milliseconds. A missing service, an error or a
  // timeout yields a message of another type than `ReplyMessage`, and the parent folder is opened
  // instead.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  if (!QDesktopServices::openUrl(fileUrl(item.parent_path())))
    log::warning("upload", "no file manager showed the folder");
}

}  // namespace tavimond::desktop
