#pragma once

// The per-user folder in which the program keeps its state, and the names inside it. Only paths are
// computed here; the first writer of a file creates the folders it needs.

#include <filesystem>
#include <string>
#include <utility>

namespace tavimond {

struct AppFolders {
  std::string applicationId;

  explicit AppFolders(std::string id) : applicationId(std::move(id)) {}

  // $XDG_DATA_HOME/<bundle id>, read afresh on every call.
  std::filesystem::path support() const;
  std::filesystem::path models() const { return support() / "Models"; }
  std::filesystem::path batch() const { return support() / "batch.json"; }
  // Locked by the one running copy that has the batch open.
  std::filesystem::path batchLock() const { return support() / "batch.json.lock"; }
  std::filesystem::path uploads() const { return support() / "uploads.json"; }
  std::filesystem::path uploadLog() const { return support() / "upload-log.jsonl"; }
  std::filesystem::path portfolio() const { return support() / "portfolio.sqlite"; }
  // The keyring service name of the upload logins: the bundle identifier itself.
  const std::string& keyringService() const { return applicationId; }

  friend bool operator==(const AppFolders&, const AppFolders&) = default;
};

}  // namespace tavimond
