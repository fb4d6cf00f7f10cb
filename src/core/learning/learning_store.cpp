/*
 * Loads and saves two values, with the folder path as the only state. Every load runs through one
 * template: readValue separates a missing file from an unusable one by leaving the reason empty or
 * filling it, and load turns both into an empty value. Only loadMemory asks for the bad file to be
 * moved, so it has to run before a save to the same path. Saving encodes the value and hands the
 * text to an atomic write.
 */
#include "core/learning/learning_store.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/fs/move_aside.hpp"
#include "core/learning/learning_file_error.hpp"

#include <system_error>
#include <utility>

namespace tavimond {
namespace {

// Renames `file` to the first free name of file.unreadable, file.unreadable-2, ... without ever
// replacing an earlier copy; nothing when it cannot be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
  std::error_code ignored;
  return fs::moveAside(
      file,
      [&file](int n) {
        // += extends the file name without a separator, where / would name a child: n = 1 gives
        // memory.json.unreadable and n = 2 gives memory.json.unreadable-2.
        std::filesystem::path aside = file;
        aside += n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
        return aside;
      },
      ignored);
}

// The decoded file, or nothing with the reason when it is missing (no reason) or unusable.
template <typename Value>
std::optional<Value> readValue(const std::filesystem::path& file, std::string& reason) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read instead of
  // passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  try {
    // Only the two exception types below become a reason; anything else, such as running out of
    // memory, passes through to the caller.
    return Value::decode(fs::readFile(file));
  } catch (const LearningFileError& error) {
    reason = error.what();
  } catch (const std::system_error& error) {
    reason = error.what();
  }
  return std::nullopt;
}

template <typename Value>
Value load(const std::filesystem::path& file, bool keepAside,
           std::optional<LearningStore::Unreadable>* report) {
  // Cleared first, so a report object used for an earlier load cannot carry its old result over.
  if (report != nullptr) report->reset();
  std::string reason;
  if (std::optional<Value> value = readValue<Value>(file, reason)) return std::move(*value);
  if (!reason.empty()) {
    LearningStore::Unreadable unreadable{file, reason, std::nullopt};
    if (keepAside) unreadable.keptAs = moveAside(file);
    if (report != nullptr) *report = std::move(unreadable);
  }
  return Value();
}

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

LearningStore::LearningStore(std::filesystem::path root) : folder(std::move(root)) {}

KeywordMemory LearningStore::loadMemory(std::optional<Unreadable>* unreadable) const {
  return load<KeywordMemory>(memoryPath(), true, unreadable);
}

KeywordMemory LearningStore::readMemory(std::optional<Unreadable>* unreadable) const {
  return load<KeywordMemory>(memoryPath(), false, unreadable);
}

DemandList LearningStore::loadDemand(std::optional<Unreadable>* unreadable) const {
  return load<DemandList>(demandPath(), false, unreadable);
}

// The text is complete before the write call starts, so a failure while encoding never touches the
// stored file.
void LearningStore::save(const KeywordMemory& memory) const {
  fs::writeFileAtomically(memoryPath(), memory.encoded(), {.privateToUser = true});
}

void LearningStore::save(const DemandList& demand) const {
  fs::writeFileAtomically(demandPath(), demand.encoded(), {.privateToUser = true});
}

void LearningStore::clearMemory() const { removeQuietly(memoryPath()); }

void LearningStore::clearDemand() const { removeQuietly(demandPath()); }

}  // namespace tavimond
