/*
 * Exercises ModelStore on real files in temporary directories. The first three tests root a store
 * in a TempDir and look at a model's folder through it: whether the marker makes it count as
 * installed, how many bytes it holds, and what remove deletes. The last two call the static sha256
 * and verify, which need no root. modelWith takes its digests from ModelStore::sha256 itself, so
 * the verify test only shows that the two agree; the sha256 test ties them down with fixed digests
 * and a separate OpenSSL computation.
 */
#include "core/models/model_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;
using testing::writeText;

// A catalog entry whose files are written by the test.
VisionModel modelWith(const std::vector<std::pair<std::string, std::string>>& contents) {
  // Starts from a copy of a catalog entry so that the id, revision and other fields are filled in,
  // and replaces only the file list.
  VisionModel model = VisionModel::small();
  model.files.clear();
  TempDir scratch;
  for (const auto& [path, bytes] : contents) {
    writeText(scratch / path, bytes);
    // The digest must be computed here, while scratch still holds the file. Only the path, size
    // and digest leave the function, so callers write the content again wherever they want to test
    // it.
    model.files.push_back(
        {path, static_cast<std::int64_t>(bytes.size()), ModelStore::sha256(scratch / path)});
  }
  return model;
}

TEST(ModelStore, InstalledOnlyWhenTheTrimmedMarkerHoldsTheRevision) {
  TempDir root;
  const ModelStore store(root.path());
  const VisionModel& model = VisionModel::small();
  EXPECT_EQ(store.folder(model), root / "qwen3-vl-2b-instruct-4bit");
  EXPECT_FALSE(store.isInstalled(model));  // absent
  std::filesystem::create_directories(store.folder(model));
  EXPECT_FALSE(store.isInstalled(model));  // no marker
  const std::string revision = model.revision;
  std::string upper = revision;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // upper-case marker is a useful case only while the revision contains at least one letter from a
  // to f.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Whitespace around the revision is ignored, including a Windows line end, but the rest must
  // match byte for byte. Another model's revision does not count, nor does an empty marker or one
  // stray byte after the right text.
  const std::vector<std::pair<std::string, bool>> markers = {
      {revision, true},
      {revision + "\n", true},
      {"  " + revision + " \r\n", true},
      {upper, false},
      {VisionModel::standard().revision, false},
      {"", false},
      {revision + "\xff", false},
  };
  for (const auto& [content, installed] : markers) {
    writeText(store.folder(model) / ".complete", content);
    EXPECT_EQ(store.isInstalled(model), installed) << content;
  }
  // A FIFO in the marker's place is no marker, and asking does not wait for a writer.
  std::filesystem::remove(store.folder(model) / ".complete");
  // mkfifo fails when the name is taken, so the last marker has to be removed first. An ordinary
  // blocking open for reading would hang the test at the next check instead of failing it.
  ASSERT_EQ(::mkfifo((store.folder(model) / ".complete").c_str(), 0600), 0);
  EXPECT_FALSE(store.isInstalled(model));
}

TEST(ModelStore, BytesOnDiskCountsEveryFileBelowTheFolder) {
  TempDir root;
  const ModelStore store(root.path());
  const VisionModel& model = VisionModel::standard();
  // A folder that does not exist yet counts as zero bytes rather than an error.
  EXPECT_EQ(store.bytesOnDisk(model), 0);
  const auto folder = store.folder(model);
  writeText(folder / "config.json", std::string(7137, 'x'));
  writeText(folder / ".complete", model.revision);
  writeText(folder / ".hidden-partial", "12345");
  writeText(folder / "nested/extra.bin", "abc");
  writeText(root / "elsewhere.bin", "not counted");
  // The marker adds 40 bytes, the length of a revision. Dot files and files in subfolders count
  // too, while elsewhere.bin lies beside the folder and does not, which gives 7185.
  EXPECT_EQ(store.bytesOnDisk(model), 7137 + 40 + 5 + 3);
}

