#pragma once

// Internal to the image layer: a new file as a list of parts, most of them views into the source's
// bytes and a few new pieces it owns, so that a metadata write never copies the picture in memory.
// Views must not outlive the source's bytes.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/metadata_edit.hpp"

namespace tavimond::image::detail {

class ByteParts {
 public:
  ByteParts() = default;
  // Moving keeps every owned piece where it is (a deque's elements stay put); a copy would not.
  ByteParts(ByteParts&&) = default;
  ByteParts& operator=(ByteParts&&) = default;
  ByteParts(const ByteParts&) = delete;
  ByteParts& operator=(const ByteParts&) = delete;

  // Bytes of the source, as they stand; joined to the previous part when they follow it there.
  void keep(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!parts_.empty() && parts_.back().data() + parts_.back().size() == bytes.data()) {
      parts_.back() = std::string_view(parts_.back().data(), parts_.back().size() + bytes.size());
    } else {
      parts_.push_back(bytes);
    }
  }
  // New bytes.
  void add(std::string bytes) {
    owned_.push_back(std::move(bytes));
    parts_.push_back(owned_.back());
  }
  // Hands every part to `out` in order; false as soon as it fails.
  bool sendTo(const ByteSink& out) const {
    for (std::string_view part : parts_)
      if (!out(part)) return false;
    return true;
  }

 private:
  std::deque<std::string> owned_;  // a deque: adding never moves the strings the views point into
  std::vector<std::string_view> parts_;
};

}  // namespace tavimond::image::detail
