/*
 * Recognises, installs and describes a plug-in folder, judging whose it is by the identifier in
 * its Info.lua. Both the identifier and the version go through manifestCode, which reads and
 * strips the manifest, and fact, which applies one pattern to it. The install function uses the
 * same identifier test on source and target before it changes anything, then copies to a staging
 * folder and moves that into place. Queries answer with an empty optional or a status kind when a
 * manifest cannot be used, while install reports its failures as InstallError.
 */
#include "core/lightroom/lightroom_plugin.hpp"

#include <system_error>

#include "core/app_support/program_files.hpp"
#include "core/app_support/user_folders.hpp"
#include "core/base/log.hpp"
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_access.hpp"
#include "core/lightroom/internal/lua_manifest.hpp"
#include "core/text/text.hpp"

namespace tavimond::LightroomPlugin {
namespace {

namespace stdfs = std::filesystem;

// Accepts either kind of quote and spaces around the equals sign: LrToolkitIdentifier =
// "org.example.demo" captures org.example.demo. An empty string between the quotes does not match.
constexpr std::string_view identifierPattern = R"(LrToolkitIdentifier\s*=\s*["']([^"']+)["'])";

// The code of folder/Info.lua, or nothing when it is no readable regular file of UTF-8 text.
std::optional<std::string> manifestCode(const stdfs::path& folder) {
  const stdfs::path manifest = folder / "Info.lua";
  std::error_code error;
  // Keeps a folder or a pipe of that name from being read. The test follows links, so a link to a
  // regular file is accepted.
  if (!stdfs::is_regular_file(manifest, error)) return std::nullopt;
  std::string text;
  try {
    text = fs::readFile(manifest);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!text::isValidUtf8(text)) return std::nullopt;
  return internal::code(text);
}

std::optional<std::string> fact(std::string_view pattern, const std::string& code) {
  const auto groups = internal::firstMatch(pattern, code);
  if (!groups || groups->empty()) return std::nullopt;
  return groups->front();
}

// An empty optional never equals a string, so a folder whose manifest is missing, unreadable or
// without an identifier counts as not ours.
bool namesOurIdentifier(const stdfs::path& folder) {
  return toolkitIdentifier(folder) == toolkitIdentifier();
}

// Anything at the path, a dangling link included.
bool entryExists(const stdfs::path& path) {
  // exists on the path itself would follow a link and call a dangling one absent, though its name
  // is still taken.
  std::error_code error;
  return stdfs::exists(stdfs::symlink_status(path, error));
}

std::string describe(const std::error_code& error, const stdfs::path& path) {
  return error.message() + ": " + path.string();
}

}  // namespace

InstallError::InstallError(Kind kind, ErrorKind errorKind, const std::string& sentence, std::string detail)
    : Error(errorKind, sentence, std::move(detail)), kind_(kind) {}

InstallError InstallError::foreignPluginInPlace(const std::filesystem::path& folder) {
  return {Kind::foreignPluginInPlace,
          ErrorKind::invalidInput,
          "A different plugin is already installed at " + folder.string() +
              ". Tavimond left it alone. Remove or rename it, then try again.",
          {}};
}

// The reason goes in twice: inside the sentence for the user and alone as the detail.
InstallError InstallError::copyFailed(const std::string& reason) {
  return {Kind::copyFailed, ErrorKind::io, "The plugin could not be copied: " + reason, reason};
}

InstallError InstallError::sourceMissing() {
  const std::string homepage = build::homepage;
  const std::string next =
      homepage.empty() ? "Reinstall Tavimond." : "Download the app again from " + homepage + ".";
  return {Kind::sourceMissing,
          ErrorKind::notFound,
          "This copy of Tavimond has no Lightroom plugin inside it. " + next,
          {}};
}

// Built once on the first call; the reference stays valid afterwards, so callers need no copy.
const std::string& toolkitIdentifier() {
  static const std::string identifier = std::string(build::applicationId) + ".lightroom";
  return identifier;
}

std::filesystem::path defaultDestinationFolder() {
  return userFolders::home() / "Library/Application Support/Adobe/Lightroom/Modules";
}

std::optional<std::filesystem::path> bundledPlugin() {
  // With the error_code overloads, a candidate that cannot be examined is turned down instead of
  // ending the search with an exception.
  return programFiles::findResource(folderName, [](const stdfs::path& candidate) {
    std::error_code error;
    return stdfs::is_directory(candidate, error) && stdfs::is_regular_file(candidate / "Info.lua", error);
  });
}

std::vector<std::filesystem::path> defaultLightroomMarkers() {
  const stdfs::path home = userFolders::home();
  return {"/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app",
          home / "Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app",
          home / "Library/Application Support/Adobe/Lightroom"};
}

bool lightroomAppearsInstalled(const std::vector<std::filesystem::path>& markers) {
  for (const auto& marker : markers) {
    std::error_code error;
    if (stdfs::exists(marker, error)) return true;
  }
  return false;
}

