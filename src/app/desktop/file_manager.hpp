#pragma once

// "Show in File Manager": asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) to show the file selected; when no file manager answers,
// opens the file's folder with the desktop's default handler.

#include <string>

namespace tavimond::desktop {

// True when the file manager took the request; false when the folder was opened instead.
bool showInFileManager(const std::string& path);

}  // namespace tavimond::desktop
