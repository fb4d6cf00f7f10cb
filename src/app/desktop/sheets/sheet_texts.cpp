/*
 * Turns plain values into the wording and choices the sheets and settings show, with no toolkit
 * types and no state kept between calls. The agency functions form a round trip: the stored
 * comma-separated text is parsed into kinds, changed, and written back in a fixed order. The
 * remaining functions each map their arguments to a text, a number or a button set, and most
 * handle the empty or singular case separately.
 */
#include "app/desktop/sheets/sheet_texts.hpp"

#include <algorithm>
#include <cmath>

#include "core/models/byte_count.hpp"

namespace tavimond::desktop {

// The order of the tests matters. A running download wins over any choice, while a failed one,
// with id and error both set, falls through to the choice, so its entry can be downloaded again.
SetupButtons setupButtons(const std::optional<std::string>& downloadModelID,
                          const std::optional<std::string>& downloadError,
                          const std::optional<VisionModel>& chosen, bool chosenInstalled) {
  if (downloadModelID && !downloadError) return SetupButtons::stop;
  if (!chosen) return SetupButtons::close;
  return chosenInstalled ? SetupButtons::closeAndUse : SetupButtons::closeAndDownload;
}

// The stored id is returned without a catalog check, so callers must cope with an id that matches
// no entry.
std::string initialChoice(bool modelInstalled, const std::string& modelID, std::uint64_t physicalMemory) {
  return modelInstalled ? modelID : VisionModel::recommended(physicalMemory).id;
}

std::int64_t memoryGigabytes(std::uint64_t bytes) {
  // Whole gibibytes plus the rest compared with half of one: exact for every 64-bit count.
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::uint64_t whole = bytes / kGiB;
  const std::uint64_t rest = bytes % kGiB;
  // For example, 16,800,000,000 bytes are 15 whole units and a rest of 693,872,640, which is at
  // least half (536,870,912), giving 16. Adding half before dividing could overflow near the top
  // of the range.
  return static_cast<std::int64_t>(whole + (rest >= kGiB / 2 ? 1 : 0));
}

std::string memoryText(std::uint64_t bytes) {
  return "This computer has " + std::to_string(memoryGigabytes(bytes)) + " GB of memory.";
}

std::string optionTitle(const VisionModel& model, std::uint64_t physicalMemory) {
  if (VisionModel::recommended(physicalMemory).id == model.id)
    return model.name + "  (recommended for this computer)";
  return model.name;
}

std::string optionDetail(const VisionModel& model, bool installed) {
  return installed ? model.summary + " Downloaded." : model.summary;
}

std::string progressText(std::int64_t done, std::int64_t total) {
  return byteCountText(done) + " of " + byteCountText(total);
}

std::vector<AgencyCSV> agenciesFrom(std::string_view raw) {
  std::vector<AgencyCSV> kinds;
  std::size_t start = 0;
  // The bound includes raw.size(), where substr() is still valid and yields an empty piece. With
  // no comma left, find() returns npos, which min() turns into the size; start then becomes size +
  // 1 and the loop ends. For "a,b" start goes 0, 2, 4.
  while (start <= raw.size()) {
    const std::size_t comma = std::min(raw.find(',', start), raw.size());
    if (const auto kind = AgencyCSV::fromId(raw.substr(start, comma - start))) kinds.push_back(*kind);
    start = comma + 1;
  }
  return kinds;
}

std::string withAgency(std::string_view raw, AgencyCSV kind, bool on) {
  std::vector<AgencyCSV> kinds = agenciesFrom(raw);
  // Erasing first removes every repeat of the kind, so turning it off is complete and turning it
  // on twice changes nothing.
  std::erase(kinds, kind);
  if (on) kinds.push_back(kind);
  std::string text;
  // Walking all() rather than the parsed list sets the order and writes each kind once, however
  // often it was stored.
  for (const AgencyCSV each : AgencyCSV::all()) {
    if (std::find(kinds.begin(), kinds.end(), each) == kinds.end()) continue;
    if (!text.empty()) text += ',';
    text += each.id();
  }
  return text;
}

std::string exportTitle(std::size_t items) {
  return "Export CSV for " + std::to_string(items) + (items == 1 ? " photo" : " photos");
}

std::size_t warnedRows(const std::vector<ExportWarning>& warnings) {
  std::vector<std::size_t> rows;
  rows.reserve(warnings.size());
  for (const ExportWarning& warning : warnings) rows.push_back(warning.row);
  // unique() only merges neighbours, so the rows must be sorted first: 4, 1, 4 becomes 1, 4, 4 and
  // counts as 2.
  std::sort(rows.begin(), rows.end());
  return static_cast<std::size_t>(std::unique(rows.begin(), rows.end()) - rows.begin());
}

std::string warningLabel(std::size_t rows, AgencyCSV kind) {
  return std::to_string(rows) + (rows == 1 ? " row " : " rows ") + std::string(kind.name()) + " may refuse";
}

// Only file names are listed, without their folders.
std::string savedText(const std::vector<std::filesystem::path>& files) {
  std::string text = "Saved ";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += ", ";
    text += files[i].filename().string();
  }
  return text + ".";
}

std::string shutterstockChoice(const std::vector<std::string>& stored) {
  return stored.empty() ? std::string() : stored.front();
}

// A result of 0 stands for nothing stored, and ids after the first are ignored.
std::int64_t dreamstimeChoice(const std::vector<std::int64_t>& stored) {
  return stored.empty() ? 0 : stored.front();
}

// The photo count alone decides whether anything was learned; the keyword number is the count of
// entries in counts.
std::string memoryStatus(const KeywordMemory& memory) {
  if (memory.photos == 0) return "Nothing learned yet. Tavimond learns from photos you save.";
  return "Learned from " + std::to_string(memory.photos) + (memory.photos == 1 ? " photo" : " photos") +
         ", " + std::to_string(memory.counts.size()) + " keywords.";
}

std::string demandStatus(const DemandList& demand) {
  if (demand.terms.empty()) return "No buyer searches imported.";
  return std::to_string(demand.terms.size()) + " buyer searches from " + demand.source + ".";
}

std::string modelRowTitle(const VisionModel& model, const std::string& modelID) {
  return model.id == modelID ? model.name + " (in use)" : model.name;
}

// The size is used only for an installed model, so its value does not matter otherwise.
std::string modelRowDetail(bool installed, std::int64_t bytesOnDisk) {
  return installed ? "Downloaded, " + byteCountText(bytesOnDisk) : "Not downloaded";
}

}  // namespace tavimond::desktop
