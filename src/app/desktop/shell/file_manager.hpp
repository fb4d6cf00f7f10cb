#pragma once

// "Show in File Manager": asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) to show the file selected; when the bus is not there or no
// file manager answers, opens the file's folder with the desktop's default handler. Does not wait:
// the answer arrives on the GUI thread's event loop.

#include <QDBusConnection>
#include <QUrl>
#include <functional>
#include <string>

namespace tavimond::desktop {

using OpenFolder = std::function<void(const QUrl& folder)>;

// `openFolder` empty: QDesktopServices::openUrl.
void showInFileManager(const std::string& path, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                       OpenFolder openFolder = {});

}  // namespace tavimond::desktop
