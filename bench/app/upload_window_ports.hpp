#pragma once

// Ports of the upload window that its benchmarks never expect to be used: no saved login is found and no
// file is opened.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/upload/upload_desktop.hpp"
#include "core/upload/secret_backend.hpp"

namespace tavimond::bench {

class NoSecrets final : public SecretBackend {
 public:
  void store(const Attributes&, const std::string&, const std::string&) override {}
  std::optional<std::string> lookup(const Attributes&) override { return std::nullopt; }
  void clear(const Attributes&) override {}
  std::vector<Attributes> search(const Attributes&) override { return {}; }
};

struct NoDesktop final : app::UploadDesktop {
  void open(const std::filesystem::path&) override {}
  void showInFileManager(const std::filesystem::path&) override {}
};

}  // namespace tavimond::bench
