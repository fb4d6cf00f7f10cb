#pragma once

// The polished answer of the vision model, with every keyword that was taken out and why.

#include "core/json/json_writer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct Suggestion {
  enum class Reason { duplicate, generic, cameraBrand, padding, plural, unsupported };

  struct Removed {
    std::string keyword;  // normalized
    Reason reason = Reason::duplicate;

    bool operator==(const Removed& other) const;
    json::Value toJson() const;
    // Throws nlohmann::json::exception when a key is missing, a value has the wrong kind or the reason
    // is not one of the six.
    static Removed fromJson(const json::Value& value);
  };

  std::string title;
  std::string description;
  std::vector<std::string> keywords;  // kept, normalized, in the order of the answer
  std::vector<Removed> removed;       // in the order they were taken out
  bool showsPeople = false;

  // Texts compare by canonical equivalence.
  bool operator==(const Suggestion& other) const;
  json::Value toJson() const;
  // All five keys are required; throws nlohmann::json::exception otherwise.
  static Suggestion fromJson(const json::Value& value);

  // What the user is shown for a reason.
  static std::string_view label(Reason reason);
  // The stored text of a reason ("cameraBrand"), and back; reasonFromText throws
  // nlohmann::json::type_error for any other text.
  static std::string_view reasonText(Reason reason);
  static Reason reasonFromText(std::string_view text);
};

}  // namespace tavimond
