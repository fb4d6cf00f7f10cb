// export_csv: one agency's metadata CSV for the given photos, from what the files already hold, into
// an existing folder. It never replaces a file: the CSV takes the first free name exclusively.

#include <cmath>
#include <set>
#include <system_error>

#include "core/agencies/agency.hpp"
#include "core/agencies/agency_categories.hpp"
#include "core/export/agency_csv.hpp"
#include "core/export/csv_export.hpp"
#include "core/fs/temporary_file.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/mcp/mcp_server.hpp"
#include "core/photo/photo_file.hpp"

namespace tavimond {
namespace {

// One choice for the whole call: itemOf copies both lists into each exported photo. A list is
// empty when its argument was left out.
struct Categories {
  std::vector<std::string> shutterstock;
  std::vector<std::int64_t> dreamstime;
};

// The loop stops at the first item that is not a string, and the shorter result gives it away:
// ["Nature", 3] yields one name for two items, so the sizes differ and the call is refused.
std::vector<std::string> shutterstockArgument(const json::Value& arguments) {
  const auto it = arguments.find("shutterstock_categories");
  if (it == arguments.end() || it->is_null()) return {};
  std::vector<std::string> names;
  if (it->is_array()) {
    for (const json::Value& item : *it) {
      if (!item.is_string()) break;
      names.push_back(item.get<std::string>());
    }
  }
  if (!it->is_array() || names.size() != it->size()) {
    throw MCPServer::BadParams("shutterstock_categories must be an array of strings.");
  }
  return names;
}

// Only numbers that fit an id: finite and within ±2^31 (a larger one has no integer to become).
std::vector<std::int64_t> dreamstimeArgument(const json::Value& arguments) {
  const auto it = arguments.find("dreamstime_categories");
  if (it == arguments.end() || it->is_null()) return {};
  constexpr double kLimit = 2147483648.0;
  std::vector<std::int64_t> ids;
  bool ok = it->is_array();
  // A value that is not an array loops over nothing, keeps `ok` false and meets the throw below.
  for (const json::Value& item : ok ? *it : json::Value::array()) {
    if (!item.is_number()) {
      ok = false;
      break;
    }
    const double value = item.get<double>();
    // The range is tested on the double, before any cast, because casting a NaN or an out-of-range
    // double to an integer is undefined behaviour. The limit itself passes.
    if (!std::isfinite(value) || std::fabs(value) > kLimit) {
      ok = false;
      break;
    }
    // A fraction is cut toward zero, so 12.9 becomes 12 and -3.7 becomes -3. Integers are taken
    // directly.
    ids.push_back(item.is_number_float() ? static_cast<std::int64_t>(std::trunc(value))
                                         : item.get<std::int64_t>());
  }
  if (!ok) throw MCPServer::BadParams("dreamstime_categories must be an array of numbers.");
  return ids;
}

// Names must match exactly, case included. The unknown ones are gathered first so that one answer
// names them all, and the Shutterstock message also lists the valid names so that the assistant
// can correct itself. Empty lists pass.
void checkCategories(const Categories& categories) {
  const std::vector<std::string>& names = shutterstockCategories();
  std::string unknown;
  for (const std::string& name : categories.shutterstock) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      unknown += (unknown.empty() ? "" : ", ") + name;
  }
  if (!unknown.empty()) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
    throw MCPServer::Refused("Not Shutterstock categories: " + unknown + ". They are: " + all + ".");
  }
  std::set<std::int64_t> ids;
  for (const DreamstimeCategory& category : dreamstimeCategories()) ids.insert(category.id);
  std::string unknownIds;
  for (std::int64_t id : categories.dreamstime) {
    if (!ids.contains(id)) unknownIds += (unknownIds.empty() ? "" : ", ") + std::to_string(id);
  }
  if (!unknownIds.empty()) throw MCPServer::Refused("Not Dreamstime category ids: " + unknownIds + ".");
}

ExportItem itemOf(const MCPPhoto& photo, const PhotoInfo& info, const Categories& categories) {
  ExportItem item;
  item.filename = photo.url.filename().string();
  item.title = info.title;
  item.description = info.description;
  item.keywords = info.keywords;
  // The added space is for the test alone; the item keeps the description unchanged.
  item.editorial = EditorialCaption::hasPrefix(info.description + " ");
  // The prefix runs through the first colon: "City, Region - Month D, YYYY: A tram" gives "City,
  // Region - Month D, YYYY:". Without a colon the item stays editorial but gets no prefix.
  if (const std::size_t colon = info.description.find(':'); item.editorial && colon != std::string::npos) {
    item.editorialPrefix = info.description.substr(0, colon + 1);
  }
  item.shutterstockCategories = categories.shutterstock;
  item.dreamstimeCategories = categories.dreamstime;
  return item;
}

