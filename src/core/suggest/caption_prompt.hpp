#pragma once

// The instruction text given to the vision model with one photo: the three-line answer it must give,
// the rules for it, and fact lines for what the program already knows about the photo.

#include "core/places/place.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavimond::CaptionPrompt {

struct Hints {
  std::optional<Place> place;
  std::optional<std::int64_t> month;  // 1 = January
  std::optional<std::int64_t> year;
  bool editorial = false;

  bool operator==(const Hints&) const = default;
};

std::string text(const Hints& hints);

}  // namespace tavimond::CaptionPrompt
