/*
 * Describes and checks photos one by one and gathers the outcome as JSON values. describe loads
 * the model once, then for each photo reads the metadata, derives the prompt hints, asks the
 * captioner, ranks the keywords if wanted and, with the check option, adds the result of checks.
 * Failures of a single photo are caught inside the loop and written into its entry, so the photos
 * after it are still handled. json turns a finished value into text and is where ill-formed text
 * is repaired.
 */
#include "engine/headless/headless.hpp"

#include "core/base/log.hpp"

#include <new>
#include <stdexcept>
#include <system_error>

#include "core/base/error.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/image/properties.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/learning/keyword_ranker.hpp"
#include "core/learning/learning_store.hpp"
#include "core/models/model_store.hpp"
#include "core/photo/photo_file.hpp"
#include "core/places/place_finder.hpp"
#include "core/text/text.hpp"
#include "engine/captioner/captioner.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"

namespace tavimond::Headless {
namespace {

constexpr const char* kCheckFailed = "The photo could not be checked.";

// The sentence of a failure: the program's own errors carry one for the user; the words of the
// standard or a JSON library are not shown ("stod", "std::bad_alloc" or a parser's byte offset mean
// nothing to a photographer), nor is a system error's bare errno text.
std::string sentence(const std::exception& failure, const char* fallback) {
  // Tested before the standard classes, so that the program's own text is returned whatever Error
  // derives from.
  if (dynamic_cast<const Error*>(&failure) != nullptr) return failure.what();
  // A system_error is itself a runtime_error and would pass the last test, so it needs its own
  // line. What remains is any other runtime_error, whose words are shown; an exception outside
  // that family gets the fallback.
  const bool foreign = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
                       dynamic_cast<const std::logic_error*>(&failure) != nullptr ||
                       dynamic_cast<const std::system_error*>(&failure) != nullptr ||
                       dynamic_cast<const nlohmann::json::exception*>(&failure) != nullptr ||
                       dynamic_cast<const std::runtime_error*>(&failure) == nullptr;
  return foreign ? fallback : failure.what();
}

// A copy of the value in which every text is well-formed UTF-8: an ill-formed sequence (a file name
// from a system with another encoding) becomes U+FFFD, so that one name never costs the whole document.
json::Value wellFormed(const json::Value& value) {
  if (value.is_string()) return text::wellFormedUtf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(wellFormed(item));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    // Keys are repaired too. Two keys that differ only in ill-formed bytes can become the same
    // one, and the later then replaces the earlier.
    for (const auto& [key, item] : value.items()) out[text::wellFormedUtf8(key)] = wellFormed(item);
    return out;
  }
  return value;
}

// A date part of zero or less counts as missing: month 0 gives none, month 7 gives 7.
std::optional<std::int64_t> part(int value) {
  if (value <= 0) return std::nullopt;
  return value;
}

json::Value describedEntry(const Captioner::Result& result, const CaptionPrompt::Hints& hints,
                           const PhotoInfo& info, const std::vector<std::string>& keywords) {
  json::Value entry = json::Value::object();
  const Suggestion& s = result.suggestion;
  entry["title"] = s.title;
  entry["description"] = s.description;
  entry["keywords"] = keywords;
  json::Value removed = json::Value::array();
  for (const auto& r : s.removed) removed.push_back(r.toJson());
  entry["removed"] = std::move(removed);
  entry["showsPeople"] = s.showsPeople;
  entry["seconds"] = result.seconds;
  if (hints.place) {
    const Place& place = *hints.place;
    entry["place"] = {{"name", place.name}, {"region", place.editorialRegion()}, {"country", place.country}};
    // The prefix needs both month and year, while the day may be missing. The day comes straight
    // from the capture date and goes through part like the other two.
    if (hints.month && hints.year) {
      std::optional<std::int64_t> day;
      if (info.captured) day = part(info.captured->day);
      entry["editorialPrefix"] =
          EditorialCaption::prefix(place.name, place.editorialRegion(), day, *hints.month, *hints.year);
    }
  }
  return entry;
}

}  // namespace

CaptionPrompt::Hints hints(const PhotoInfo& info, const PlaceFinder& places) {
  CaptionPrompt::Hints h;
  if (info.latitude && info.longitude) h.place = places.nearest(*info.latitude, *info.longitude, 50);
  // The description is the fallback: its readings are tried in order until one resolves, and the
  // loop ends at once if the GPS position already gave a place.
  for (const auto& reading : EditorialCaption::placeReadings(info.description)) {
    if (h.place) break;
    h.place = places.resolve(reading.city, reading.region);
  }
  if (info.captured) {
    h.month = part(info.captured->month);
    h.year = part(info.captured->year);
  }
  return h;
}

