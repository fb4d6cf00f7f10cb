/*
 * Keeps the upload queue on disk as one whole file and the upload log as appended lines, holding
 * no state between calls. A queue file that does not decode is renamed before the empty list is
 * returned, so that the next save to that path does not replace its content.
 */
#include "core/upload/upload_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/log.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_descriptor.hpp"
#include "core/fs/private_entries.hpp"

namespace tavimond::UploadStore {

namespace {

void setAside(const std::filesystem::path& storeFile, UploadTime now) {
  const std::string base = "uploads.corrupt-" + std::to_string(now.time_since_epoch().count());
  for (int counter = 0; counter < 1000; ++counter) {
    const std::string name = base + (counter == 0 ? "" : "-" + std::to_string(counter)) + ".json";
    const auto target = storeFile.parent_path() / name;
    // RENAME_NOREPLACE checks and renames in one step: a taken name gives EEXIST, where a plain
    // rename would overwrite the earlier damaged file.
    if (::renameat2(AT_FDCWD, storeFile.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      log::warning("upload", "the upload queue file could not be read; it was kept as " + target.string());
      return;
    }
    // Only a taken name is worth another counter; other errors would likely repeat for every name.
    if (errno != EEXIST) break;
  }
  log::warning("upload", "the damaged upload queue file could not be set aside: " + storeFile.string());
}

}  // namespace

std::vector<UploadJob> load(const std::filesystem::path& storeFile, UploadTime now) {
  std::string bytes;
  try {
    bytes = fs::readFile(storeFile);
  } catch (const std::system_error&) {
    return {};
  }
  // This tests the optional, not the list: a readable file with zero jobs stays in place.
  if (auto jobs = UploadJson::decodeStore(bytes)) return std::move(*jobs);
  setAside(storeFile, now);
  return {};
}

void save(const std::filesystem::path& storeFile, const std::vector<UploadJob>& jobs) {
  try {
    fs::writeFileAtomically(storeFile, UploadJson::encodeStore(jobs), {.privateToUser = true});
  } catch (const std::exception& error) {
    log::warning("upload", std::string("the upload queue could not be saved: ") + error.what());
  }
}

void appendLog(const std::filesystem::path& logFile, const UploadLogEntry& entry) {
  std::string line;
  try {
    // The newline joins the buffer here so that a single write carries the complete line.
    line = UploadJson::encodeLogEntry(entry) + "\n";
  } catch (const std::exception&) {
    return;
  }
  try {
    fs::createPrivateFolders(logFile.parent_path());
  } catch (const std::system_error&) {
    // The open below fails and says so.
  }
  fs::FileDescriptor fd(::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    log::warning("upload", "the upload log could not be opened: " + logFile.string());
    return;
  }
  // A short write is reported like -1, and the rest is not retried.
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    log::warning("upload", "an upload log line could not be written: " + logFile.string());
  }
}

}  // namespace tavimond::UploadStore
