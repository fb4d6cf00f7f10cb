/*
 * Opens files of a model folder so that a name cannot lead outside it, reads a whole file within a
 * size bound, and measures JSON nesting. openModelFile opens the folder, then the file relative to
 * that descriptor; where the kernel call is unavailable it compares resolved paths instead. Both
 * ways report failure as -1 with errno set, so one block turns either into a ModelFileError.
 * readModelFile builds on openModelFile, while jsonNestingWithin works on text alone.
 */
#include "vlm/weights/model_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tavimond::vlm {
namespace {

std::string described(const std::filesystem::path& folder, const std::filesystem::path& name) {
  return (folder / name).string();
}

// An error of 0 means that no system call failed: the detail is then the path alone, without a
// strerror text.
[[noreturn]] void failed(ErrorKind kind, const std::string& sentence, const std::filesystem::path& path,
                         int error) {
  throw ModelFileError(kind, sentence,
                       path.string() + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// openat2 with RESOLVE_BENEATH: the kernel refuses any step out of the folder, links included.
int openBeneath(int folder, const std::filesystem::path& name) {
  // The zeroed struct matters: openat2 rejects a non-zero mode when no file is being created.
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
}

// Where openat2 is missing (an old kernel, a sandbox that filters it): the resolved path must still
// lie inside the resolved folder.
int openResolved(const std::filesystem::path& folder, const std::filesystem::path& name) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(folder, error);
  if (error) {
    errno = error.value();
    return -1;
  }
  // The weak form accepts a path whose last parts do not exist, so a missing file gets as far as
  // open and is reported as ENOENT.
  const std::filesystem::path target = std::filesystem::weakly_canonical(base / name, error);
  if (error) {
    errno = error.value();
    return -1;
  }
  // Compares whole path components, not characters: with base /m/a, the target /m/ab/x differs at
  // "ab" and is refused. A target equal to the folder itself has nothing left over and is refused
  // too.
  const auto [end, rest] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (end != base.end() || rest == target.end()) {
    // The same error openat2 gives for a step out of the folder, so the caller treats both alike.
    errno = EXDEV;
    return -1;
  }
  return ::open(target.c_str(), kOpenFlags);
}

}  // namespace

fs::FileDescriptor openModelFile(const std::filesystem::path& given, const std::filesystem::path& name) {
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  const std::filesystem::path path = folder / name;
  const std::string shown = described(folder, name);
  // Joining an absolute name would discard the folder altogether, so it is refused before anything
  // is opened.
  if (name.empty() || name.is_absolute())
    failed(ErrorKind::invalidInput, "The model file " + shown + " lies outside the model folder.", path, 0);
  fs::FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!directory) {
    const int error = errno;
    failed(error == ENOENT ? ErrorKind::notFound : ErrorKind::io,
           "The model folder " + folder.string() + " cannot be opened.", folder, error);
  }
  int fd = openBeneath(directory.get(), name);
  // Only these two errors lead to the fallback. A refusal such as EXDEV stands and is not tried
  // again.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openResolved(folder, name);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) failed(ErrorKind::notFound, "The model file " + shown + " is missing.", path, error);
    if (error == EXDEV || error == ELOOP)
      failed(ErrorKind::invalidInput, "The model file " + shown + " leads outside the model folder.", path,
             error);
    failed(error == EACCES ? ErrorKind::permissionDenied : ErrorKind::io,
           "The model file " + shown + " cannot be opened.", path, error);
  }
  fs::FileDescriptor file(fd);
  // Asks the open descriptor, not the path, so the type checked is that of the file that will be
  // read.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    failed(ErrorKind::io, "The model file " + shown + " cannot be opened.", path, errno);
  if (!S_ISREG(status.st_mode))
    failed(ErrorKind::invalidInput, "The model file " + shown + " is not a regular file.", path, 0);
  return file;
}

std::optional<std::string> readModelFile(const std::filesystem::path& folder,
                                         const std::filesystem::path& name, std::size_t maxBytes) {
  fs::FileDescriptor file;
  try {
    file = openModelFile(folder, name);
  } catch (const ModelFileError& error) {
    // A missing folder is reported as notFound as well, so it also gives an empty result.
    if (error.errorKind() == ErrorKind::notFound) return std::nullopt;
    throw;
  }
  const std::filesystem::path path = folder / name;
  const std::string shown = described(folder, name);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    failed(ErrorKind::io, "The model file " + shown + " cannot be read.", path, errno);
  auto tooLarge = [&] {
    failed(ErrorKind::tooLarge,
           "The model file " + shown + " is larger than " + std::to_string(maxBytes) + " bytes.", path, 0);
  };
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) tooLarge();
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since fstat: read on, within the bound.
      if (bytes.size() >= maxBytes + 1) tooLarge();
      // The buffer may grow to one byte past the bound, which tells a file of exactly maxBytes
      // from a longer one. A 10-byte file with a bound of 100 fills its 10 bytes, grows to 101,
      // reads 0 and is trimmed back to 10. Growing first also keeps an empty file from asking for
      // zero bytes.
      bytes.resize(std::min<std::size_t>(maxBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed(ErrorKind::io, "The model file " + shown + " cannot be read.", path, errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maxBytes) tooLarge();
  bytes.resize(filled);
  return bytes;
}

bool jsonNestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With maxDepth 1, "[[1]]" fails at the second bracket.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace tavimond::vlm
