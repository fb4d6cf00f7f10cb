#pragma once

// Keeps the keyword memory and the buyer-search list between runs as memory.json and demand.json in
// one folder. Saves are atomic: a reader sees the old file or the new one, never a mix. A file a save
// makes is the user's alone (0600, in folders it makes 0700); a replaced one keeps its mode.
//
// A missing or unreadable file loads as the empty value. An unreadable memory.json holds the user's
// learning of months, so loading moves it aside (memory.json.unreadable, then -2, -3, ...) before the
// empty memory can be saved over it, and tells the caller where it went.

#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavimond {

struct LearningStore {
  // A file that exists but could not be read or decoded.
  struct Unreadable {
    std::filesystem::path file;
    std::string reason;
    // Where the memory file was moved; nothing when it stayed in place (the list file always stays,
    // and a failed move leaves the memory file where it was).
    std::optional<std::filesystem::path> keptAs;
  };

  std::filesystem::path folder;

  explicit LearningStore(std::filesystem::path root);

  std::filesystem::path memoryPath() const { return folder / "memory.json"; }
  std::filesystem::path demandPath() const { return folder / "demand.json"; }

  // The stored value, or the empty one when the file is missing or unreadable; `unreadable`, when
  // given, is set when the file was there but could not be used and cleared otherwise.
  KeywordMemory loadMemory(std::optional<Unreadable>* unreadable = nullptr) const;
  // As loadMemory(), for a reader that never saves (the headless mode): an unreadable memory file
  // stays where it is, untouched.
  KeywordMemory readMemory(std::optional<Unreadable>* unreadable = nullptr) const;
  DemandList loadDemand(std::optional<Unreadable>* unreadable = nullptr) const;

  // Create the folder when needed and replace the file atomically. Throw std::system_error (folder or
  // file) or json::WriteError (a text that is not UTF-8); the previous file then stays as it was.
  void save(const KeywordMemory& memory) const;
  void save(const DemandList& demand) const;

  // Delete the file; a missing file and every other error are ignored.
  void clearMemory() const;
  void clearDemand() const;
};

}  // namespace tavimond
