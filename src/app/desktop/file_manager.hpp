#pragma once

// Shows files selected in the user's file manager: the desktop's FileManager1 service on the session
// bus, else the folder of the first file opened by the desktop's default handler.

#include <filesystem>
#include <vector>

namespace tavimond::desktop {

void showInFileManager(const std::vector<std::filesystem::path>& files);

}  // namespace tavimond::desktop
