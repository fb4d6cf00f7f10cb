/*
 * Holds the fixed facts about each CSV kind and turns a kind into its text value and back. The
 * enumeration value indexes the constant tables directly, while the keyword rules are chosen by a
 * switch. Reading JSON goes through the same lookup by text value as other callers use, and
 * writing it uses the matching id.
 */
#include "core/export/agency_csv.hpp"

#include "core/agencies/agency.hpp"

#include <nlohmann/json.hpp>

namespace tavimond {
namespace {

struct KindTable {
  std::string_view id;
  std::string_view name;
  std::string_view howToUpload;
};

// Indexed by AgencyCSV::Kind, so the entries must stay in the order of that enumeration. A swapped
// pair would give a kind another agency's id, and with it another file name and JSON value.
constexpr std::array<KindTable, 4> kTable{{
    {"adobe", "Adobe Stock",
     "Upload the photos first, then in the Contributor portal choose Upload CSV. Adobe suggests a category "
     "for each photo; check it before you submit."},
    {"shutterstock", "Shutterstock",
     "Upload the photos first, then on the Submit page choose CSV and pick this file."},
    {"vecteezy", "Vecteezy",
     "Upload the photos first, then use Add Data with CSV. The file names have no extension, which works for "
     "both web and FTP uploads."},
    {"dreamstime", "Dreamstime",
     "Upload the photos by FTP, then upload this file by FTP to the same folder."},
}};

}  // namespace

const std::array<AgencyCSV, 4>& AgencyCSV::all() {
  static constexpr std::array<AgencyCSV, 4> kinds{adobe, shutterstock, vecteezy, dreamstime};
  return kinds;
}

// Compares with the id of each kind in turn, so a new kind is found only once it is in all() as
// well as in the table.
std::optional<AgencyCSV> AgencyCSV::fromId(std::string_view id) {
  for (AgencyCSV kind : all()) {
    if (kind.id() == id) return kind;
  }
  return std::nullopt;
}

std::string_view AgencyCSV::id() const { return kTable[kind_].id; }
std::string_view AgencyCSV::name() const { return kTable[kind_].name; }
std::string_view AgencyCSV::howToUpload() const { return kTable[kind_].howToUpload; }
std::string AgencyCSV::fileName() const { return "tavimond-" + std::string(id()) + ".csv"; }

const Agency& AgencyCSV::rules() const {
  switch (kind_) {
    case adobe: return Agency::named(Agency::ID::adobe);
    case shutterstock: return Agency::named(Agency::ID::shutterstock);
    case vecteezy: return Agency::named(Agency::ID::vecteezy);
    case dreamstime: return Agency::named(Agency::ID::dreamstime);
  }
  // Reached only when kind_ holds a value outside the enumeration.
  return Agency::named(Agency::ID::adobe);
}

// Also in enumeration order. The number and order of cells must match the rows built in
// csv_export.cpp: 5, 7, 4 and 15 cells. A column added here alone would shift the values under the
// wrong headings.
const std::vector<std::string>& AgencyCSV::header() const {
  static const std::array<std::vector<std::string>, 4> headers{{
      {"Filename", "Title", "Keywords", "Category", "Releases"},
      {"Filename", "Description", "Keywords", "Categories", "Illustration", "Mature Content", "Editorial"},
      {"Filename", "Title", "Description", "Keywords"},
      {"Filename", "Image Name", "Description", "Category 1", "Category 2", "Category 3", "keywords", "Free",
       "W-EL", "P-EL", "SR-EL", "SR-Price", "Editorial", "MR doc Ids", "Pr Docs"},
  }};
  return headers[kind_];
}

}  // namespace tavimond

void nlohmann::adl_serializer<tavimond::AgencyCSV>::to_json(nlohmann::json& j, tavimond::AgencyCSV kind) {
  j = std::string(kind.id());
}

tavimond::AgencyCSV nlohmann::adl_serializer<tavimond::AgencyCSV>::from_json(const nlohmann::json& j) {
  // Throws the library's own type_error when the value is not a string, so both kinds of bad input
  // reach the caller as the same exception type.
  const auto& text = j.get_ref<const std::string&>();
  std::optional<tavimond::AgencyCSV> kind = tavimond::AgencyCSV::fromId(text);
  if (!kind) throw nlohmann::json::type_error::create(302, "unknown agency CSV kind \"" + text + "\"", &j);
  return *kind;
}
