#pragma once

// A hidden temporary file beside its target that becomes the target in one rename, or disappears.
//
//   auto file = fs::TemporaryFile::beside(target);   // ".tavimond-XXXXXXXX-<name>", mode 0600
//   file.write(bytes);                                // as often as needed
//   file.commit(target);                              // mode, fsync, rename, fsync of the folder
//
// Until `commit` succeeds the file is private (0600) whatever the umask, so a copy of a private
// photo is never readable by others on the way. At commit it takes the mode (and, where allowed, the
// owner) of the file it replaces; a new file gets `newFileMode` less the process umask, read without
// changing it. The destructor removes a file that was not committed. Failures of the system throw
// std::system_error naming the path (areas turn it into their own error); the target is then
// unchanged.
//
// While it lives, the file is held under an exclusive lock of its own open file (an OFD lock, which
// the kernel drops when the process ends, however it ends), until its rename is done. That is how
// `sweepStaleTemporaries` tells the file of a writer still at work, in this process or another, from
// the leftover of one that was killed.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::fs {

inline constexpr std::string_view kTemporaryPrefix = ".tavimond-";

class TemporaryFile {
 public:
  enum class Replace {
    allowed,  // rename over an existing target
    never,    // create the target only if no entry of that name exists (RENAME_NOREPLACE)
  };

  // Creates the temporary file in the folder of `target`. The target itself is not touched.
  static TemporaryFile beside(const std::filesystem::path& target);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  int fd() const noexcept { return fd_.get(); }

  // Appends all of `bytes`, retrying short writes.
  void write(std::string_view bytes);

  // Gives the file its final mode, flushes it to disk, closes it and renames it to `target`. With
  // Replace::never an existing entry (a file, a link, even a dangling one) makes it throw with
  // `alreadyExists()` set; the temporary file is kept for a second `commit` under another name.
  void commit(const std::filesystem::path& target, Replace replace = Replace::allowed,
              mode_t newFileMode = 0666);

  // Whether the last failed commit failed because the target name was taken.
  bool alreadyExists() const noexcept { return alreadyExists_; }

 private:
  TemporaryFile(std::filesystem::path path, FileDescriptor fd);
  void finish(const std::filesystem::path& target, mode_t newFileMode);

  std::filesystem::path path_;
  FileDescriptor fd_;
  bool finished_ = false;
  bool committed_ = false;
  bool alreadyExists_ = false;
};

// The process umask, read from /proc without changing it (umask(2) would race with other threads
// creating files); 022 where /proc does not say.
mode_t currentUmask();

// Removes from `folder` the temporary files whose writer is gone: regular files of this user named in
// exactly the form TemporaryFile gives (kTemporaryPrefix, eight upper-case hexadecimal digits, a
// hyphen, a name) on which this call can take the lock. A file a writer holds, in this process or
// another, is never touched, nor one whose lock cannot be tested (a file system without locks), nor
// anything else: a folder, a link, a file of another name or owner. Nothing is followed or removed
// recursively. Errors are ignored: a sweep never fails the caller.
void sweepStaleTemporaries(const std::filesystem::path& folder);

}  // namespace tavimond::fs
