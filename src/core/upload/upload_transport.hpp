#pragma once

// The interface of a transfer method (curl for FTP and FTPS, sftp for SFTP, or the one that picks
// between them). What callers rely on:
// - every operation checks the connection and the remote names first (UploadInput), so an unsafe
//   value fails with TransportError(invalidInput) before any program starts;
// - failures are TransportError; a stop requested before a child starts, or during a pause between
//   attempts, throws TaskCancelled instead; a child ended by a stop is TransportError(cancelled);
// - `remoteSize` answers nothing, not an error, when the file is not there;
// - `send` reports 0 at the start of every attempt and the full size once the size on the server
//   matches; the callback may be called from any thread, in order within one attempt;
// - transports keep no state between calls; one object serves any number of concurrent calls;
// - a failed or stopped send removes nothing on the server; the next attempt writes the whole file
//   (`removeRemains` clears up after one, when its caller asks and the send's trace shows the file
//   was handed over and what the server held before).
//
// Remote folders are "/"-separated and relative to the login folder; empty parts are ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload/upload_connection.hpp"

namespace tavimond {

// What a send did on the server, for clearing up after one that did not finish.
struct SendTrace {
  // An attempt handed the file to the server (its STOR or put went out).
  bool stored = false;
  // What the server held under the name just before the first such attempt, asked in that attempt's
  // own session: `beforeKnown` when the check answered, `before` the size (nothing: no file).
  bool beforeKnown = false;
  std::optional<std::int64_t> before;
};

class UploadTransport {
 public:
  using Progress = std::function<void(std::int64_t bytes)>;

  virtual ~UploadTransport() = default;

  virtual std::vector<std::string> list(const UploadConnection& connection, std::string_view folder,
                                        std::stop_token stop) const = 0;
  virtual std::optional<std::int64_t> remoteSize(const UploadConnection& connection, std::string_view folder,
                                                 std::string_view name, std::stop_token stop) const = 0;
  // `trace`, when given, is filled as the attempts go (see SendTrace), also when the send fails.
  virtual void send(const UploadConnection& connection, const std::filesystem::path& local,
                    std::string_view folder, std::string_view name, const Progress& progress,
                    std::stop_token stop, SendTrace* trace = nullptr) const = 0;

  // The sizes by name of everything in one folder, from one listing, tried once: empty for a folder
  // that is not there; nothing when the listing does not read whole or the transport cannot list
  // sizes (the default). Failures as `list`.
  virtual std::optional<std::map<std::string, std::int64_t>> folderSizes(const UploadConnection& connection,
                                                                         std::string_view folder,
                                                                         std::stop_token stop) const {
    (void)connection;
    (void)folder;
    (void)stop;
    return std::nullopt;
  }

  // After a send that did not finish, whose trace shows it handed the file over and knew what the
  // server held before (the caller's part): removes the file `name` in `folder` when the server holds
  // it at a size that is neither `complete` (the whole file arrived) nor `before` (what it held before
  // the send; nothing when it held nothing), so that no truncated file stays under the real name. One
  // attempt; failures as `list`. The default removes nothing.
  virtual void removeRemains(const UploadConnection& connection, std::string_view folder,
                             std::string_view name, std::int64_t complete, std::optional<std::int64_t> before,
                             std::stop_token stop) const {
    (void)connection;
    (void)folder;
    (void)name;
    (void)complete;
    (void)before;
    (void)stop;
  }
};

}  // namespace tavimond