TEST(ModelStore, RemovesOnlyACatalogFolderDirectlyInTheRoot) {
  TempDir root;
  // The trailing slash matters: as paths, "Models/" and "Models" compare unequal, so a check that
  // compares a folder's parent with the root has to cope with both spellings.
  const ModelStore store(root.path() / "Models/");
  EXPECT_NO_THROW(store.remove(VisionModel::small()));  // never downloaded
  EXPECT_FALSE(std::filesystem::exists(root / "Models"));

  writeText(root / "Models/qwen3-vl-2b-instruct-4bit/config.json", "x");
  writeText(root / "Models/qwen3-vl-4b-instruct-4bit/config.json", "x");
  writeText(root / "Models/other/config.json", "x");
  writeText(root / "precious/config.json", "x");
  VisionModel other = VisionModel::small();
  other.id = "other";
  VisionModel outside = VisionModel::small();
  outside.id = "../precious";
  VisionModel dot = VisionModel::small();
  dot.id = ".";
  // Refusal is silent, since an exception would fail the test. "other" lies in the root but is not
  // in the catalog, "../precious" leads to a sibling of the root, and "." is the root itself, so
  // Models/other surviving covers the last case as well.
  for (const VisionModel* refused : {&other, &outside, &dot}) store.remove(*refused);
  EXPECT_TRUE(std::filesystem::exists(root / "Models/other/config.json"));
  EXPECT_TRUE(std::filesystem::exists(root / "precious/config.json"));

  store.remove(VisionModel::small());
  EXPECT_FALSE(std::filesystem::exists(root / "Models/qwen3-vl-2b-instruct-4bit"));
  EXPECT_TRUE(std::filesystem::exists(root / "Models/qwen3-vl-4b-instruct-4bit/config.json"));
}

TEST(ModelStore, Sha256ReadsInChunksAndFailsOnMissingFiles) {
  TempDir dir;
  writeText(dir / "empty", "");
  EXPECT_EQ(ModelStore::sha256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  writeText(dir / "abc", "abc");
  EXPECT_EQ(ModelStore::sha256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one 8 MiB chunk, and not a multiple of it.
  std::string large(8 * 1024 * 1024 * 2 + 12345, '\0');
  // Multiplication binds tighter than the shift: i = 5 gives 39595 >> 5 = 1237, and the cast keeps
  // the low byte, 213.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 >> 5);
  writeText(dir / "large", large);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes the whole buffer in one call, so the expected value does not depend on how the store
  // splits its reads into two full chunks and a rest of 12345 bytes.
  EVP_Digest(large.data(), large.size(), digest, &length, EVP_sha256(), nullptr);
  std::string expected;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    // Two digits and the terminating NUL fill the three chars. The zero padding keeps small bytes
    // two digits wide, so 10 becomes "0a" and the digest stays 64 characters long.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    expected += pair;
  }
  EXPECT_EQ(ModelStore::sha256(dir / "large"), expected);

  try {
    ModelStore::sha256(dir / "missing");
    FAIL() << "no error for a missing file";
  } catch (const std::system_error& error) {
    // Comparing with std::errc goes through the portable error condition, so the check does not
    // depend on a raw errno number.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(ModelStore, VerifyTestsSizeThenDigest) {
  TempDir dir;
  const VisionModel model = modelWith({{"weights.bin", "0123456789"}});
  const VisionModel::File& expected = model.files[0];
  // The second and fourth entries are one byte too short and one too long. The third has the right
  // size and differs only in its last digit, so only the digest can reject it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0123456789", true}, {"012345678", false}, {"0123456788", false}, {"01234567890", false}};
  for (const auto& [content, verified] : cases) {
    writeText(dir / "weights.bin", content);
    EXPECT_EQ(ModelStore::verify(dir / "weights.bin", expected), verified) << content;
  }
  // Unlike sha256, which throws for a missing file, verify answers false, and it does the same for
  // a directory.
  EXPECT_FALSE(ModelStore::verify(dir / "missing.bin", expected));
  std::filesystem::create_directories(dir / "folder.bin");
  EXPECT_FALSE(ModelStore::verify(dir / "folder.bin", expected));
  // A link is never vouched for, even to the right bytes: the download replaces it.
  writeText(dir / "elsewhere.bin", "0123456789");
  // Following the link would find a regular file with the right size and digest, so verify has to
  // look at the link itself to refuse it.
  std::filesystem::create_symlink(dir / "elsewhere.bin", dir / "link.bin");
  EXPECT_FALSE(ModelStore::verify(dir / "link.bin", expected));
}

}  // namespace
}  // namespace tavimond
