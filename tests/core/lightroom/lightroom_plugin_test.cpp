// The plug-in installer on real modules folders in a temporary folder: ownership read from Info.lua,
// installing, replacing, and leaving other people's folders alone.
#include "core/lightroom/lightroom_plugin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/build_config.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

namespace stdfs = std::filesystem;
using LightroomPlugin::InstallError;
using LightroomPlugin::InstallResult;
using LightroomPlugin::Status;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Knows two versions: "1.3.0" gives those numbers and every other argument gives 1.2.0. A test
// that needs a third version has to extend this first.
std::string manifest(const std::string& identifier, const std::string& version = "1.2.0") {
  std::string numbers = "major = 1, minor = 2, revision = 0";
  if (version == "1.3.0") numbers = "major = 1, minor = 3, revision = 0";
  return "return {\n  LrToolkitIdentifier = '" + identifier + "',\n  VERSION = { " + numbers + " },\n}\n";
}

// A plug-in folder with this Info.lua and one more file.
stdfs::path makePlugin(const stdfs::path& folder, const std::string& info) {
  // Creates missing parents too. An existing folder is not emptied, so files already in it stay
  // beside the two written here.
  stdfs::create_directories(folder);
  writeText(folder / "Info.lua", info);
  writeText(folder / "Describe.lua", "-- describe\n");
  return folder;
}

// Every entry below `root`: its kind and its bytes or link target.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  // The map sorts by relative path, so two snapshots compare equal whatever order the file system
  // lists entries in. Permissions and times are not recorded.
  std::map<std::string, std::string> entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string name = stdfs::relative(entry.path(), root).string();
    // Links are tested first because is_directory and readText follow them: a link to a folder
    // would pass for a folder, and a dangling one could not be read. The iterator does not descend
    // into linked folders by default.
    if (entry.is_symlink()) {
      entries[name] = "link " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = "file " + readText(entry.path());
    }
  }
  return entries;
}

// Called without a folder, toolkitIdentifier gives the program's own identifier; with a folder, it
// reads the one in that folder's Info.lua.
const std::string ours = LightroomPlugin::toolkitIdentifier();

// The reader works on text without running Lua, so the table fixes what it takes for code. A line
// comment is skipped only when it starts its line, a block comment ends only at a bracket with the
// same number of equals signs, and one that is never closed hides the rest of the file. A version
// needs major, minor and revision; with one missing there is none. A file that is not UTF-8 yields
// nothing.
TEST(LightroomManifest, FactsComeFromCodeNotComments) {
  struct Case {
    const char* name;
    std::string info;
    // No value means that nothing usable was found, which the installer treats as somebody else's
    // folder.
    std::optional<std::string> identifier;
    std::optional<std::string> version;
  };
  const std::string id = "com.example.plugin";
  const std::vector<Case> cases = {
      {"plain", "LrToolkitIdentifier = \"" + id + "\"\nVERSION = {major=2, minor=10, revision=3}", id,
       "2.10.3"},
      {"no revision", "LrToolkitIdentifier='" + id + "' VERSION = { major = 2, minor = 0 }", id,
       std::nullopt},
      {"line comment", "  -- LrToolkitIdentifier = '" + id + "'\nmajor=1 minor=0 revision=0", std::nullopt,
       "1.0.0"},
      {"comment after code is still read", "x = 1 -- LrToolkitIdentifier = '" + id + "'", id, std::nullopt},
      {"block comment", "--[[\nLrToolkitIdentifier = '" + id + "'\n]]\nLrToolkitIdentifier = 'other'",
       "other", std::nullopt},
      {"block comment after code", "x = 1 --[==[ LrToolkitIdentifier = '" + id + "' ]] still ]==] y = 2",
       std::nullopt, std::nullopt},
      {"code after a block comment", "--[[ note ]] LrToolkitIdentifier = '" + id + "'", id, std::nullopt},
      {"dashes in a string open no comment", "s = '--[[' LrToolkitIdentifier = '" + id + "' t = ']]'", id,
       std::nullopt},
      {"unclosed block comment", "--[[ LrToolkitIdentifier = '" + id + "'", std::nullopt, std::nullopt},
      {"CRLF",
       "-- header\r\nLrToolkitIdentifier = '" + id + "'\r\nmajor = 1\r\nminor = 2\r\nrevision = 3\r\n", id,
       "1.2.3"},
      {"not UTF-8", "LrToolkitIdentifier = '" + id + "' -- \xff", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir / "Info.lua", c.info);
    EXPECT_EQ(LightroomPlugin::toolkitIdentifier(dir.path()), c.identifier);
    EXPECT_EQ(LightroomPlugin::version(dir.path()), c.version);
  }
}

