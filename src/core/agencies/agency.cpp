/*
 * Holds the fixed table of agency keyword rules and converts an agency's ID to and from the text
 * used in JSON. The numeric value of an ID indexes the text array, and the ID array runs parallel
 * to it, so enum, arrays and table have to change together. Reading JSON goes through the same
 * exact text search as any other caller.
 */
#include "core/agencies/agency.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace tavimond {
namespace {

constexpr std::array<Agency::ID, 5> kIDs{Agency::ID::adobe, Agency::ID::shutterstock, Agency::ID::alamy,
                                         Agency::ID::vecteezy, Agency::ID::dreamstime};
constexpr std::array<std::string_view, 5> kIDTexts{"adobe", "shutterstock", "alamy", "vecteezy",
                                                   "dreamstime"};

}  // namespace

const std::vector<Agency>& Agency::all() {
  static const std::vector<Agency> table{
      {ID::adobe, "Adobe Stock", std::nullopt, 49, 10, "carry the most search weight", false, false},
      {ID::shutterstock, "Shutterstock", 7, 50, std::nullopt, std::nullopt, false, false},
      {ID::alamy, "Alamy", 5, 50, 10, "are the suggested supertags", false, false},
      {ID::vecteezy, "Vecteezy", 5, 50, std::nullopt, std::nullopt, true, false},
      {ID::dreamstime, "Dreamstime", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
  };
  return table;
}

const Agency& Agency::named(ID id) {
  const auto& table = all();
  // Relies on the table having a row for each ID, since the search result is dereferenced
  // directly.
  return *std::find_if(table.begin(), table.end(), [id](const Agency& a) { return a.id == id; });
}

// at() throws std::out_of_range for a value cast from outside the enum.
std::string_view Agency::idText(ID id) { return kIDTexts.at(static_cast<std::size_t>(id)); }

std::optional<Agency::ID> Agency::idFromText(std::string_view text) {
  for (std::size_t i = 0; i < kIDTexts.size(); ++i) {
    if (kIDTexts[i] == text) return kIDs[i];
  }
  return std::nullopt;
}

const std::array<Agency::ID, 5>& Agency::allIDs() { return kIDs; }

void to_json(nlohmann::json& j, Agency::ID id) { j = std::string(Agency::idText(id)); }

void from_json(const nlohmann::json& j, Agency::ID& id) {
  const auto& text = j.get_ref<const std::string&>();
  std::optional<Agency::ID> found = Agency::idFromText(text);
  // A JSON value that is not a string already throws type_error in get_ref, so both failures reach
  // callers as one exception type, with id left untouched.
  if (!found) throw nlohmann::json::type_error::create(302, "unknown agency \"" + text + "\"", &j);
  id = *found;
}

}  // namespace tavimond

std::size_t std::hash<tavimond::Agency>::operator()(const tavimond::Agency& a) const noexcept {
  std::size_t seed = 0;
  // The shifts of the running seed make the order of the fields count, so equal values in min and
  // max do not cancel out.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<tavimond::Agency::ID>{}(a.id));
  mix(std::hash<std::string>{}(a.name));
  mix(std::hash<std::optional<std::int64_t>>{}(a.min));
  mix(std::hash<std::optional<std::int64_t>>{}(a.max));
  mix(std::hash<std::optional<std::int64_t>>{}(a.first));
  mix(std::hash<std::optional<std::string>>{}(a.firstLabel));
  mix(std::hash<bool>{}(a.plain));
  mix(std::hash<bool>{}(a.caption));
  return seed;
}
