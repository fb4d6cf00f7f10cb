/*
 * Decides from the first argument how the process runs and what exit code it ends with. A headless
 * run takes its options out of the argument list first, so that what is left is the photos, then
 * settles the model and either checks or describes them. Describing happens on a worker thread
 * that leaves its result in a ResultBox, which is read after the join. Results go to standard
 * output and progress to standard error, so a caller can parse the one without the other.
 */
#include "app/entry/main_entry.hpp"

#include "app/entry/result_box.hpp"
#include "core/app_support/app_folders.hpp"
#include "core/build_config.hpp"
#include "core/models/model_store.hpp"
#include "core/models/physical_memory.hpp"
#include "core/settings/settings_store.hpp"
#include "engine/headless/headless.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

namespace tavimond {

void MCPEntry::run(const std::function<void()>& starter) {
  if (starter) {
    starter();
  } else {
    std::fputs("MCP server not built into this copy.\n", stderr);
  }
}

namespace {

// These match EX_USAGE, EX_UNAVAILABLE and EX_SOFTWARE of sysexits.h: a script can tell a call
// without photos from a model that is not installed and from a run that failed.
constexpr int kUsage = 64;
constexpr int kUnavailable = 69;
constexpr int kSoftware = 70;

void printDocument(const json::Value& value) {
  const std::string text = Headless::json(value) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Straight to the file descriptor, unbuffered.
void writeProgress(std::int64_t index, std::int64_t count) {
  // The index counts from 0: index 0 of 3 gives "describing 1 of 3".
  const std::string line = "describing " + std::to_string(index + 1) + " of " + std::to_string(count) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Removes the first occurrence of `option`; true when there was one.
bool takeFlag(std::vector<std::string>& list, const std::string& option) {
  auto it = std::find(list.begin(), list.end(), option);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Absolute and lexically normal, so that one photo has one path whichever way it was named ("." and
// ".." are resolved in the text, symbolic links are not followed).
std::filesystem::path photoPath(const std::string& argument) {
  // With /data as the current folder, "b.jpg" and "x/../b.jpg" both become /data/b.jpg.
  std::filesystem::path p(argument);
  return (p.is_absolute() ? p : std::filesystem::current_path() / p).lexically_normal();
}

}  // namespace

int Main::printError(const std::string& message, int code) {
  printDocument({{"error", message}, {"results", json::Value::array()}});
  return code;
}

int Main::runHeadless(const std::vector<std::string>& arguments) {
  const std::string mode = arguments.empty() ? std::string() : arguments.front();
  // Without arguments the offset is 0, as stepping past begin() of an empty vector is undefined;
  // `rest` is then empty and the run ends with the usage error.
  std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());

  const SettingsStore settings = SettingsStore::standard();
  VisionModel model = VisionModel::named(settings.text("modelID").value_or(""))
                          .value_or(VisionModel::recommended(physicalMemory()));
  bool rank = settings.boolean("rankKeywords").value_or(true);
  bool check = true;

  // The test of it + 1 makes sure there is a value to read. Any value but "small" picks the
  // standard model, and both elements are erased so that neither is taken for a photo.
  if (auto it = std::find(rest.begin(), rest.end(), "--model"); it != rest.end() && it + 1 != rest.end()) {
    model = *(it + 1) == "small" ? VisionModel::small() : VisionModel::standard();
    rest.erase(it, it + 2);
  }
  if (takeFlag(rest, "--no-check")) check = false;
  if (takeFlag(rest, "--no-rank")) rank = false;

  std::vector<std::filesystem::path> photos;
  // Has to come after the options are taken out: whatever is still in the list counts as a photo.
  for (const auto& argument : rest) photos.push_back(photoPath(argument));
  if (photos.empty()) return printError("No photos were given.", kUsage);

  // Checks need no model, so this mode returns before the test for an installed one.
  if (mode == "--check") {
    json::Value results = json::Value::array();
    for (const auto& photo : photos) {
      json::Value entry = Headless::checks(photo, std::nullopt);
      entry["path"] = photo.string();
      results.push_back(std::move(entry));
    }
    printDocument({{"results", std::move(results)}});
    return 0;
  }

  // Only the model store is asked: the headless run needs none of the desktop program's state.
  const AppFolders folders(build::applicationId);
  if (!ModelStore(folders.models()).isInstalled(model)) {
    return printError(
        "The " + model.name + " model is not downloaded yet. Open Tavimond once to download it.",
        kUnavailable);
  }

  const Headless::Options options{model, std::nullopt, check, rank};
  ResultBox box;
  // The worker borrows the locals by reference; the join below keeps them alive for as long as it
  // runs.
  std::thread worker(
      [&] { box.set(Headless::describe(photos, options, folders, PlaceFinder::shared(), writeProgress)); });
  worker.join();

  const json::Value result = box.get().value_or(json::Value::object());
  printDocument(result);
  // The document is printed either way; an "error" in it only changes the exit code.
  return result.contains("error") ? kSoftware : 0;
}

int Main::main(int argc, char** argv, const Wiring& wiring) {
  // Skips the program path, and copes with an argc of 0, where there is none to skip.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty()) {
    if (arguments.front() == "--mcp") {
      MCPEntry::run(wiring.mcpStarter);
      return 0;
    }
    if (arguments.front() == "--describe" || arguments.front() == "--check") return runHeadless(arguments);
  }
  if (wiring.desktop) return wiring.desktop(argc, argv);
  std::fputs("The desktop application is not part of this build. Use --describe or --check.\n", stderr);
  return 1;
}

}  // namespace tavimond