// Goes through the life of one installation: nothing there, a first install, then an update over
// an older copy with leftovers around it.
TEST(LightroomPlugin, InstallsThenReplacesOurOwnCopy) {
  TempDir dir;
  // Nothing below the temporary folder exists yet, so this also covers asking for the status when
  // the modules folder is missing.
  const stdfs::path modules = dir / "home/Library/Application Support/Adobe/Lightroom/Modules";
  const stdfs::path source = makePlugin(dir / "app/Tavimond.lrplugin", manifest(ours, "1.3.0"));
  const stdfs::path target = modules / "Tavimond.lrplugin";
  EXPECT_EQ(LightroomPlugin::status(modules), (Status{Status::Kind::notInstalled, std::nullopt}));

  // The missing modules folder is made with its parents.
  EXPECT_EQ(LightroomPlugin::install(source, modules),
            (InstallResult{InstallResult::Kind::installed, target}));
  EXPECT_EQ(LightroomPlugin::status(modules), (Status{Status::Kind::installed, "1.3.0"}));
  EXPECT_EQ(snapshot(target), snapshot(source));

  // An older copy of ours, and a staging folder an interrupted install left behind.
  stdfs::remove_all(target);
  makePlugin(target, manifest(ours, "1.2.0"));
  // A file that the new version no longer has. It must disappear, so replacing cannot mean copying
  // over the old folder.
  writeText(target / "Old.lua", "-- only in the old copy\n");
  // The installer stages its copy under this name. The leftover holds a broken Info.lua, and the
  // install has to clear it instead of failing or mixing it in.
  makePlugin(modules / "Tavimond.lrplugin.installing", "half");
  EXPECT_EQ(LightroomPlugin::install(source, modules),
            (InstallResult{InstallResult::Kind::replaced, target}));
  EXPECT_EQ(snapshot(target), snapshot(source));
  // The source has two entries, Info.lua and Describe.lua, and the plug-in folder itself adds one,
  // so three are expected. A remaining staging or backup folder would raise the number.
  EXPECT_EQ(snapshot(modules).size(), snapshot(source).size() + 1) << "only the plug-in folder is left";
}

TEST(LightroomPlugin, ALinkedCopyLosesOnlyItsLink) {
  TempDir dir;
  const stdfs::path modules = dir / "Modules";
  const stdfs::path source = makePlugin(dir / "app/Tavimond.lrplugin", manifest(ours, "1.3.0"));
  const stdfs::path elsewhere = makePlugin(dir / "checkout/Tavimond.lrplugin", manifest(ours, "1.2.0"));
  const auto before = snapshot(elsewhere);
  stdfs::create_directories(modules);
  stdfs::create_directory_symlink(elsewhere, modules / "Tavimond.lrplugin");
  // Status follows the link and reads the manifest behind it, so the linked copy counts as ours
  // and may be replaced.
  EXPECT_EQ(LightroomPlugin::status(modules), (Status{Status::Kind::installed, "1.2.0"}));

  EXPECT_EQ(LightroomPlugin::install(source, modules).kind, InstallResult::Kind::replaced);
  EXPECT_FALSE(stdfs::is_symlink(modules / "Tavimond.lrplugin"));
  EXPECT_EQ(LightroomPlugin::status(modules), (Status{Status::Kind::installed, "1.3.0"}));
  // Removing the old copy must delete the link itself. Deleting through it would empty the folder
  // it points to.
  EXPECT_EQ(snapshot(elsewhere), before);
  // symlink_status looks at the entry itself; a plain exists would follow a link and miss one that
  // dangles.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(modules / "Tavimond.lrplugin.installing")));
}

