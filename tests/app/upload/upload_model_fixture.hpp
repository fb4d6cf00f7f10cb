#pragma once

// The upload window model on test parts: a keyring in memory, a work pool that runs work at once, the
// event loop on a virtual clock, a desktop that records what it was asked, and a settings file and
// application folder of the test's own.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/upload/upload_model.hpp"
#include "core/upload/system_transport.hpp"
#include "support/manual_loop.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::testing {

class MemorySecrets final : public SecretBackend {
 public:
  bool broken = false;  // every call fails as without a session bus

  void store(const Attributes& attributes, const std::string&, const std::string& secret) override {
    std::lock_guard guard(lock_);
    fail();
    items_[attributes] = secret;
  }
  std::optional<std::string> lookup(const Attributes& attributes) override {
    std::lock_guard guard(lock_);
    fail();
    const auto found = items_.find(attributes);
    return found == items_.end() ? std::nullopt : std::optional(found->second);
  }
  void clear(const Attributes& attributes) override {
    std::lock_guard guard(lock_);
    fail();
    items_.erase(attributes);
  }
  std::vector<Attributes> search(const Attributes&) override { return {}; }
  std::size_t size() {
    std::lock_guard guard(lock_);
    return items_.size();
  }

 private:
  void fail() const {
    if (broken) throw Failure("Could not connect: No such file or directory");
  }
  std::mutex lock_;
  std::map<Attributes, std::string> items_;
};

struct InlinePool final : app::WorkPool {
  void run(std::function<void()> work) override { work(); }
};

struct RecordingDesktop final : app::UploadDesktop {
  std::vector<std::pair<std::string, std::filesystem::path>> calls;
  void open(const std::filesystem::path& file) override { calls.emplace_back("open", file); }
  void showInFileManager(const std::filesystem::path& item) override { calls.emplace_back("show", item); }
};

struct ModelFixture {
  TempDir dir;
  ManualLoop loop;
  InlinePool pool;
  RecordingDesktop desktop;
  app::UploadSession session;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  AppFolders folders{"com.tavimond." + dir.path().filename().string()};
  std::filesystem::path settingsFile = dir / "settings.json";
  std::shared_ptr<const UploadTransport> tester;
  app::UploadModel::QueueMaker makeQueue;

  SettingsStore settings() const { return SettingsStore(settingsFile); }
  CredentialStore credentials() const { return CredentialStore(folders, secrets); }

  // Connections test and send through the system's curl and sftp, to `port` on this computer; each curl
  // run first runs the shell line `record` (a wrapper script in the test's folder).
  void sendThroughSystemTools(const std::string& record, int port) {
    const auto curl = dir / "curl";
    writeText(curl, "#!/bin/sh\n" + record + "\nexec /usr/bin/curl \"$@\"\n");
    std::filesystem::permissions(curl, std::filesystem::perms::owner_all);
    auto transport = std::make_shared<SystemTransport>(CurlTransport(curl.string(), {}),
                                                       SftpTransport("/usr/bin/sftp", {}));
    tester = transport;
    session.book = std::make_shared<app::UploadAccountBook>(credentials(), port);
    makeQueue = [transport](const AppFolders& at, UploadQueue::Connections connections) {
      UploadQueue::Options options;
      options.transport = transport;
      options.storeFile = at.uploads();
      options.logFile = at.uploadLog();
      options.connections = std::move(connections);
      return UploadQueue::create(std::move(options));
    };
  }

  std::shared_ptr<app::UploadModel> make(std::vector<std::filesystem::path> files = {},
                                         std::vector<ExportItem> items = {},
                                         std::shared_ptr<SecretBackend> backend = nullptr) {
    return app::UploadModel::create(
        std::move(files), std::move(items), folders,
        {loop, pool, session, settings(), backend ? backend : secrets, desktop, tester, makeQueue});
  }
};

}  // namespace tavimond::testing
