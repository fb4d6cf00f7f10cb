#include "core/models/model_downloader.hpp"

#include "core/uuid/uuid.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/text/ascii.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace tavimond {
namespace {

// Fetched files wait under this prefix, hidden, in the model's own folder: a model of several
// gigabytes then never crosses file systems, and a folder removal takes leftovers with it.
constexpr std::string_view temporaryPrefix = ".tavimond-dl-";

// Deleted when it goes out of scope unless kept: no failure path leaves a temporary file behind.
class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedUnlessKept() {
    std::error_code ignored;
    if (!kept_) std::filesystem::remove(path_, ignored);
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path keep() {
    kept_ = true;
    return path_;
  }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// What a process that died mid-download left in the folder.
void removeStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator item(folder, error), end; !error && item != end;
       item.increment(error)) {
    if (item->path().filename().string().starts_with(temporaryPrefix)) stale.push_back(item->path());
  }
  for (const auto& path : stale) std::filesystem::remove(path, error);
}

bool isFileUrl(std::string_view url) { return url.starts_with("file://"); }

// The folder of a "file://" address, with percent escapes decoded.
std::filesystem::path fileUrlPath(std::string_view url) {
  url.remove_prefix(std::string_view("file://").size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      path += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}

void initializeCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  CURL* handle = nullptr;
  int fd = -1;
  std::int64_t written = 0;
  std::int64_t maxBytes = 0;  // the catalog's size: a longer body is refused, not stored
  bool tooLong = false;
  // Of the answer whose header is arriving: whether it names a place to go on to, and the length
  // it announces (-1 when it does not).
  bool relocates = false;
  std::int64_t announced = -1;
  long refusedStatus = 0;  // the status of a final answer other than 200, refused at its header
  const std::function<void(std::int64_t)>* received = nullptr;
  std::stop_token stop;
  bool stopped = false;
  int writeErrno = 0;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t total = size * count;
  if (state->stop.stop_requested()) {
    state->stopped = true;
    return 0;
  }
  if (static_cast<std::uint64_t>(total) > static_cast<std::uint64_t>(state->maxBytes - state->written)) {
    state->tooLong = true;
    return 0;
  }
  std::size_t offset = 0;
  while (offset < total) {
    const ssize_t n = ::write(state->fd, data + offset, total - offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      state->writeErrno = errno;
      return 0;
    }
    offset += static_cast<std::size_t>(n);
  }
  state->written += static_cast<std::int64_t>(total);
  (*state->received)(state->written);
  // A stop asked for while reporting ends the transfer here, even on its last chunk.
  if (state->stop.stop_requested()) {
    state->stopped = true;
    return 0;
  }
  return total;
}

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && text::asciiLowered(line.substr(0, prefix.size())) == prefix;
}

// Each header line of each answer, its status line first and an empty line last. At the end of the
// answer that ends the transfer (not an interim one, not a redirect being followed) its status
// decides first: an error page is never read as the file, however long it is. Then a length beyond
// the catalog's size ends the transfer before its first byte.
std::size_t headerLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t total = size * count;
  const std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    state->relocates = false;
    state->announced = -1;
  } else if (startsWithNoCase(line, "location:")) {
    state->relocates = true;
  } else if (startsWithNoCase(line, "content-length:")) {
    std::string_view value = line.substr(std::string_view("content-length:").size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::int64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end != value.data()) state->announced = length;
  }
  if (line != "\r\n" && line != "\n") return total;

  long status = 0;
  curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
  // No status yet: a proxy's answer to the tunnel request, before the server's own.
  if (status == 0 || status / 100 == 1 || (status / 100 == 3 && state->relocates)) return total;
  if (status != 200) {
    state->refusedStatus = status;
    return 0;
  }
  if (state->announced > state->maxBytes) {
    state->tooLong = true;
    return 0;
  }
  return total;
}

// Also called while no data flows, so a stop is seen on a stalled connection.
int transferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TransferState*>(user);
  if (state->stop.stop_requested()) state->stopped = true;
  return state->stopped ? 1 : 0;
}

}  // namespace

ModelDownloader::ModelDownloader(ModelStore store, std::string baseURL, Capacity capacity,
                                 std::chrono::seconds stalledAfter)
    : store_(std::move(store)),
      baseURL_(std::move(baseURL)),
      capacity_(std::move(capacity)),
      stalledAfter_(std::max(stalledAfter, std::chrono::seconds(1))) {}

std::optional<std::int64_t> ModelDownloader::availableCapacity(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t blockSize = info.f_frsize;
  if (blockSize != 0 && blocks > static_cast<std::uint64_t>(INT64_MAX) / blockSize) return INT64_MAX;
  return static_cast<std::int64_t>(blocks * blockSize);
}

std::string ModelDownloader::url(const VisionModel& model, const VisionModel::File& file) const {
  std::string base = baseURL_;
  while (base.ends_with('/')) base.pop_back();
  if (isFileUrl(baseURL_)) return base + "/" + file.path;
  return base + "/" + model.repo + "/resolve/" + model.revision + "/" + file.path;
}

