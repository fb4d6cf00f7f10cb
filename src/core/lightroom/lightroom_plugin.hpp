#pragma once

// The Lightroom Classic plug-in that comes with the program: where it is, whether and in which version
// it is installed in a Lightroom modules folder, and its installation there.
//
// Ownership of a folder named "Tavimond.lrplugin" is proven only by the toolkit identifier its Info.lua
// names; a folder of that name that belongs to somebody else is never changed. Info.lua is Lua source:
// the identifier and the three version numbers are read by regular expressions from its code, with
// block comments and whole-line comments taken out. Nothing here keeps state: every call looks at the
// disk anew.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tavimond::LightroomPlugin {

// The plug-in folder's name, among the program's resources and in the modules folder alike.
inline constexpr std::string_view folderName = "Tavimond.lrplugin";
// The name of the folder an install is staged in, beside the plug-in folder.
inline constexpr std::string_view stagingName = "Tavimond.lrplugin.installing";

// The plug-in identifier: the program's application id followed by ".lightroom".
const std::string& toolkitIdentifier();

// What a modules folder holds under the plug-in's name.
struct Status {
  enum class Kind {
    installed,     // our plug-in; `version` when its manifest gives all three numbers
    notInstalled,  // no entry of that name
    foreign,       // something else of that name: no readable UTF-8 manifest, or another identifier
  };
  Kind kind = Kind::notInstalled;
  std::optional<std::string> version;

  friend bool operator==(const Status&, const Status&) = default;
};

struct InstallResult {
  enum class Kind {
    installed,  // newly placed
    replaced,   // an earlier copy of ours was replaced
  };
  Kind kind = Kind::installed;
  std::filesystem::path folder;  // the plug-in folder in the modules folder

  friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

// Why an install did not happen; what() is the sentence for the user.
class InstallError : public Error {
 public:
  enum class Kind { foreignPluginInPlace, copyFailed, sourceMissing };

  static InstallError foreignPluginInPlace(const std::filesystem::path& folder);
  // `reason`: the failed step's own description.
  static InstallError copyFailed(const std::string& reason);
  static InstallError sourceMissing();

  Kind kind() const { return kind_; }

 private:
  InstallError(Kind kind, ErrorKind errorKind, const std::string& sentence, std::string detail);
  Kind kind_;
};

// ~/Library/Application Support/Adobe/Lightroom/Modules.
std::filesystem::path defaultDestinationFolder();
// The plug-in folder among the program's resources (searched where the program's other resources
// are), provided it holds a file Info.lua.
std::optional<std::filesystem::path> bundledPlugin();
// Paths whose existence shows that Lightroom Classic is installed: the application in /Applications and
// in ~/Applications, and ~/Library/Application Support/Adobe/Lightroom.
std::vector<std::filesystem::path> defaultLightroomMarkers();
// True as soon as one marker exists (file or folder).
bool lightroomAppearsInstalled(const std::vector<std::filesystem::path>& markers);

// The identifier and the version ("major.minor.revision", only when all three are given) that
// folder/Info.lua names; nothing when it cannot be read, is not UTF-8 or does not name them.
std::optional<std::string> toolkitIdentifier(const std::filesystem::path& folder);
std::optional<std::string> version(const std::filesystem::path& folder);

// What `destinationFolder` holds under folderName. Never fails.
Status status(const std::filesystem::path& destinationFolder);

// Copies the plug-in folder `source` into `destinationFolder` (created with its missing parents)
// through a staging folder beside the target; an earlier copy of ours is swapped out in one step and
// then removed. Throws InstallError; a failure leaves no staging folder behind.
InstallResult install(const std::optional<std::filesystem::path>& source,
                      const std::filesystem::path& destinationFolder);

// The settings section's status line. Versions are compared as texts.
std::string statusText(const Status& status, const std::optional<std::string>& bundledVersion,
                       bool lightroomFound);

}  // namespace tavimond::LightroomPlugin
