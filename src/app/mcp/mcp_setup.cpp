/*
 * Connects the assistant server to the headless engine. The starter runs serve(), which first
 * secures a private descriptor for the protocol and only then builds the server, since anything
 * printed earlier would mix with the client's stream. The server calls back through the handlers:
 * a check runs directly, while describe() picks a model and runs the engine on a worker thread,
 * passing its result or its exception back to the caller.
 */
#include "app/mcp/mcp_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "app/entry/result_box.hpp"
#include "core/build_config.hpp"
#include "core/models/model_store.hpp"
#include "core/models/physical_memory.hpp"
#include "core/places/place_finder.hpp"
#include "core/settings/settings_store.hpp"
#include "engine/headless/headless.hpp"

namespace tavimond::MCPSetup {
namespace {

// 8 * 1024 * 1024 bytes, or 8 MiB.
constexpr std::int64_t kMaxLineBytes = 8'388'608;

// Multiplies in 64 bits: 4,194,304 pages of 4096 bytes give 17,179,869,184. sysconf answers -1 on
// failure, which ends as 0 here. Within this namespace the function hides
// tavimond::physicalMemory, so chooseModel() uses this one.
std::uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                   : 0;
}

// A name that is neither "small" nor "standard" is treated like no name at all: the setting
// decides.
VisionModel chooseModel(const std::optional<std::string>& modelName) {
  if (modelName == "small") return VisionModel::small();
  if (modelName == "standard") return VisionModel::standard();
  const std::string chosen = SettingsStore::standard().text("modelID").value_or("");
  return VisionModel::named(chosen).value_or(VisionModel::recommended(physicalMemory()));
}

}  // namespace

json::Value describe(const std::vector<std::filesystem::path>& photos,
                     const std::optional<std::string>& modelName, const AppFolders& folders,
                     const MCPHandlers::Progress& progress) {
  const VisionModel model = chooseModel(modelName);
  if (!ModelStore(folders.models()).isInstalled(model)) {
    return {
        {"model", model.id},
        {"results", json::Value::array()},
        {"error", "The " + model.name +
                      " model is not downloaded yet. Ask the user to open Tavimond once to download it."}};
  }
  const bool rank = SettingsStore::standard().boolean("rankKeywords").value_or(true);
  const Headless::Options options{model, std::nullopt, true, rank};

  ResultBox box;
  std::exception_ptr failure;  // a cancellation when the client has gone, handed to this thread
  std::thread worker([&] {
    try {
      box.set(Headless::describe(photos, options, folders, PlaceFinder::shared(), progress));
    } catch (...) {
      // An exception that left the thread's function would end the process. The box is filled on
      // this path too, because the waiting loop ends only once it holds a value.
      failure = std::current_exception();
      box.set(json::Value::object());
    }
  });
  while (!box.get()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Joined before `failure` is read: the worker writes it without a lock, and the join makes that
  // write visible here.
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return *box.get();
}

MCPHandlers handlers(const AppFolders& folders) {
  MCPHandlers record;
  record.checkPhoto = [](const std::filesystem::path& photo) {
    return Headless::checks(photo, std::nullopt);
  };
  // Captures the folders by value: serve() passes a temporary, which is gone by the time the
  // server calls this.
  record.describe =
      [folders](const std::vector<std::filesystem::path>& photos, const std::optional<std::string>& model,
                const MCPHandlers::Progress& progress) { return describe(photos, model, folders, progress); };
  return record;
}

int takeProtocolOutput() {
  // A client that has gone makes the next write fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Text still buffered belongs to the old output; flushed after the switch, it would land on
  // standard error.
  std::cout.flush();
  std::fflush(stdout);
  // Asks for the lowest free descriptor from 3 up, so the copy never takes the place of a standard
  // stream that happens to be closed.
  const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0) return -1;
  // From here on whatever any code prints to standard output lands on standard error.
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(protocol);
    return -1;
  }
  return protocol;
}

void serve() {
  const int protocol = takeProtocolOutput();
  if (protocol < 0) {
    std::perror("tavimond: cannot set up the assistant server's output");
    return;
  }

  const std::string version = *build::version != '\0' ? build::version : "1.0";
  MCPServer server(handlers(AppFolders(build::applicationId)), version, kMaxLineBytes);
  server.run(STDIN_FILENO, protocol);
  ::close(protocol);
}

std::function<void()> starter() {
  return [] { serve(); };
}

}  // namespace tavimond::MCPSetup
