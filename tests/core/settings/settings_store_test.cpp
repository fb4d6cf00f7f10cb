/*
 * Runs a JSON settings store against real files in temporary folders and compares both what the
 * typed readers return and what lies on disk. Handles on the same path share nothing but the file:
 * a change made through one is seen by the next read through another. A write therefore has to
 * keep the keys it does not own, whether they come from another handle or another process. Reads
 * answer a missing or unusable file with an empty optional, while failed writes throw.
 */
#include "core/settings/settings_store.hpp"

#include "core/build_config.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavimond {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

TEST(SettingsStore, StandardFileLiesUnderTheConfigFolder) {
  // XDG_CONFIG_HOME must be set in the environment of the test run, because a path cannot be built
  // from the null pointer that getenv returns otherwise.
  const std::filesystem::path expected =
      std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / build::applicationId / "settings.json";
  EXPECT_EQ(SettingsStore::standardPath(), expected);
}

TEST(SettingsStore, ReadsKeepTheStoredType) {
  TempDir dir;
  // Each key holds a different kind of JSON value, so a typed reader can be tried on the wrong
  // kinds too. The value of "big" is 2^64 - 1, about twice the signed maximum.
  writeText(dir / "settings.json",
            R"({"flag":true,"flagText":"true","count":42,"big":18446744073709551615,"ratio":2.5,)"
            R"("name":"ask","list":["a"],"nothing":null})");
  SettingsStore store(dir / "settings.json");

  EXPECT_EQ(store.boolean("flag"), true);
  EXPECT_EQ(store.boolean("flagText"), std::nullopt);  // text is not a boolean
  EXPECT_EQ(store.boolean("count"), std::nullopt);
  EXPECT_EQ(store.boolean("missing"), std::nullopt);
  EXPECT_EQ(store.integer("count"), 42);
  EXPECT_EQ(store.integer("big"), std::nullopt);  // does not fit a signed 64-bit integer
  EXPECT_EQ(store.integer("ratio"), std::nullopt);
  EXPECT_EQ(store.integer("flag"), std::nullopt);
  EXPECT_EQ(store.text("name"), "ask");
  EXPECT_EQ(store.text("count"), std::nullopt);
  EXPECT_EQ(store.text("nothing"), std::nullopt);
  EXPECT_EQ(store.value("list"), json::Value({"a"}));
  // A stored null is still a value, unlike a missing key; the typed readers give an empty optional
  // for both.
  EXPECT_TRUE(store.value("nothing").has_value());
  EXPECT_FALSE(store.value("missing").has_value());
}

TEST(SettingsStore, WritesRoundTripTypesAndKeepOtherKeys) {
  TempDir dir;
  SettingsStore store(dir / "config/app/settings.json");  // folders made on first write
  // Reading before the file or its folders exist gives an empty optional and no error.
  EXPECT_EQ(store.text("saveMode"), std::nullopt);
  // A string literal converts to bool by a built-in conversion, which overload resolution prefers
  // to building a string object. The text read back below shows that the literal was stored as
  // text and not as true.
  store.set("saveMode", "copies");
  store.set("dropGeneric", false);
  store.set("count", -7);
  // The dot has no meaning in a key: the final comparison finds "velnora.modifier" as one flat
  // key, not as nested objects.
  store.set("velnora.modifier", std::string("shift"));
  store.set("unicode", "Café/Ünïcode");

  SettingsStore other(store.path());  // a second handle sees the file as it is now
  EXPECT_EQ(other.text("saveMode"), "copies");
  EXPECT_EQ(other.boolean("dropGeneric"), false);
  EXPECT_EQ(other.integer("count"), -7);
  EXPECT_EQ(other.text("velnora.modifier"), "shift");
  EXPECT_EQ(other.text("unicode"), "Café/Ünïcode");

  other.set("saveMode", true);  // a key may change its type
  other.remove("count");
  other.remove("never-set");
  EXPECT_EQ(store.boolean("saveMode"), true);
  EXPECT_EQ(store.text("saveMode"), std::nullopt);
  EXPECT_FALSE(store.value("count").has_value());
  // Comparing parsed values leaves key order and spacing in the file free, yet still fails on a
  // key that is lost, left over or changed.
  EXPECT_EQ(json::parse(readText(store.path())),
            json::parse(R"({"dropGeneric":false,"saveMode":true,"unicode":"Café/Ünïcode",)"
                        R"("velnora.modifier":"shift"})"));
}

TEST(SettingsStore, UnreadableFileReadsEmptyAndIsMovedAsideOnWrite) {
  // The three contents are a cut-off object, valid JSON that is not an object, and an empty file;
  // all of them count as unreadable.
  for (const std::string broken : {"{\"flag\":tru", "[true]", ""}) {
    TempDir dir;
    writeText(dir / "settings.json", broken);
    SettingsStore store(dir / "settings.json");
    EXPECT_EQ(store.boolean("flag"), std::nullopt) << broken;
    store.set("flag", true);
    EXPECT_EQ(store.boolean("flag"), true);

    // The middle part of the new name is not fixed, so the moved file is found by its prefix and
    // suffix.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("settings.unreadable-")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u) << broken;
    EXPECT_TRUE(aside[0].ends_with(".json"));
    EXPECT_EQ(readText(dir / aside[0]), broken);  // the user's old file is kept as it was
  }
}

TEST(SettingsStore, FailedWriteThrowsAndLeavesTheFile) {
  TempDir dir;
  SettingsStore store(dir / "settings.json");
  store.set("keep", 1);
  EXPECT_THROW(store.set("bad", std::string_view("\xff\xfe")), std::exception);  // not UTF-8
  // A regular file named x stands where a folder is needed, so the parent folder cannot be made
  // and the write has to fail.
  std::filesystem::create_directories(dir / "blocked");
  writeText(dir / "blocked/x", "");
  SettingsStore blocked(dir / "blocked/x/settings.json");  // parent is a file
  EXPECT_THROW(blocked.set("a", true), std::system_error);
  EXPECT_EQ(store.integer("keep"), 1);
  EXPECT_FALSE(store.value("bad").has_value());
}

// Two processes write different keys at the same time; no update of either may be lost.
TEST(SettingsStore, ConcurrentWritersLoseNoUpdate) {
  TempDir dir;
  const std::filesystem::path file = dir / "settings.json";
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 40;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Test failures recorded in a child never reach the parent process, so the child reports
      // through its exit status: 0 when every write went through, 1 after an exception.
      int status = 0;
      try {
        SettingsStore store(file);
        for (int i = 0; i < kKeysEach; ++i)
          store.set("w" + std::to_string(writer) + "." + std::to_string(i), i);
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    // All children must have ended before the file is read. One killed by a signal fails the
    // WIFEXITED test, even though it set no exit status.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  SettingsStore store(file);
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kKeysEach; ++i) {
      EXPECT_EQ(store.integer("w" + std::to_string(writer) + "." + std::to_string(i)), i);
    }
  }
  ASSERT_TRUE(json::parse(readText(file)).is_object());
  // Four writers with 40 keys each make 160 entries; the count also catches stray keys that the
  // lookups above would miss.
  EXPECT_EQ(json::parse(readText(file)).size(), static_cast<std::size_t>(kWriters * kKeysEach));
}

}  // namespace
}  // namespace tavimond
