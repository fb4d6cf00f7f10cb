/*
 * Answers from the disk whether a model is installed, how much space it takes and whether a file
 * matches its catalog entry, and deletes a model's folder. Marker and digest reads both open
 * through openOwnFile, so links, FIFOs and devices are turned away in one place. isInstalled reads
 * the marker alone and does not hash the model's files; that costly work belongs to verify, which
 * goes through sha256. No result is kept between calls.
 */
#include "core/models/model_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_descriptor.hpp"
#include "core/text/text.hpp"

namespace tavimond {
namespace {

constexpr std::size_t digestChunk = 8 * 1024 * 1024;

// A file of the model's folder itself, opened for reading: never through a symbolic link, never a FIFO
// or device (the open does not wait). -1 with errno set otherwise.
int openOwnFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status {};
  // The type is tested on the open descriptor, not on the path, so the file cannot be swapped
  // between the test and the reads.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself; sha256 puts this value into its exception.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The marker's few bytes; none when it is missing, not a regular file or implausibly long.
std::optional<std::string> readMarker(const std::filesystem::path& file) {
  const fs::FileDescriptor descriptor(openOwnFile(file));
  if (!descriptor) return std::nullopt;
  char buffer[256];
  std::string text;
  while (true) {
    const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
    // Tested after every append of at most 256 bytes, so the text never grows beyond 4096 + 256 =
    // 4352 bytes.
    if (text.size() > 4096) return std::nullopt;
  }
}

// The folder path with dot and dot-dot resolved and without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/models/" keeps its trailing separator when normalized and so has an empty file name; its
  // parent is "/models". The root "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool ModelStore::isInstalled(const VisionModel& model) const {
  const std::optional<std::string> read = readMarker(folder(model) / markerName);
  if (!read) return false;
  const std::string& marker = *read;
  if (!text::isValidUtf8(marker)) return false;
  return text::trimWhitespaceAndNewlines(marker) == model.revision;
}

std::int64_t ModelStore::bytesOnDisk(const VisionModel& model) const {
  std::error_code error;
  std::filesystem::recursive_directory_iterator items(folder(model), error);
  if (error) return 0;
  std::int64_t total = 0;
  for (const auto end = std::filesystem::recursive_directory_iterator(); items != end;
       items.increment(error)) {
    if (error) break;
    std::error_code itemError;
    // The link's own type is asked for, so bytes behind a symbolic link are not counted. An item
    // that cannot be examined is skipped without ending the walk.
    if (items->symlink_status(itemError).type() != std::filesystem::file_type::regular) continue;
    const std::uintmax_t size = items->file_size(itemError);
    if (!itemError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void ModelStore::remove(const VisionModel& model) const {
  const std::filesystem::path target = standardized(folder(model));
  // An identifier such as ".." or "a/b" resolves to a folder whose parent is not the root, and
  // nothing is deleted.
  if (standardized(target.parent_path()) != standardized(root_)) return;
  if (!VisionModel::named(target.filename().string())) return;
  std::error_code error;
  // The status of a link itself is read, so a dangling link in the folder's place still counts as
  // present; remove_all then deletes the link and not its target.
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) return;
  std::filesystem::remove_all(target);
}

std::string ModelStore::sha256(const std::filesystem::path& file) {
  const fs::FileDescriptor descriptor(openOwnFile(file));
  if (!descriptor) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  Sha256 digest;
  std::vector<unsigned char> chunk(digestChunk);
  while (true) {
    const ssize_t count = ::read(descriptor.get(), chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    if (count == 0) break;
    digest.update(chunk.data(), static_cast<std::size_t>(count));
  }
  return digest.hexDigest();
}

bool ModelStore::verify(const std::filesystem::path& file, const VisionModel::File& expected) {
  // A symbolic link is never vouched for, wherever it leads: a download replaces it.
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular)
    return false;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // The negative test is needed because the cast would turn a size of -1 into
  // 18446744073709551615.
  if (error || size != static_cast<std::uintmax_t>(expected.size) || expected.size < 0) return false;
  try {
    return sha256(file) == expected.sha256;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tavimond
