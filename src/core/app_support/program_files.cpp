/*
 * Finds bundled resources relative to the running executable. The candidate paths are rebuilt on
 * each search, and the caller's predicate decides which one counts as usable.
 */
#include "core/app_support/program_files.hpp"

#include <string>
#include <system_error>

#include "core/build_config.hpp"

namespace tavimond::programFiles {

std::optional<std::filesystem::path> runningProgram() {
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || program.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
  return std::filesystem::path(program);
}

std::vector<std::filesystem::path> resourceCandidates(std::string_view name) {
  std::vector<std::filesystem::path> candidates;
  if (const auto program = runningProgram()) {
    const std::filesystem::path folder = program->parent_path();
    candidates.push_back(folder / name);
    // For a program at /usr/bin/tavimond this gives /usr/share/tavimond/<name>.
    candidates.push_back(folder.parent_path() / "share/tavimond" / name);
  }
  // Comes last, so files beside the program or installed with it win; it is the sole candidate
  // when the program's own path cannot be read.
  candidates.push_back(std::filesystem::path(build::buildResourceDir) / name);
  return candidates;
}

std::optional<std::filesystem::path> findResource(
    std::string_view name, const std::function<bool(const std::filesystem::path&)>& usable) {
  for (const auto& candidate : resourceCandidates(name)) {
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tavimond::programFiles
