#pragma once

// The user's home folder and the XDG base folders, the places where per-user state lives.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavimond::userFolders {

// $HOME when it is an absolute path, else the home folder of the account running the process.
std::filesystem::path home();
// The home folder of the named account, or nothing when there is no such account.
std::optional<std::filesystem::path> home(std::string_view userName);

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (as the XDG rules say).
std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share under the same rules.
std::filesystem::path dataHome();
// $XDG_RUNTIME_DIR (the user's private folder of this login, emptied at logout) when it is an
// absolute path to a folder, not a link, owned by this user that no one else may use, as the XDG rules
// require; nothing otherwise (unset, or a folder that others could plant entries in or read).
std::optional<std::filesystem::path> runtimeFolder();

}  // namespace tavimond::userFolders
