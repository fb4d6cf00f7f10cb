#pragma once

// What the portfolio store is given for one photo, and what adding it did.

#include <optional>
#include <string>
#include <vector>

namespace tavimond {

struct PhotoInput {
  std::optional<std::string> recordID{};     // the batch record's UUID text; absent for an agency's list
  std::optional<std::string> path{};         // absolute file path; absent when no file is known
  std::string fileName{};                    // a path may be given: only its last component is used
  std::optional<std::string> contentHash{};  // absent when the file cannot be read
  std::string title{};
  std::vector<std::string> keywords{};

  friend bool operator==(const PhotoInput&, const PhotoInput&) = default;
};

enum class UpsertOutcome {
  added,     // a new row was inserted
  updated,   // an existing row was updated where the photo already was
  relinked,  // an existing row was updated and now points to another file path
};

}  // namespace tavimond
