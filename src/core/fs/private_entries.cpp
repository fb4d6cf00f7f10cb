#include "core/fs/private_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::fs {
namespace {

constexpr mode_t kOthersBits = 077;

[[noreturn]] void fail(int error, const std::filesystem::path& entry, const char* what = nullptr) {
  throw std::system_error(error, std::generic_category(),
                          entry.string() + (what ? std::string(" ") + what : ""));
}

// What makes the entry at `folder` unfit to be this user's private folder; nothing when it is fit.
const char* faultOf(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "is a link";
  if (!S_ISDIR(status.st_mode)) return "is not a folder";
  if (status.st_uid != ::geteuid()) return "belongs to another user";
  if ((status.st_mode & kOthersBits) != 0) return "may be used by other users";
  return nullptr;
}

}  // namespace

void createPrivateFolders(const std::filesystem::path& folder) {
  if (folder.empty() || std::filesystem::is_directory(folder)) return;
  createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  const int failure = errno;
  // Made meanwhile by someone else is fine; a file of that name is not.
  if (failure == EEXIST && std::filesystem::is_directory(folder)) return;
  fail(failure == EEXIST ? ENOTDIR : failure, folder);
}

void createPrivateFile(const std::filesystem::path& file) {
  const FileDescriptor created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created && errno != EEXIST) fail(errno, file);
}

void restrictToUser(const std::filesystem::path& entry) {
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    fail(errno, entry);
  }
  if (S_ISLNK(status.st_mode) || (status.st_mode & kOthersBits) == 0) return;
  if (::chmod(entry.c_str(), status.st_mode & 07700) != 0) fail(errno, entry);
}

bool isPrivateFolder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && faultOf(status) == nullptr;
}

void claimPrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, folder);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) fail(errno, folder);
  if (const char* fault = faultOf(status)) fail(EPERM, folder, fault);
}

}  // namespace tavimond::fs
