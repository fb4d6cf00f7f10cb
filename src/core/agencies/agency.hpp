#pragma once

// The keyword rules of the stock agencies: how many keywords each takes, which leading keywords weigh
// most, and whether it accepts only plain letters and digits. fit() is declared here and defined with
// AgencyFit (include agency_fit.hpp to call it).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct AgencyFit;

struct Agency {
  // Stored and exchanged as its text value ("adobe", ...), see idText().
  enum class ID { adobe, shutterstock, alamy, vecteezy, dreamstime };

  ID id = ID::adobe;
  std::string name;
  std::optional<std::int64_t> min;        // fewest keywords accepted
  std::optional<std::int64_t> max;        // most keywords taken
  std::optional<std::int64_t> first;      // how many leading keywords carry special weight
  std::optional<std::string> firstLabel;  // completes "The first <first> <firstLabel>."
  bool plain = false;                     // only lower-case ASCII letters, digits and single spaces
  bool caption = false;                   // compared and hashed only

  bool operator==(const Agency&) const = default;

  // The five agencies, in the order of ID.
  static const std::vector<Agency>& all();
  static const Agency& named(ID id);

  // The keywords this agency will take from an already cleaned list; see AgencyFit.
  AgencyFit fit(const std::vector<std::string>& keywords) const;

  static std::string_view idText(ID id);
  // Exact match, case counts: "Adobe" names no agency.
  static std::optional<ID> idFromText(std::string_view text);
  static const std::array<ID, 5>& allIDs();
};

// JSON form of Agency::ID: its text value. Reading an unknown text throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, Agency::ID id);
void from_json(const nlohmann::json& j, Agency::ID& id);

}  // namespace tavimond

template <>
struct std::hash<tavimond::Agency> {
  std::size_t operator()(const tavimond::Agency& agency) const noexcept;
};
