/*
 * Keeps a map from agency id, host and remote path to a size and SHA-256, and mirrors it to one
 * JSON file. The constructor fills the map through load(), find() answers from memory alone, and
 * record() changes one entry and rewrites the file through save(). The static of() reads a local
 * file to build the value that can be compared or recorded.
 */
#include "core/upload/verified_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/sha256.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_descriptor.hpp"
#include "core/json/byte_text.hpp"
#include "core/json/json_numbers.hpp"
#include "core/json/json_writer.hpp"

namespace tavimond {

VerifiedFiles::VerifiedFiles(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::optional<VerifiedFiles::Copy> VerifiedFiles::find(UploadAgencyID agency, const std::string& host,
                                                       const std::string& remotePath) const {
  const auto found = copies_.find({std::string(UploadAgencyIDs::id(agency)), host, remotePath});
  if (found == copies_.end()) return std::nullopt;
  return found->second;
}

void VerifiedFiles::record(UploadAgencyID agency, const std::string& host, const std::string& remotePath,
                           Copy copy) {
  // An existing entry for the same key is replaced, so a path has one record at a time.
  copies_[{std::string(UploadAgencyIDs::id(agency)), host, remotePath}] = std::move(copy);
  save();
}

std::optional<VerifiedFiles::Copy> VerifiedFiles::of(const std::filesystem::path& local) {
  fs::FileDescriptor fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  Sha256 digest;
  // Files are hashed in pieces of up to 1 MiB (1048576 bytes), so memory use does not grow with
  // file size.
  std::vector<char> buffer(std::size_t{1} << 20);
  Copy copy;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal has consumed nothing and is repeated. Other errors give no
    // value, not the digest of a partial file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
    // Counting the bytes that were hashed makes size and digest describe the same content. An
    // empty file gives size 0 and the digest of no bytes.
    copy.size += n;
  }
  copy.sha256 = digest.hexDigest();
  return copy;
}

void VerifiedFiles::load() {
  if (file_.empty()) return;
  std::string bytes;
  try {
    bytes = fs::readFile(file_);
  } catch (const std::system_error&) {
    return;  // none yet
  }
  try {
    const json::Value root = json::parse(bytes);
    for (const json::Value& entry : root.at("files")) {
      const std::optional<std::int64_t> size = json::integerIn<std::int64_t>(entry.at("size"));
      // Thrown as a JSON error so that the handler below treats it like a missing or mistyped
      // field.
      if (!size) throw json::Value::other_error::create(501, "size is not a 64-bit integer", &entry);
      Copy copy{*size, entry.at("sha256").get<std::string>()};
      copies_[{entry.at("agency").get<std::string>(), entry.at("host").get<std::string>(),
               json::byteText(entry, "remote")}] = std::move(copy);
    }
  } catch (const json::Value::exception& error) {
    // Drops the entries read before the bad one too: the file counts as a whole or not at all.
    copies_.clear();
    log::warning("upload", "the record of verified uploads could not be read (" + file_.string() +
                               "); files on the servers are judged by their size: " + error.what());
  }
}

void VerifiedFiles::save() const {
  if (file_.empty()) return;
  json::Value files = json::Value::array();
  for (const auto& [key, copy] : copies_) {
    const auto& [agency, host, remote] = key;
    json::Value entry{{"agency", agency}, {"host", host}, {"sha256", copy.sha256}, {"size", copy.size}};
    // load() reads this field back with byteText(), so the two must change together.
    json::putByteText(entry, "remote", remote);
    files.push_back(std::move(entry));
  }
  try {
    fs::writeFileAtomically(
        file_,
        json::write(json::Value{{"files", files}, {"version", 1}}, {.pretty = false, .escapeSlash = true}),
        {.privateToUser = true});
  } catch (const std::exception& error) {
    log::warning("upload", std::string("the record of verified uploads could not be saved: ") + error.what());
  }
}

}  // namespace tavimond