std::optional<std::string> toolkitIdentifier(const std::filesystem::path& folder) {
  const auto code = manifestCode(folder);
  if (!code) return std::nullopt;
  return fact(identifierPattern, *code);
}

// Each number is the first match of its pattern in the code, so { major = 2, minor = 4, revision =
// 1 } gives "2.4.1". The digits stay text and are never converted, so leading zeros survive and no
// value can overflow.
std::optional<std::string> version(const std::filesystem::path& folder) {
  const auto code = manifestCode(folder);
  if (!code) return std::nullopt;
  const auto major = fact(R"(major\s*=\s*(\d+))", *code);
  const auto minor = fact(R"(minor\s*=\s*(\d+))", *code);
  const auto revision = fact(R"(revision\s*=\s*(\d+))", *code);
  if (!major || !minor || !revision) return std::nullopt;
  return *major + "." + *minor + "." + *revision;
}

// Existence is tested first because an absent folder also fails the identifier test and would
// otherwise be reported as foreign.
Status status(const std::filesystem::path& destinationFolder) {
  const stdfs::path target = destinationFolder / folderName;
  if (!entryExists(target)) return {Status::Kind::notInstalled, std::nullopt};
  if (namesOurIdentifier(target)) return {Status::Kind::installed, version(target)};
  return {Status::Kind::foreign, std::nullopt};
}

InstallResult install(const std::optional<std::filesystem::path>& source,
                      const std::filesystem::path& destinationFolder) {
  // Both ownership tests come before the first change on disk, so a refusal here or for a foreign
  // target leaves the modules folder as it was.
  if (!source || !namesOurIdentifier(*source)) throw InstallError::sourceMissing();
  const stdfs::path target = destinationFolder / folderName;
  const bool existed = entryExists(target);
  if (existed && !namesOurIdentifier(target)) throw InstallError::foreignPluginInPlace(target);
  const stdfs::path staging = destinationFolder / stagingName;

  std::error_code error;
  // Returns the exception instead of throwing it, so each call site shows its own throw. Cleanup
  // uses a separate error code and its failure is dropped, which keeps the first failure as the
  // one reported.
  const auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    if (entryExists(staging)) stdfs::remove_all(staging, ignored);
    return InstallError::copyFailed(reason);
  };
  stdfs::create_directories(destinationFolder, error);
  if (error) throw fail(describe(error, destinationFolder));
  // remove_all never follows links: a link in the staging place loses only the link.
  if (entryExists(staging)) stdfs::remove_all(staging, error);
  // With nothing left over in the staging place, `error` is still clear from create_directories
  // and this test passes.
  if (error) throw fail(describe(error, staging));
  // The staging path must be free at this point: the copy then becomes that folder itself, and
  // without an overwrite option a file left from an earlier attempt would make it fail.
  stdfs::copy(*source, staging, stdfs::copy_options::recursive, error);
  if (error) throw fail(describe(error, staging));
  try {
    if (existed) {
      // The staged copy takes the target's place in one step; the old tree, now under the staging
      // name, is removed after. A linked plug-in folder loses only its link.
      fs::exchangeEntries(staging, target);
      // The new copy is already in place, so a failed removal is only logged and the result is
      // still a replacement. What remains under the staging name is cleared by the next install.
      stdfs::remove_all(staging, error);
      if (error)
        log::warning("lightroom", "The replaced plugin could not be removed: " + describe(error, staging));
      return {InstallResult::Kind::replaced, target};
    }
    // The target was absent when `existed` was read. Should an entry have appeared there since,
    // the exclusive rename refuses to overwrite it and the install fails with file_exists.
    if (!fs::renameExclusively(staging, target)) {
      throw fail(describe(std::make_error_code(std::errc::file_exists), target));
    }
    return {InstallResult::Kind::installed, target};
  } catch (const std::system_error& failure) {
    throw fail(describe(failure.code(), target));
  }
}

std::string statusText(const Status& status, const std::optional<std::string>& bundledVersion,
                       bool lightroomFound) {
  switch (status.kind) {
    case Status::Kind::foreign:
      return "A different plugin is using the Tavimond name in Lightroom's Modules folder.";
    case Status::Kind::notInstalled:
      return lightroomFound ? "Not installed in Lightroom Classic."
                            : "Not installed. Lightroom Classic was not found on this computer.";
    case Status::Kind::installed: break;
  }
  const std::string versionPart = status.version ? " (version " + *status.version + ")" : "";
  // Both versions must be known for the update hint: 1.2.0 installed and 1.3.0 bundled gives it,
  // while an unknown version on either side falls through to the plain sentence.
  if (status.version && bundledVersion && *bundledVersion != *status.version) {
    return "Installed" + versionPart + ". This app has version " + *bundledVersion +
           "; install again to update. Restart Lightroom Classic afterwards.";
  }
  return "Installed" + versionPart +
         ". Restart Lightroom Classic if it was open. Use Library > Plug-in Extras.";
}

}  // namespace tavimond::LightroomPlugin
