#include "core/image/content_summary.hpp"
#include "core/photo/format_writers.hpp"
#include "core/photo/photo_file.hpp"
#include "core/photo/temporary_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace tavimond::PhotoFile {
namespace {

// The hidden file a write builds beside its target. Removed again unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool created() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  bool append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Takes the permissions (and, where allowed, the owner) of the file it will replace, and puts the
  // bytes on disk: the rename must never put a file in the photo's place whose bytes are not there yet.
  bool finish(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
      if (::fchmod(fd_, existing.st_mode & 07777) != 0) return false;
      // Another owner can only be kept by a privileged process; the permissions hold either way.
      (void)!::fchown(fd_, existing.st_uid, existing.st_gid);
    }
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
  }

  bool renameTo(const std::filesystem::path& target) {
    renamed_ = std::rename(path_.c_str(), target.c_str()) == 0;
    return renamed_;
  }

 private:
  std::filesystem::path path_;
  int fd_;
  bool renamed_ = false;
};

}  // namespace

const std::set<image::FileType> writableTypes{image::FileType::jpeg, image::FileType::tiff, image::FileType::png,
                                               image::FileType::heic};

void write(const std::string& title, const std::string& description, const std::vector<std::string>& keywords,
           const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string name = from.filename().string();
  const std::optional<image::Source> source = image::Source::open(from);
  if (!source) throw PhotoFileError::unreadable(name);
  if (!writableTypes.contains(source->type())) throw PhotoFileError::unsupported(name);
  const photo::FormatWriter writer = photo::writerFor(source->type());
  if (writer == nullptr) throw PhotoFileError::writeFailed(name);

  TemporaryFile temporary(photo::temporaryPathFor(to));
  const bool ok = temporary.created() &&
                  writer(*source, {title, description, keywords},
                         [&temporary](std::string_view bytes) { return temporary.append(bytes); }) &&
                  temporary.finish(to) && sameContent(*source, temporary.path()) && temporary.renameTo(to);
  if (!ok) throw PhotoFileError::writeFailed(name);
}

bool sameContent(const image::Source& original, const std::filesystem::path& written) {
  // The written file is the writer's own hidden file: mapping it reads only the parts looked at.
  const std::optional<image::Source> copy = image::Source::map(written);
  if (!copy) return false;
  const std::optional<image::ContentSummary> before = image::summarizeContent(original);
  const std::optional<image::ContentSummary> after = image::summarizeContent(*copy);
  if (!before || !after) return false;
  return before->images == after->images && (!before->hasExif || after->hasExif) &&
         (!before->hasGps || after->hasGps) && after->secondaryImages >= before->secondaryImages;
}

}  // namespace tavimond::PhotoFile

namespace tavimond::photo {

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(random()));
  return target.parent_path() / (std::string(kTemporaryPrefix) + digits + "-" + target.filename().string());
}

}  // namespace tavimond::photo
