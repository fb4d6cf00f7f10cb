#include "core/models/model_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/text/text.hpp"

namespace tavimond {
namespace {

constexpr std::size_t digestChunk = 8 * 1024 * 1024;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);  // an error from closing changes nothing that was read
  }
};

// The folder path with dot and dot-dot resolved and without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool ModelStore::isInstalled(const VisionModel& model) const {
  std::string marker;
  try {
    marker = fs::readFile(folder(model) / markerName);
  } catch (const std::exception&) {
    return false;
  }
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
    if (items->symlink_status(itemError).type() != std::filesystem::file_type::regular) continue;
    const std::uintmax_t size = items->file_size(itemError);
    if (!itemError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void ModelStore::remove(const VisionModel& model) const {
  const std::filesystem::path target = standardized(folder(model));
  if (standardized(target.parent_path()) != standardized(root_)) return;
  if (!VisionModel::named(target.filename().string())) return;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) return;
  std::filesystem::remove_all(target);
}

std::string ModelStore::sha256(const std::filesystem::path& file) {
  const Descriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (descriptor.fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  Sha256 digest;
  std::vector<unsigned char> chunk(digestChunk);
  while (true) {
    const ssize_t count = ::read(descriptor.fd, chunk.data(), chunk.size());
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
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size != static_cast<std::uintmax_t>(expected.size) || expected.size < 0) return false;
  try {
    return sha256(file) == expected.sha256;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tavimond
