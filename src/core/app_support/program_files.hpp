#pragma once

// Where the running program is, and where it keeps the resources that come with it: beside the
// program, in <prefix>/share/tavimond when it is installed in <prefix>/bin, and in the build tree's
// resources folder when it runs uninstalled.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tavimond::programFiles {

// The running program's file, from /proc/self/exe, without the " (deleted)" that the kernel adds once
// an upgrade has replaced the file; nothing when the link cannot be read.
std::optional<std::filesystem::path> runningProgram();

// The places a resource of this name may be, in the order they are searched.
std::vector<std::filesystem::path> resourceCandidates(std::string_view name);

// The first candidate for which `usable` holds.
std::optional<std::filesystem::path> findResource(
    std::string_view name, const std::function<bool(const std::filesystem::path&)>& usable);

}  // namespace tavimond::programFiles
