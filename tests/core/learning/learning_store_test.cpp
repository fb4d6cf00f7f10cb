/*
 * Runs LearningStore against real temporary folders to check what reaches the disk and what comes
 * back. The store holds a folder, and its state lives in two separate files there, one for the
 * memory and one for the buyer-search list. Tests save or plant bytes, load them again, and
 * inspect both the returned value and the files left in the folder. An optional Unreadable passed
 * to a load reports a damaged file, while the returned value is then an empty one.
 */
#include "core/learning/learning_store.hpp"

#include "core/json/json_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tavimond {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

KeywordMemory learned() {
  KeywordMemory memory;
  memory.learn({"sunset", "beach", "palm"});
  memory.learn({"caf\u00e9", "beach"});
  return memory;
}

// The quoted "1,250" holds a comma that must not split the field, and the second line is separated
// by a tab instead. The accent and the slash in its term then pass through the JSON file as well.
DemandList imported() {
  DemandList list = DemandList::parse("sunset beach,\"1,250\"\ncaf\u00e9/bar\t2.5\n", "searches.csv");
  return list;
}

TEST(LearningStore, NewFolderLoadsEmptyValues) {
  TempDir dir;
  const LearningStore store(dir / "none");
  std::optional<LearningStore::Unreadable> unreadable;
  // A missing file is the normal first start, not damage, so the report stays empty. Loading must
  // not create the folder either; only a save does.
  EXPECT_EQ(store.loadMemory(&unreadable), KeywordMemory());
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(store.loadDemand(&unreadable), DemandList());
  EXPECT_FALSE(unreadable);
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(LearningStore, SavesIntoNewFoldersAndLoadsBackByteForByte) {
  TempDir dir;
  const LearningStore store(dir / "a" / "b");
  store.save(learned());
  store.save(imported());
  EXPECT_EQ(store.memoryPath(), dir / "a" / "b" / "memory.json");
  EXPECT_EQ(store.demandPath(), dir / "a" / "b" / "demand.json");

  const std::string memoryBytes = readText(store.memoryPath());
  const std::string demandBytes = readText(store.demandPath());
  const KeywordMemory memory = store.loadMemory();
  const DemandList demand = store.loadDemand();
  EXPECT_EQ(memory, learned());
  EXPECT_EQ(demand.terms, imported().terms);
  // Saving what was just loaded must reproduce the same bytes, so repeated load and save cycles do
  // not change the files.
  store.save(memory);
  store.save(demand);
  EXPECT_EQ(readText(store.memoryPath()), memoryBytes);
  EXPECT_EQ(readText(store.demandPath()), demandBytes);
  // Only the two files: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.folder), {}), 2);
}

// A damaged memory is renamed before an empty one is returned, because the next save would
// otherwise write over the counts still in it. The test goes through this twice with different
// damage to show that the second copy does not replace the first.
TEST(LearningStore, UnreadableMemoryIsKeptAsideNeverOverwritten) {
  TempDir dir;
  const LearningStore store(dir.path());
  const std::string damaged[] = {
      R"({"counts":{"sea":40},"pairs":{},"version":1})",               // "photos" missing
      R"({"counts":{"sea":"40"},"pairs":{},"photos":9,"version":1})",  // a text among the counts
  };
  writeText(store.memoryPath(), damaged[0]);
  std::optional<LearningStore::Unreadable> unreadable;
  EXPECT_EQ(store.loadMemory(&unreadable), KeywordMemory());
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->file, store.memoryPath());
  // The reason has to name the missing member, so that the report says what is wrong with the
  // file.
  EXPECT_NE(unreadable->reason.find("photos"), std::string::npos) << unreadable->reason;
  EXPECT_EQ(unreadable->keptAs, dir / "memory.json.unreadable");
  EXPECT_FALSE(std::filesystem::exists(store.memoryPath()));

  store.save(learned());
  // The same optional still holds the first report here; a successful load must reset it.
  EXPECT_EQ(store.loadMemory(&unreadable), learned());
  EXPECT_FALSE(unreadable);

  writeText(store.memoryPath(), damaged[1]);
  EXPECT_EQ(store.loadMemory(&unreadable), KeywordMemory());
  ASSERT_TRUE(unreadable);
  // The plain ".unreadable" name is taken by the first damaged file, so the second gets a number.
  EXPECT_EQ(unreadable->keptAs, dir / "memory.json.unreadable-2");
  store.save(KeywordMemory());

  EXPECT_EQ(readText(dir / "memory.json.unreadable"), damaged[0]);
  EXPECT_EQ(readText(dir / "memory.json.unreadable-2"), damaged[1]);
}

// Unlike the memory, a damaged list is not moved: the report has no keptAs path and the file keeps
// its name and bytes.
TEST(LearningStore, UnreadableListLoadsEmptyAndStays) {
  TempDir dir;
  const LearningStore store(dir.path());
  writeText(store.demandPath(), "{\"source\":\"s\"}");
  std::optional<LearningStore::Unreadable> unreadable;
  EXPECT_EQ(store.loadDemand(&unreadable), DemandList());
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->keptAs);
  EXPECT_EQ(readText(store.demandPath()), "{\"source\":\"s\"}");
}

TEST(LearningStore, ReadOnlyLoadLeavesAnUnreadableMemoryInPlace) {
  TempDir dir;
  const LearningStore store(dir.path());
  const std::string damaged = R"({"counts":{"sea":40},"pairs":{},"version":1})";
  writeText(store.memoryPath(), damaged);
  std::optional<LearningStore::Unreadable> unreadable;
  // readMemory reports the same damage as loadMemory but changes nothing on disk, which the
  // unchanged bytes and the single folder entry confirm.
  EXPECT_EQ(store.readMemory(&unreadable), KeywordMemory());
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->file, store.memoryPath());
  EXPECT_FALSE(unreadable->keptAs);
  EXPECT_EQ(readText(store.memoryPath()), damaged);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.folder), {}), 1);

  store.save(learned());
  EXPECT_EQ(store.readMemory(&unreadable), learned());
  EXPECT_FALSE(unreadable);
}

TEST(LearningStore, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  const LearningStore store(dir.path());
  store.save(imported());
  const std::string before = readText(store.demandPath());
  DemandList bad = imported();
  // The byte 0xFF cannot occur in UTF-8, so the JSON writer throws. The earlier file must survive
  // that, which rules out emptying it before the new text is complete.
  bad.source = "not \xff UTF-8";
  EXPECT_THROW(store.save(bad), json::WriteError);
  EXPECT_EQ(readText(store.demandPath()), before);

  writeText(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails. That
  // error has to reach the caller instead of being swallowed.
  EXPECT_THROW(LearningStore(dir / "file" / "sub").save(learned()), std::system_error);
}

TEST(LearningStore, ClearRemovesTheFileAndIgnoresErrors) {
  TempDir dir;
  const LearningStore store(dir.path());
  // Clearing when neither file exists must not throw. Later each call removes its own file and
  // leaves the other.
  store.clearMemory();
  store.clearDemand();
  store.save(learned());
  store.save(imported());
  store.clearMemory();
  EXPECT_FALSE(std::filesystem::exists(store.memoryPath()));
  EXPECT_TRUE(std::filesystem::exists(store.demandPath()));
  store.clearDemand();
  EXPECT_FALSE(std::filesystem::exists(store.demandPath()));
}

}  // namespace
}  // namespace tavimond
