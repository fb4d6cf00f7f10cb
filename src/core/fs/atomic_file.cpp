/*
 * Writes a whole file through a temporary file beside the target, and reads a whole file into a
 * string. A write first makes sure of the folder when asked, then fills the temporary file, and
 * only the final commit touches the target's name.
 */
#include "core/fs/atomic_file.hpp"

#include "core/fs/private_entries.hpp"
#include "core/fs/temporary_file.hpp"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace tavimond::fs {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  if (options.createParent && options.privateToUser) {
    createPrivateFolders(folder);
  } else if (options.createParent) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) fail(ec.value(), "cannot create folder", folder);
  }

  TemporaryFile file = TemporaryFile::beside(target);
  file.write(bytes);
  // Keeps the permissions of the file it replaces; a new file gets 0666 (or 0600) less the umask.
  file.commit(target, TemporaryFile::Replace::allowed, options.privateToUser ? 0600 : 0666);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream need not set errno, so a zero falls back to "no such file".
  if (!in) fail(errno ? errno : ENOENT, "cannot open", path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is normal; bad() is set only by a real read error.
  if (in.bad()) fail(EIO, "cannot read", path);
  return bytes;
}

}  // namespace tavimond::fs