// Writes the whole text to a private temporary file, then gives it the first free name in one
// rename that never replaces an entry.
std::filesystem::path writeExclusively(const std::string& name, const std::filesystem::path& folder,
                                       const std::string& text) {
  // This name is a first guess, as another program may take it before the commit. The commit with
  // Replace::never is what decides.
  std::filesystem::path target = MCPPaths::freeName(name, folder);
  try {
    fs::TemporaryFile file = fs::TemporaryFile::beside(target);
    file.write(text);
    for (int attempt = 0;; ++attempt) {
      try {
        file.commit(target, fs::TemporaryFile::Replace::never);
        return target;
      } catch (const std::system_error&) {
        // Only a taken name is worth another try; any other error goes to the outer catch and
        // becomes Refused. The cap ends the loop at the 1001st failed commit. The text is already
        // in the temporary file, so a retry changes nothing but the target.
        if (!file.alreadyExists() || attempt >= 1000) throw;
        target = MCPPaths::freeName(name, folder);
      }
    }
  } catch (const std::system_error& error) {
    throw MCPServer::Refused("The CSV could not be written to " + MCPPaths::shown(folder.string()) + ": " +
                             error.code().message());
  }
}

}  // namespace

// Checks run from cheap to costly: the shape of the arguments, the agency, the category values,
// the photo paths, the folder, then the reading of each photo. Writing comes last, so a refusal at
// any earlier step leaves the folder untouched.
json::Value MCPServer::exportCSV(const json::Value& arguments) {
  const std::vector<std::string> paths = stringList(arguments, "paths");
  // Takes the ids of all agencies, including one without a CSV, so that it gets the explanation
  // below and not a plain "must be one of" error.
  std::vector<std::string> words;
  for (Agency::ID id : Agency::allIDs()) words.emplace_back(Agency::idText(id));
  const std::optional<std::string> agency = oneOf(arguments, "agency", words);
  if (!agency) throw BadParams("agency is required.");
  const std::string outputFolder = requiredString(arguments, "output_folder");
  const Categories categories{shutterstockArgument(arguments), dreamstimeArgument(arguments)};

  const std::optional<AgencyCSV> kind = AgencyCSV::fromId(*agency);
  if (!kind) {
    throw Refused(
        "Alamy has no CSV import: it reads the title, description and keywords from the photo files. Use "
        "write_metadata instead.");
  }
  checkCategories(categories);
  const std::vector<MCPPhoto> accepted = photos(paths);
  auto checkedFolder = MCPPaths::folder(outputFolder);
  if (auto* error = std::get_if<MCPPathError>(&checkedFolder))
    throw Refused("output_folder: " + error->message);
  const std::filesystem::path folder = std::get<std::filesystem::path>(checkedFolder);

  std::vector<ExportItem> items;
  json::Value warnings = json::Value::array();
  std::vector<std::string> problems;
  for (const MCPPhoto& photo : accepted) {
    PhotoInfo info;
    try {
      info = PhotoFile::read(photo.url);
    } catch (const std::exception&) {
      // Reading goes on after a failure so that the refusal can name several bad files at once. A
      // path that passed photos() can still fail here, since that check looks at type and
      // permission, not content.
      problems.push_back(MCPPaths::shown(photo.path) + ": could not be read as a photo.");
      continue;
    }
    items.push_back(itemOf(photo, info, categories));
    // A photo without metadata earns a warning but stays in `items`, and so still goes to the
    // export.
    if (info.title.empty() && info.description.empty() && info.keywords.empty()) {
      warnings.push_back({{"filename", items.back().filename},
                          {"message",
                           "The file has no title, description or keywords. Describe it or write "
                           "metadata first."}});
    }
  }
  if (!problems.empty()) {
    std::string text = "Nothing was exported.";
    // At most ten problems are quoted, to keep the answer short.
    for (std::size_t i = 0; i < problems.size() && i < 10; ++i) text += " " + problems[i];
    throw Refused(text);
  }

  // Supplies the row count and the warnings, while the file's text comes from CSVExport::text.
  // Both calls need the same items and kind, or the answer would not describe the file.
  const CSVExport::Result rows = CSVExport::rows(items, *kind);
  for (const ExportWarning& warning : rows.warnings) {
    warnings.push_back({{"filename", warning.filename}, {"message", warning.message}});
  }
  const std::filesystem::path written =
      writeExclusively(kind->fileName(), folder, CSVExport::text(items, *kind));
  // `path` is the name really taken, which carries a number when kind->fileName() was already in
  // use.
  return {{"path", written.string()},          {"agency", std::string(kind->id())},
          {"name", std::string(kind->name())}, {"rows", rows.rows.size()},
          {"warnings", std::move(warnings)},   {"how_to_upload", std::string(kind->howToUpload())}};
}

}  // namespace tavimond
