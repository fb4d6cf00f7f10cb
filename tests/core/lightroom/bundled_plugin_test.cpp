// The plug-in folder the build makes: found where the program's resources are, owned by this program,
// valid Lua, and its command lines quoted so that sh hands every path over unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/build_config.hpp"
#include "core/lightroom/lightroom_plugin.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

namespace stdfs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Runs the program (searched on PATH) with standard output into `output`; its exit code.
int run(const std::vector<std::string>& command, const stdfs::path& output) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BundledPlugin, IsOursAndValidLua) {
  const auto plugin = LightroomPlugin::bundledPlugin();
  ASSERT_TRUE(plugin) << "the build makes resources/Tavimond.lrplugin";
  EXPECT_EQ(LightroomPlugin::toolkitIdentifier(*plugin), std::string(build::applicationId) + ".lightroom");
  EXPECT_EQ(LightroomPlugin::version(*plugin), std::string(build::version));
  TempDir dir;
  int files = 0;
  for (const auto& entry : stdfs::directory_iterator(*plugin)) {
    if (entry.path().extension() != ".lua") continue;
    ++files;
    EXPECT_EQ(run({"luac5.1", "-p", entry.path().string()}, dir / "out"), 0) << entry.path();
  }
  EXPECT_GE(files, 5);
  // The program the menu entries run.
  writeText(dir / "program.lua", "io.write(dofile(arg[1]))");
  ASSERT_EQ(run({"lua5.1", (dir / "program.lua").string(), (*plugin / "Program.lua").string()}, dir / "out"),
            0);
  EXPECT_EQ(readText(dir / "out"), build::installedProgram);
}

TEST(BundledPlugin, CommandLinesSurviveTheShell) {
  const auto plugin = LightroomPlugin::bundledPlugin();
  ASSERT_TRUE(plugin);
  TempDir dir;
  // A stand-in for the program, at a path that needs quoting too: writes each argument and a NUL.
  const stdfs::path folder = dir / "it's \"here\" $HOME";
  stdfs::create_directories(folder);
  const stdfs::path program = folder / "tavi mond";
  writeText(program, "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done\necho oops >&2\n");
  stdfs::permissions(program, stdfs::perms::owner_all);
  const stdfs::path planted = dir / "planted";
  const std::vector<std::string> paths = {
      "/photos/plain.jpg", "/photos/it's.jpg", "/photos/back\\slash \"q\".jpg",
      "/photos/été $(touch " + planted.string() + ") `id` *.jpg", "/photos/new\nline.jpg"};
  writeText(dir / "run.lua",
            "local Command = dofile(arg[1])\n"
            "local paths = {}\n"
            "for index = 5, #arg do paths[#paths + 1] = arg[index] end\n"
            "os.exit(os.execute(Command.line(arg[2], 'check', paths, arg[3], arg[4])) == 0 and 0 or 1)\n");
  std::vector<std::string> command = {"lua5.1",
                                      (dir / "run.lua").string(),
                                      (*plugin / "TavimondCommand.lua").string(),
                                      program.string(),
                                      (folder / "answer 'é'.json").string(),
                                      (folder / "errors.log").string()};
  command.insert(command.end(), paths.begin(), paths.end());
  ASSERT_EQ(run(command, dir / "stdout"), 0);

  std::string expected = std::string("--check") + '\0';
  for (const auto& path : paths) expected += path + '\0';
  EXPECT_EQ(readText(folder / "answer 'é'.json"), expected);
  EXPECT_EQ(readText(folder / "errors.log"), "oops\n");
  EXPECT_FALSE(stdfs::exists(planted));
}

}  // namespace
}  // namespace tavimond
