#pragma once

// The four agencies that take a metadata CSV file, each with its display name, file name, header
// cells and upload instruction. A kind is stored and exchanged as its text value (`id`), in JSON too.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct Agency;

class AgencyCSV {
 public:
  enum Kind { adobe, shutterstock, vecteezy, dreamstime };

  constexpr AgencyCSV(Kind kind) : kind_(kind) {}  // NOLINT: a kind converts like the enumeration it is

  // The four kinds, in this order.
  static const std::array<AgencyCSV, 4>& all();
  // Exactly "adobe", "shutterstock", "vecteezy" or "dreamstime" (case counts); nothing otherwise.
  static std::optional<AgencyCSV> fromId(std::string_view id);

  constexpr Kind kind() const { return kind_; }
  std::string_view id() const;
  std::string_view name() const;
  // "tavimond-<id>.csv"
  std::string fileName() const;
  const std::vector<std::string>& header() const;
  std::string_view howToUpload() const;
  // The keyword rules of the agency with the same text value.
  const Agency& rules() const;

  friend constexpr bool operator==(AgencyCSV, AgencyCSV) = default;
  friend constexpr auto operator<=>(AgencyCSV, AgencyCSV) = default;

 private:
  Kind kind_;
};

}  // namespace tavimond

template <>
struct std::hash<tavimond::AgencyCSV> {
  std::size_t operator()(tavimond::AgencyCSV agency) const noexcept {
    return std::hash<int>()(static_cast<int>(agency.kind()));
  }
};

// JSON form: the kind's text value. Reading anything but one of the four texts throws
// nlohmann::json::type_error.
template <>
struct nlohmann::adl_serializer<tavimond::AgencyCSV> {
  static void to_json(nlohmann::json& j, tavimond::AgencyCSV kind);
  static tavimond::AgencyCSV from_json(const nlohmann::json& j);
};