json::Value checks(const std::filesystem::path& photo, const std::optional<PhotoInfo>& given) {
  const json::Value failed = {{"error", kCheckFailed}};
  PhotoInfo info;
  // The document says that the photo could not be checked; why goes to the log, for diagnosis.
  const auto logged = [&photo](const std::exception& error) {
    log::info("checks", photo.filename().string() + ": " + error.what());
  };
  try {
    // Metadata the caller already has is used as it is, which saves describe a second read of the
    // file.
    info = given ? *given : PhotoFile::read(photo);
  } catch (const std::exception& error) {
    logged(error);
    return failed;
  }
  CheckReport report;
  try {
    // Error is caught before std::exception, from which it derives, or the size message below
    // would be lost in the general answer.
    report = PhotoChecks::run(photo);
  } catch (const Error& error) {
    logged(error);
    // A picture too large to decode says which limit it passed.
    if (error.errorKind() == ErrorKind::tooLarge)
      return {{"error", std::string(kCheckFailed) + " " + error.what()}};
    return failed;
  } catch (const std::exception& error) {
    logged(error);
    return failed;
  }
  json::Value findings = json::Value::array();
  for (const auto& f : report.findings(info.pixelWidth, info.pixelHeight)) {
    findings.push_back({{"kind", std::string(f.id())}, {"message", f.message}});
  }
  json::Value result = {{"findings", std::move(findings)},
                        {"sharpness", report.sharpness},
                        {"faces", report.faces},
                        {"text", report.text}};
  if (report.copySpace) result["copySpace"] = *report.copySpace;
  return result;
}

json::Value describe(const std::vector<std::filesystem::path>& photos, const Options& options,
                     const AppFolders& folders, const PlaceFinder& places, const Progress& progress,
                     std::shared_ptr<VisionRuntime> runtime) {
  if (!runtime) runtime = vlmVisionRuntime();
  auto captioner = Captioner::create(ModelStore(folders.models()), runtime);
  const LearningStore learning(folders.support());
  // Read only: the headless mode never writes the user's learning, not even to move a damaged file aside.
  const KeywordMemory memory = learning.readMemory();
  const DemandList demand = learning.loadDemand();

  try {
    if (options.modelDirectory) {
      captioner->load(*options.modelDirectory, options.model);
    } else {
      captioner->load(options.model);
    }
  } catch (const std::exception& e) {
    // results stays an array here, so a reader can loop over it without first looking for the
    // error.
    return {{"model", options.model.id},
            {"error", "The model could not be loaded: " + sentence(e, "the model files could not be read.")},
            {"results", json::Value::array()}};
  }

  json::Value results = json::Value::array();
  const auto count = static_cast<std::int64_t>(photos.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::filesystem::path& photo = photos[static_cast<std::size_t>(i)];
    // Progress is told before the work: three photos give (0, 3), (1, 3) and (2, 3), and no call
    // reports the end.
    if (progress) progress(i, count);
    json::Value entry = {{"path", photo.string()}};
    try {
      const PhotoInfo info = PhotoFile::read(photo);
      // The size in the metadata is tested before the captioner is given the photo, so an
      // oversized picture ends up in the handlers below.
      image::requireDecodableSize(info.pixelWidth, info.pixelHeight);
      const CaptionPrompt::Hints h = hints(info, places);
      const Captioner::Result result = captioner->caption(photo, options.model, h, 1024);
      const std::vector<std::string> keywords =
          options.rank ? KeywordRanker::rank(result.suggestion.keywords, memory, demand)
                       : result.suggestion.keywords;
      // Merged in one step once the caption is there, so a failure before this leaves no
      // half-filled description in the entry.
      entry.update(describedEntry(result, h, info, keywords));
      // checks reports its own failures inside its value, so a failed check does not cost the
      // description.
      if (options.check) entry["checks"] = checks(photo, info);
    } catch (const Captioner::Failure& failure) {
      entry["error"] = failure.what();
      if (failure.kind() == Captioner::Failure::Kind::noAnswer) {
        // A noAnswer failure also brings the model's text along, cut to its first 1000 characters.
        entry["modelAnswer"] = text::prefixCharacters(failure.text(), 1000);
      }
    } catch (const std::exception& e) {
      entry["error"] = sentence(e, "The photo could not be described.");
    }
    results.push_back(std::move(entry));
  }

  captioner->unload();
  return {{"model", options.model.id}, {"results", std::move(results)}};
}

std::string json(const json::Value& value) {
  try {
    return json::write(wellFormed(value), {.pretty = true, .escapeSlash = true});
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace tavimond::Headless
