#pragma once

// The smallest photo each agency accepts, in megapixels, in the order a size finding names them.

#include <array>
#include <string_view>

namespace tavimond::agencies {

struct MinimumSize {
  std::string_view agency;  // the agency's display name
  double mp;
};

inline constexpr std::array<MinimumSize, 9> kMinimumMegapixels{{
    {"123RF", 6.0},
    {"Alamy", 5.7},
    {"Adobe Stock", 4.0},
    {"Shutterstock", 4.0},
    {"Vecteezy", 4.0},
    {"Depositphotos", 3.84},
    {"Dreamstime", 3.0},
    {"Getty Images", 3.0},
    {"Pond5", 2.0},
}};

}  // namespace tavimond::agencies
