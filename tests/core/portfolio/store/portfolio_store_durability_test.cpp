// An import cut short by a killed process or a full disk leaves the store as it was before it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/portfolio/store/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// Interrupts a large import inside its transaction, once by killing the importing process and once
// by filling the disk, and compares the database before and after. Both tests seed a small
// finished import first, so there is earlier data to lose. Afterwards each writes sale 3 again: it
// counts as added only if the broken import left no trace of it, and it shows that the store can
// still be written.
constexpr int kLargest = std::numeric_limits<int>::max();
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

// Each number gives its own row hash and natural key, so no sale is taken for a duplicate or a
// restatement. The day runs from 10 to 29, which stays within May: n = 25 gives 2024-05-15.
ParsedSale numberedSale(int n, std::size_t titleLength = 40) {
  ParsedSale s;
  s.agency = "Shutterstock";
  s.assetID = std::to_string(1'000'000 + n);
  s.fileName = "IMG_" + std::to_string(n) + ".jpg";
  s.title = std::string(titleLength, 't');
  s.date = "2024-05-" + std::to_string(10 + n % 20);
  s.license = "Standard";
  s.quantity = 1;
  s.netMicros = 250'000 + n;
  s.currency = "USD";
  s.rowHash = "row-" + std::to_string(n);
  s.naturalKey = "key-" + std::to_string(n);
  return s;
}

// What an earlier import left: one photo, one import, three sales.
void seed(PortfolioStore& store) {
  const std::int64_t photo = store.upsertPhoto(PhotoInput{.fileName = "IMG_0.jpg", .title = "Dune"}, kNow).id;
  store.inTransaction([&] {
    const std::int64_t id = store.recordImport("first.csv", "Shutterstock", kNow);
    for (int n = 0; n < 3; ++n)
      store.writeSale(numberedSale(n), n == 0 ? std::optional(photo) : std::nullopt, id);
    store.finishImport(id, "3 sales added.");
  });
}

// The schema version is printed along with the rows, so that a comparison notices a change to
// either.
constexpr const char* kEverything =
    "SELECT * FROM photos; SELECT * FROM submissions; SELECT * FROM sales; SELECT * FROM imports;\n"
    "PRAGMA user_version;\n";

TEST(PortfolioStoreDurability, AnImportKilledPartWayLeavesTheStateBeforeIt) {
  TempDir dir;
  const auto file = dir / "portfolio.sqlite";
  {
    PortfolioStore store(file, kLargest);
    seed(store);
  }
  const std::string before = testing::sqlite3(file, kEverything);

  // The child reports through this pipe how far it has come, so the kill does not depend on
  // timing.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path. Returning from here would run the rest of the
  // tests a second time, and the destructor of its TempDir copy would delete the parent's folder.
  if (child == 0) {
    ::close(ready[0]);
    try {
      PortfolioStore store(file, kLargest);
      store.inTransaction([&] {
        const std::int64_t id = store.recordImport("second.csv", "Shutterstock", kNow);
        // The bound is far beyond what is written before the signal, so the transaction is still
        // open when the kill comes.
        for (int n = 3; n < 10'000'000; ++n) {
          store.writeSale(numberedSale(n), std::nullopt, id);
          if (n == 50'000 && ::write(ready[1], "w", 1) != 1) ::_exit(3);  // well past the page cache
        }
      });
    } catch (...) {
    }
    ::_exit(2);  // the parent kills it long before this
  }
  ::close(ready[1]);
  char signal = 0;
  // Blocks until the child has written its byte. With the parent's own write end closed, a child
  // that ends early makes this return 0 instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1) << "the importing child ended before it was killed";
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The cut-short import had reached the file's write-ahead log.
  EXPECT_GT(std::filesystem::file_size(file.string() + "-wal"), 1'000'000u);

  // This must follow the size check: when the last connection closes, SQLite normally folds the
  // log into the database and deletes it. Log entries without a commit are ignored on opening,
  // which is what undoes the import.
  EXPECT_EQ(testing::sqlite3(file, "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(testing::sqlite3(file, kEverything), before);
  PortfolioStore store(file, kLargest);
  EXPECT_EQ(store.writeSale(numberedSale(3), std::nullopt, std::nullopt), PortfolioStore::SaleWrite::added);
}

// A 1 MiB tmpfs mounted on a folder for the scope.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
    // errno is taken at once, before another call can overwrite it; it means something only if the
    // mount failed.
    error_ = errno;
  }
  ~SmallDisk() {
    // A detached mount leaves the folder at once even if a file on it is still open, where a plain
    // unmount would fail as busy.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::string error() const { return std::strerror(error_); }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(PortfolioStoreDurability, AFullDiskRollsTheImportBackAndTheStoreStaysUsable) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the 1 MiB tmpfs that stands for a full disk needs root";
  TempDir dir;
  // Declared between the folder and the store, so that destruction runs in the order needed: the
  // store closes, the disk is unmounted, then the folder is removed.
  SmallDisk disk(dir / "disk");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  PortfolioStore store(dir / "disk" / "portfolio.sqlite", kLargest);
  seed(store);
  const PortfolioSnapshot before = store.snapshot();

  try {
    store.inTransaction([&] {
      const std::int64_t id = store.recordImport("big.csv", "Shutterstock", kNow);
      // Titles of 2'000 characters in almost 100'000 sales come to about 200 MB, so the disk fills
      // long before the loop ends.
      for (int n = 3; n < 100'000; ++n) store.writeSale(numberedSale(n, 2'000), std::nullopt, id);
    });
    ADD_FAILURE() << "200 MB of sales fitted on a 1 MiB disk";
  } catch (const PortfolioError& error) {
    EXPECT_EQ(error.code(), 13);  // SQLITE_FULL
    EXPECT_EQ(error.message(), "database or disk is full");
  }
  // Read through the same open store, with no reopening in between, so the connection itself must
  // have recovered from the failed transaction.
  EXPECT_EQ(store.snapshot(), before);
  EXPECT_EQ(store.imports().size(), 1u);
  EXPECT_EQ(store.writeSale(numberedSale(3), std::nullopt, std::nullopt), PortfolioStore::SaleWrite::added);
  EXPECT_EQ(store.sales().size(), 4u);
  EXPECT_EQ(testing::sqlite3(dir / "disk" / "portfolio.sqlite", "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
}  // namespace tavimond