// A folder is replaced only when its manifest proves that it is ours; every doubtful case counts
// as foreign. The dangling link matters because an ordinary existence check reports nothing there,
// although the name is taken.
TEST(LightroomPlugin, SomebodyElsesFolderIsLeftAlone) {
  // Each function receives the path of the future plug-in and puts something there, which may be a
  // folder, a file or a link.
  const std::vector<std::pair<const char*, std::function<void(const stdfs::path&)>>> cases = {
      {"another identifier", [](const stdfs::path& f) { makePlugin(f, manifest("com.example.other")); }},
      {"our identifier in a comment",
       [](const stdfs::path& f) { makePlugin(f, "--[[\nLrToolkitIdentifier = '" + ours + "'\n]]\n"); }},
      {"no manifest", [](const stdfs::path& f) { stdfs::create_directories(f / "Contents"); }},
      {"a folder named Info.lua", [](const stdfs::path& f) { stdfs::create_directories(f / "Info.lua"); }},
      {"a file", [](const stdfs::path& f) { writeText(f, "not a folder"); }},
      {"a dangling link", [](const stdfs::path& f) { stdfs::create_symlink("/nonexistent/plugin", f); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const stdfs::path source = makePlugin(dir / "app/Tavimond.lrplugin", manifest(ours));
    const stdfs::path modules = dir / "Modules";
    stdfs::create_directories(modules);
    make(modules / "Tavimond.lrplugin");
    // Covers the whole modules folder, so the comparison after the refusal also catches a staging
    // folder left beside the foreign entry.
    const auto before = snapshot(modules);
    EXPECT_EQ(LightroomPlugin::status(modules), (Status{Status::Kind::foreign, std::nullopt}));
    // Written out instead of using EXPECT_THROW because both the kind and the exact message are
    // checked. ADD_FAILURE covers the case where nothing is thrown.
    try {
      LightroomPlugin::install(source, modules);
      ADD_FAILURE() << "installed over a foreign folder";
    } catch (const InstallError& error) {
      EXPECT_EQ(error.kind(), InstallError::Kind::foreignPluginInPlace);
      EXPECT_EQ(std::string(error.what()),
                "A different plugin is already installed at " + (modules / "Tavimond.lrplugin").string() +
                    ". Tavimond left it alone. Remove or rename it, then try again.");
    }
    EXPECT_EQ(snapshot(modules), before);
  }
}

TEST(LightroomPlugin, RefusesASourceThatIsNotOurs) {
  TempDir dir;
  const stdfs::path modules = dir / "Modules";
  const stdfs::path other = makePlugin(dir / "other.lrplugin", manifest("com.example.other"));
  // No source at all and a source with another identifier give the same error, since in both cases
  // there is no plug-in of ours to install.
  for (const auto& source : {std::optional<stdfs::path>(), std::optional<stdfs::path>(other)}) {
    try {
      LightroomPlugin::install(source, modules);
      ADD_FAILURE() << "installed without our plug-in";
    } catch (const InstallError& error) {
      EXPECT_EQ(error.kind(), InstallError::Kind::sourceMissing);
      // The advice depends on the build: with a homepage set, the message points to a new
      // download, otherwise to reinstalling.
      const std::string next = *build::homepage
                                   ? std::string("Download the app again from ") + build::homepage + "."
                                   : std::string("Reinstall Tavimond.");
      EXPECT_EQ(std::string(error.what()),
                "This copy of Tavimond has no Lightroom plugin inside it. " + next);
    }
  }
  // The source is therefore checked before anything is written.
  EXPECT_FALSE(stdfs::exists(modules)) << "the modules folder is not even created";
}

TEST(LightroomPlugin, FailedCopiesLeaveNoStagingFolder) {
  TempDir dir;
  // A file where the modules folder's parent goes: no folder can be made there, not even by root.
  writeText(dir / "Library", "a file");
  const stdfs::path source = makePlugin(dir / "app/Tavimond.lrplugin", manifest(ours));
  try {
    LightroomPlugin::install(source, dir / "Library/Modules");
    ADD_FAILURE() << "installed below a file";
  } catch (const InstallError& error) {
    EXPECT_EQ(error.kind(), InstallError::Kind::copyFailed);
    // rfind with position 0 is a test for the beginning of the text. What follows the colon is
    // left open because it describes the particular failure.
    EXPECT_EQ(std::string(error.what()).rfind("The plugin could not be copied: ", 0), 0u) << error.what();
  }

  // A link inside the source that leads nowhere fails the copy half-way.
  stdfs::create_symlink("/nonexistent/file", source / "Broken.lua");
  const stdfs::path modules = dir / "Modules";
  EXPECT_THROW(LightroomPlugin::install(source, modules), InstallError);
  // The modules folder itself was made and stays, but neither the half-filled staging folder nor a
  // partial plug-in may remain in it.
  EXPECT_TRUE(stdfs::is_empty(modules));
}

// A foreign or missing plug-in is reported without regard to versions, and whether Lightroom was
// found changes the text only when nothing is installed. For an installed copy, any difference
// from the bundled version asks for a new install: 1.10.0 against 1.9.0 does so too, although the
// installed one is newer. If either version is unknown, there is nothing to compare and the plain
// text is used.
TEST(LightroomPlugin, StatusText) {
  using K = Status::Kind;
  // Follows directly after the version or after the word "Installed", hence the full stop at its
  // beginning.
  const std::string restart = ". Restart Lightroom Classic if it was open. Use Library > Plug-in Extras.";
  struct Case {
    Status status;
    // The version of the plug-in inside the app, or no value when it has none to offer.
    std::optional<std::string> bundled;
    bool found;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{K::foreign, {}},
       "1.0.0",
       true,
       "A different plugin is using the Tavimond name in Lightroom's Modules folder."},
      {{K::notInstalled, {}}, "1.0.0", true, "Not installed in Lightroom Classic."},
      {{K::notInstalled, {}},
       "1.0.0",
       false,
       "Not installed. Lightroom Classic was not found on this computer."},
      {{K::installed, "1.2.0"},
       "1.3.0",
       true,
       "Installed (version 1.2.0). This app has version 1.3.0; install again to update. Restart Lightroom "
       "Classic afterwards."},
      {{K::installed, "1.10.0"},
       "1.9.0",
       true,
       "Installed (version 1.10.0). This app has version 1.9.0; install again to update. Restart Lightroom "
       "Classic afterwards."},
      {{K::installed, "1.2.0"}, "1.2.0", false, "Installed (version 1.2.0)" + restart},
      {{K::installed, "1.2.0"}, std::nullopt, true, "Installed (version 1.2.0)" + restart},
      {{K::installed, std::nullopt}, "1.3.0", true, "Installed" + restart},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LightroomPlugin::statusText(c.status, c.bundled, c.found), c.text);
  }
}

TEST(LightroomPlugin, LightroomMarkers) {
  // With no places to look at, the answer is no.
  EXPECT_FALSE(LightroomPlugin::lightroomAppearsInstalled({}));
  const auto markers = LightroomPlugin::defaultLightroomMarkers();
  // An assertion that stops the test, because the lines below index the third marker.
  ASSERT_EQ(markers.size(), 3u);
  const stdfs::path home = std::getenv("HOME");  // the test run's temporary home
  EXPECT_EQ(markers[2], home / "Library/Application Support/Adobe/Lightroom");
  EXPECT_EQ(LightroomPlugin::defaultDestinationFolder(), markers[2] / "Modules");
  // Holds only where none of the three places exists, so the test expects a computer without
  // Lightroom.
  EXPECT_FALSE(LightroomPlugin::lightroomAppearsInstalled(markers));
  // Only the per-user support folder.
  stdfs::create_directories(markers[2]);
  EXPECT_TRUE(LightroomPlugin::lightroomAppearsInstalled(markers));
  // The home folder belongs to the whole test run, so the marker is removed again; otherwise later
  // tests would find Lightroom apparently installed.
  stdfs::remove_all(home / "Library");
}

}  // namespace
}  // namespace tavimond
