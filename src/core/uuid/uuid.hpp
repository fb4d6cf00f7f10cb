#pragma once

// A 128-bit universally unique identifier, written as 36 characters of upper-case hex with hyphens.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond {

class Uuid {
 public:
  // A random (version 4) identifier.
  static Uuid random();
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in either letter case; nothing for any other form.
  static std::optional<Uuid> parse(std::string_view text);

  std::string string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tavimond

template <>
struct std::hash<tavimond::Uuid> {
  std::size_t operator()(const tavimond::Uuid& uuid) const noexcept {
    std::size_t h = 0;
    for (std::uint8_t b : uuid.bytes()) h = h * 131 + b;
    return h;
  }
};
