// The six tool descriptors that tools/list returns. Every text is what the assistant reads to choose
// a tool and fill its arguments.

#include "core/agencies/agency.hpp"
#include "core/export/agency_csv.hpp"
#include "core/mcp/mcp_server.hpp"

namespace tavimond {
namespace {

// Shared by the tools that take a list of photos, so they state one limit. maxItems and the
// closing sentence both read MCPServer::maxPaths, the number that photos() enforces. A braced list
// whose elements are all pairs starting with a string becomes an object: {{"type", "string"}} is
// {"type": "string"}, whereas one pair of braces fewer would give the array ["type", "string"].
json::Value pathsSchema() {
  return {
      {"type", "array"},
      {"items", {{"type", "string"}}},
      {"minItems", 1},
      {"maxItems", MCPServer::maxPaths},
      {"description",
       "Absolute paths of photo files (jpg, jpeg, tif, tiff, png, heic, heif), or paths starting with ~/. At "
       "most " +
           std::to_string(MCPServer::maxPaths) + "."}};
}

// Offers the same two shapes that keywordInput accepts. JSON Schema's oneOf wants exactly one
// branch to match, which holds here because no value is both an array and a string.
json::Value keywordListSchema(const char* description) {
  json::Value oneOf = json::Value::array();
  oneOf.push_back({{"type", "array"}, {"items", {{"type", "string"}}}});
  oneOf.push_back({{"type", "string"}});
  return {{"description", description}, {"oneOf", std::move(oneOf)}};
}

json::Value textSchema(const char* description) { return {{"type", "string"}, {"description", description}}; }

// Gives each tool the same shape, with an object schema for its input. Each name in `required` has
// to be a key of `properties` too, and nothing here checks that, so a renamed argument must change
// in both places and in the method that reads it.
json::Value descriptor(const char* name, const char* title, const std::string& description,
                       json::Value properties, std::vector<std::string> required, json::Value annotations) {
  return {
      {"name", name},
      {"title", title},
      {"description", description},
      {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}},
      {"annotations", std::move(annotations)}};
}

// The annotations of the four tools that leave files as they are. They are hints to the client and
// restrict nothing by themselves, so a tool that starts to write files needs its own set, as
// write_metadata and export_csv have.
json::Value readOnly() { return {{"readOnlyHint", true}, {"openWorldHint", false}}; }

json::Value build() {
  json::Value agencies = json::Value::array();
  for (Agency::ID id : Agency::allIDs()) agencies.push_back(std::string(Agency::idText(id)));
  // A narrower list than exportCSV takes: that method reads the agency against Agency::allIDs()
  // and answers an id without a CSV kind with the reason. The enum steers the assistant away from
  // such an id beforehand.
  json::Value csvAgencies = json::Value::array();
  for (AgencyCSV kind : AgencyCSV::all()) csvAgencies.push_back(std::string(kind.id()));

  json::Value list = json::Value::array();
  list.push_back(descriptor("check_photos", "Check photos before submitting",
                            "Runs Tavimond's submission check on each photo on this computer, with no model: "
                            "focus, blown highlights and "
                            "crushed shadows, faces that need a release, visible text, color profile, size "
                            "against each agency's minimum, "
                            "and copy space. Returns findings in plain language.",
                            {{"paths", pathsSchema()}}, {"paths"}, readOnly()));
  // The enum follows Agency::allIDs(), but "all five" is typed into two of the texts here, so a
  // change in the number of agencies means editing those by hand.
  list.push_back(descriptor(
      "fit_keywords", "Fit keywords to an agency",
      "Cleans a keyword list (lowercase, duplicates removed, generic words dropped) and fits it to each "
      "agency's "
      "rules: cut past the maximum, how many are missing, plain characters for Vecteezy. Without agency it "
      "returns "
      "all five.",
      {{"keywords",
        keywordListSchema("Keywords: an array of strings, or one string with commas between them.")},
       {"agency",
        {{"type", "string"},
         {"enum", agencies},
         {"description", "Only this agency. Leave out for all five."}}},
       {"drop_generic",
        {{"type", "boolean"},
         {"description",
          "Drop generic words buyers rarely search (travel, nature, summer...). Default true."}}}},
      {"keywords"}, readOnly()));
  list.push_back(descriptor(
      "read_metadata", "Read photo metadata",
      "Reads the title, description, keywords, capture date, size and GPS position already inside each photo "
      "file, "
      "and names the nearest town for the GPS position from a list bundled with Tavimond (no network).",
      {{"paths", pathsSchema()}}, {"paths"}, readOnly()));
  // The two model words have to match the list that describePhotos gives to oneOf. That reader
  // lowercases its input, so "Small" still passes there, and an absent model reaches the handler
  // as no value.
  list.push_back(descriptor("describe_photos", "Describe photos with the on-device model",
                            "Writes a title, description and keywords for each photo with Tavimond's vision "
                            "model, which runs on this "
                            "computer (nothing is uploaded). Slow: several seconds per photo, and the first "
                            "call loads the model. Needs "
                            "the model downloaded in the Tavimond app. Does not change any file; use "
                            "write_metadata to save a result. The "
                            "text can be wrong, so the user should read it.",
                            {{"paths", pathsSchema()},
                             {"model",
                              {{"type", "string"},
                               {"enum", {"standard", "small"}},
                               {"description",
                                "standard (4B, 16 GB computers) or small (2B, 8 GB computers). Default: the "
                                "one chosen in the app."}}}},
                            {"paths"}, readOnly()));
  // Marked destructive because the original is changed in place when copy_to_folder is left out,
  // and not idempotent because repeating a call with that folder saves a further copy under a new
  // name. `confirm` is in `required` so that the assistant has to state it each time.
  list.push_back(descriptor(
      "write_metadata", "Write metadata into a photo",
      "CHANGES A FILE. Writes a title, description and keywords into the XMP and IPTC of one photo (JPEG, "
      "TIFF, PNG "
      "or HEIC). Without copy_to_folder it replaces the original file's metadata in place; with it, the "
      "original is "
      "untouched and a copy is saved in that existing folder under a name that is not already taken. Fields "
      "left out "
      "or empty stay as they are. Requires \"confirm\": true: ask the user first.",
      {{"path", textSchema("Absolute path of one photo.")},
       {"title", textSchema("Up to 70 characters.")},
       {"description",
        textSchema(
            "Up to 200 characters. For an editorial photo start it with \"City, Region - Month D, YYYY:\".")},
       {"keywords",
        keywordListSchema("An array of strings, or one string with commas between them. Replaces the "
                          "keywords in the file.")},
       {"copy_to_folder",
        textSchema("Absolute path of an existing folder (not the photo's own) to save a copy in "
                   "instead of changing the original.")},
       {"confirm",
        {{"type", "boolean"},
         {"description", "Must be true. Set it only after the user has approved this change."}}}},
      {"path", "confirm"},
      {{"readOnlyHint", false},
       {"destructiveHint", true},
       {"idempotentHint", false},
       {"openWorldHint", false}}));
  // Not destructive, since writeExclusively takes a free name and replaces nothing. A repeated
  // call adds another file; the -2 in the text is the first number freeName tries. The category
  // lists stay out of `required` because their readers turn a missing key into an empty list.
  list.push_back(descriptor("export_csv", "Export an agency CSV",
                            "Writes the bulk-upload CSV for one agency from the metadata inside the given "
                            "photo files, into an existing "
                            "folder. Never replaces a file: if tavimond-<agency>.csv is there, it writes "
                            "tavimond-<agency>-2.csv. Returns "
                            "the path and the rows an agency would refuse (too few keywords, no category, "
                            "editorial without place and "
                            "date).",
                            {{"paths", pathsSchema()},
                             {"agency",
                              {{"type", "string"},
                               {"enum", csvAgencies},
                               {"description", "Alamy has no CSV import; it reads the files."}}},
                             {"output_folder", textSchema("Absolute path of an existing folder.")},
                             {"shutterstock_categories",
                              {{"type", "array"},
                               {"items", {{"type", "string"}}},
                               {"maxItems", 2},
                               {"description", "Shutterstock category names for every photo, if any."}}},
                             {"dreamstime_categories",
                              {{"type", "array"},
                               {"items", {{"type", "integer"}}},
                               {"maxItems", 3},
                               {"description", "Dreamstime category ids for every photo, if any."}}}},
                            {"paths", "agency", "output_folder"},
                            {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}}));
  return list;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. C++
// initialises a function-level static once even when several threads arrive together; if build()
// throws, the next call tries again.
const json::Value& MCPServer::tools() {
  static const json::Value list = build();
  return list;
}

}  // namespace tavimond