void ModelDownloader::download(const VisionModel& model, const Progress& progress,
                               std::stop_token stop) const {
  const std::filesystem::path folder = store_.folder(model);
  std::filesystem::create_directories(folder);
  std::error_code ignored;
  std::filesystem::remove(folder / ModelStore::markerName, ignored);
  removeStaleTemporaries(folder);

  std::int64_t done = 0;
  std::vector<const VisionModel::File*> missing;
  for (const VisionModel::File& file : model.files) {
    if (ModelStore::verify(folder / file.path, file)) {
      done += file.size;
    } else {
      missing.push_back(&file);
    }
  }

  std::int64_t needed = 0;
  for (const VisionModel::File* file : missing) needed += file->size;
  if (const std::optional<std::int64_t> available = capacity_ ? capacity_(folder) : std::nullopt) {
    if (*available < needed + spaceMargin)
      throw ModelDownloadError::diskFull(needed + spaceMargin - *available);
  }

  const std::int64_t total = model.totalBytes();
  progress(done, total);
  std::stable_sort(missing.begin(), missing.end(),
                   [](const VisionModel::File* a, const VisionModel::File* b) { return a->size > b->size; });

  for (const VisionModel::File* file : missing) {
    if (stop.stop_requested()) throw CancellationError();
    const std::int64_t before = done;
    RemovedUnlessKept fetched(fetch(
        model, *file, folder, [&](std::int64_t written) { progress(before + written, total); }, stop));
    if (!ModelStore::verify(fetched.path(), *file)) throw ModelDownloadError::checksum(file->path);
    const std::filesystem::path target = folder / file->path;
    std::filesystem::remove_all(target, ignored);
    std::filesystem::rename(fetched.path(), target);
    fetched.keep();
    done += file->size;
    progress(done, total);
  }

  fs::writeFileAtomically(folder / ModelStore::markerName, model.revision, {.createParent = false});
}

std::filesystem::path ModelDownloader::fetch(const VisionModel& model, const VisionModel::File& file,
                                             const std::filesystem::path& folder,
                                             const std::function<void(std::int64_t)>& received,
                                             std::stop_token stop) const {
  const std::filesystem::path destination = folder / (std::string(temporaryPrefix) + Uuid::random().string());
  const std::string source = url(model, file);
  if (isFileUrl(source)) {
    RemovedUnlessKept copy(destination);
    std::filesystem::copy_file(fileUrlPath(source), destination);
    return copy.keep();
  }
  return transfer(source, file.path, file.size, destination, received, std::move(stop));
}

std::filesystem::path ModelDownloader::transfer(const std::string& source, const std::string& name,
                                                std::int64_t maxBytes,
                                                const std::filesystem::path& destination,
                                                const std::function<void(std::int64_t)>& received,
                                                std::stop_token stop) const {
  initializeCurl();
  RemovedUnlessKept body(destination);
  TransferState state;
  state.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (state.fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + destination.string());
  }
  state.received = &received;
  state.stop = std::move(stop);
  state.maxBytes = std::max<std::int64_t>(maxBytes, 0);

  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    ::close(state.fd);
    throw TransferError::fromCurl(CURLE_FAILED_INIT, false, name, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  char message[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, source.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
  // Redirects may lead to another host, never to a local file or another protocol, and never from
  // https down to plain http.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   source.starts_with("https://") ? "https" : "http,https");
  state.handle = handle;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, headerLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
  // A connection that delivers nothing for a while has failed.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stalledAfter_.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, transferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(handle);
  // On disk before the marker can vouch for it.
  int syncErrno = 0;
  if (result == CURLE_OK && ::fdatasync(state.fd) != 0) syncErrno = errno;
  if (::close(state.fd) != 0 && syncErrno == 0) syncErrno = errno;

  if (state.stopped) throw ModelDownloadError::cancelled();
  if (state.refusedStatus != 0) throw ModelDownloadError::http(state.refusedStatus, name);
  if (state.tooLong) throw ModelDownloadError::checksum(name);
  if (state.writeErrno != 0) {
    throw std::system_error(state.writeErrno, std::generic_category(),
                            "cannot write " + destination.string());
  }
  if (result != CURLE_OK) {
    // A connection was made when connecting took time (curl gives 0 without one).
    curl_off_t connectMicroseconds = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
    throw TransferError::fromCurl(result, connectMicroseconds > 0, name,
                                  message[0] != '\0' ? message : curl_easy_strerror(result));
  }
  if (syncErrno != 0) {
    throw std::system_error(syncErrno, std::generic_category(), "cannot write " + destination.string());
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a whole answer counts: 204 has no body and 206 only part of one.
  if (status != 200) throw ModelDownloadError::http(status, name);
  return body.keep();
}

}  // namespace tavimond
