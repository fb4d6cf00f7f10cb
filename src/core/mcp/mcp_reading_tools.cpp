// read_metadata and fit_keywords: they only read, without the vision model.

#include <cmath>
#include <cstdio>

#include "core/agencies/agency.hpp"
#include "core/keywords/agency_fit.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/keywords/keywords.hpp"
#include "core/mcp/mcp_server.hpp"
#include "core/photo/photo_file.hpp"
#include "core/places/place_finder.hpp"

namespace tavimond {
namespace {

// A missing limit becomes an explicit null, so "min" and "max" are present in every agency entry.
json::Value optionalCount(const std::optional<std::int64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value agencyEntry(const AgencyFit& fit) {
  json::Value changed = json::Value::array();
  for (const AgencyFit::Change& change : fit.changed)
    changed.push_back({{"from", change.from}, {"to", change.to}});
  json::Value entry = {{"agency", std::string(Agency::idText(fit.agency.id))},
                       {"name", fit.agency.name},
                       {"keywords", fit.keywords},
                       {"count", fit.keywords.size()},
                       {"min", optionalCount(fit.agency.min)},
                       {"max", optionalCount(fit.agency.max)},
                       {"cut", fit.cut},
                       {"under", fit.under},
                       {"merged", fit.merged},
                       {"dropped", fit.dropped},
                       {"changed", std::move(changed)}};
  // Both the number and its label are needed for the sentence. If either is missing the key is
  // left out, unlike "min" and "max", which turn null.
  if (fit.agency.first && fit.agency.firstLabel) {
    entry["lead_keywords"] =
        "The first " + std::to_string(*fit.agency.first) + " " + *fit.agency.firstLabel + ".";
  }
  return entry;
}

}  // namespace

// The keys set in the initializer are always there, even when empty. Date, camera and position are
// added only when known, so a missing key means unknown.
json::Value MCPServer::metadata(const PhotoInfo& info) {
  json::Value object = {
      {"title", info.title},        {"description", info.description},
      {"keywords", info.keywords},  {"width", info.pixelWidth},
      {"height", info.pixelHeight}, {"editorial", EditorialCaption::hasPrefix(info.description + " ")}};
  // A year or month of 0 counts as unknown and gives no date at all. A day of 0 only shortens it:
  // 2021, 5, 9 gives "2021-05-09", while 2021, 5, 0 gives "2021-05".
  if (info.captured && info.captured->year != 0 && info.captured->month != 0) {
    char date[32];
    if (info.captured->day != 0) {
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", info.captured->year, info.captured->month,
                    info.captured->day);
    } else {
      std::snprintf(date, sizeof date, "%04d-%02d", info.captured->year, info.captured->month);
    }
    object["date"] = date;
  }
  if (info.cameraMake && !info.cameraMake->empty()) object["camera_make"] = *info.cameraMake;
  // The dereferences below rely on hasGPS() being true only when both coordinates are set.
  if (info.hasGPS()) {
    object["gps"] = {{"latitude", *info.latitude}, {"longitude", *info.longitude}};
    if (std::optional<Place> place = PlaceFinder::shared().nearest(*info.latitude, *info.longitude, 50)) {
      // The distance keeps one decimal: 12.34 becomes 123.4, rounds to 123 and is sent as 12.3.
      object["place"] = {{"name", place->name},
                         {"region", place->region},
                         {"country", place->country},
                         {"country_code", place->countryCode},
                         {"distance_km", std::round(place->distanceKm * 10) / 10}};
    }
  }
  return object;
}

// Whatever stringList or photos throws lies outside the try below and ends the whole call. A
// failure while reading one photo only fills that photo's entry, and the loop goes on.
json::Value MCPServer::readMetadata(const json::Value& arguments) {
  const std::vector<MCPPhoto> accepted = photos(stringList(arguments, "paths"));
  json::Value results = json::Value::array();
  for (const MCPPhoto& photo : accepted) {
    json::Value entry;
    try {
      entry = metadata(PhotoFile::read(photo.url));
    } catch (const Error& error) {  // PhotoFileError among them; its sentence may name the file
      entry = {{"error", MCPPaths::shown(error.what())}};
    } catch (const std::exception&) {
      entry = {{"error", "The photo could not be read."}};
    }
    // Set after the try because each branch assigns the whole entry, which would wipe a path set
    // earlier. It is the form with links kept, while the read used the resolved location.
    entry["path"] = photo.path;
    results.push_back(std::move(entry));
  }
  return {{"results", std::move(results)}};
}

// BadParams leaves here as a JSON-RPC error and Refused as a tool result marked isError; runTool
// makes that difference.
json::Value MCPServer::fitKeywords(const json::Value& arguments) {
  const std::optional<std::vector<std::string>> keywords = keywordInput(arguments, "keywords");
  if (!keywords) throw BadParams("keywords is required.");
  // The accepted words come from the same idText that the loop below compares with, so the two
  // cannot drift apart.
  std::vector<std::string> words;
  for (Agency::ID id : Agency::allIDs()) words.emplace_back(Agency::idText(id));
  const std::optional<std::string> agency = oneOf(arguments, "agency", words);
  bool dropGeneric = true;
  // Missing and null both keep the default of true. A string or a number is refused, not
  // converted.
  if (const auto it = arguments.find("drop_generic"); it != arguments.end() && !it->is_null()) {
    if (!it->is_boolean()) throw BadParams("drop_generic must be true or false.");
    dropGeneric = it->get<bool>();
  }
  // Counted before cleaning, so duplicates count towards the limit; exactly maxKeywords still
  // passes.
  if (static_cast<std::int64_t>(keywords->size()) > maxKeywords) {
    throw Refused("That is " + std::to_string(keywords->size()) + " keywords; the most this tool takes is " +
                  std::to_string(maxKeywords) + ".");
  }
  // Cleaned once, so every agency's fit starts from the same list.
  const Keywords::Cleaned cleaned = Keywords::clean(*keywords, dropGeneric);
  json::Value entries = json::Value::array();
  for (const Agency& rules : Agency::all()) {
    // Without an agency argument nothing is skipped and each agency gets an entry.
    if (agency && Agency::idText(rules.id) != *agency) continue;
    entries.push_back(agencyEntry(rules.fit(cleaned.keywords)));
  }
  return {{"input_count", cleaned.input},
          {"cleaned", cleaned.keywords},
          {"cleaned_count", cleaned.keywords.size()},
          {"duplicates_removed", cleaned.duplicates},
          {"generic_removed", cleaned.generic},
          {"agencies", std::move(entries)}};
}

}  // namespace tavimond
