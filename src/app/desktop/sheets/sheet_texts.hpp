#pragma once

// The rules and texts of the model setup sheet, the export sheet and the settings window, without the
// toolkit: what each shows for a given state, and how the export choices are read and stored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/agency_csv.hpp"
#include "core/export/export_item.hpp"
#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"
#include "core/models/vision_model.hpp"

namespace tavimond::desktop {

// --- Model setup ---------------------------------------------------------------------------------------

// The buttons on the right of the model setup sheet.
enum class SetupButtons {
  stop,              // "Stop Download" alone (a download runs)
  close,             // "Close" alone (the choice names no catalog entry)
  closeAndUse,       // "Close", then "Use This Model"
  closeAndDownload,  // "Close", then "Download <size>"
};

// While a download runs (an id and no error): stop; else by whether the chosen entry is installed.
SetupButtons setupButtons(const std::optional<std::string>& downloadModelID,
                          const std::optional<std::string>& downloadError,
                          const std::optional<VisionModel>& chosen, bool chosenInstalled);

// The selection when the sheet is shown: the chosen model when it is installed, else the one
// recommended for this computer.
std::string initialChoice(bool modelInstalled, const std::string& modelID, std::uint64_t physicalMemory);

// Bytes in gigabytes of 2^30 bytes, rounded to the nearest whole number, halves away from zero.
std::int64_t memoryGigabytes(std::uint64_t bytes);
// "This computer has 16 GB of memory."
std::string memoryText(std::uint64_t bytes);

// "<name>", with "  (recommended for this computer)" for the recommended entry.
std::string optionTitle(const VisionModel& model, std::uint64_t physicalMemory);
// "<summary>", with " Downloaded." when installed.
std::string optionDetail(const VisionModel& model, bool installed);
// "<done> of <total>" as file sizes.
std::string progressText(std::int64_t done, std::int64_t total);

// --- Export ----------------------------------------------------------------------------------------------

// The kinds named in the stored text, split at commas, empty and unknown pieces skipped, nothing trimmed;
// stored order, repeats kept.
std::vector<AgencyCSV> agenciesFrom(std::string_view raw);
// The stored text after turning `kind` on or off: the canonical order, no repeats, no unknown names.
std::string withAgency(std::string_view raw, AgencyCSV kind, bool on);

// "Export CSV for 12 photos"
std::string exportTitle(std::size_t items);
// How many rows (photos) the warnings are about: a photo with several warnings counts once.
std::size_t warnedRows(const std::vector<ExportWarning>& warnings);
// "3 rows Shutterstock may refuse", counting rows, not warnings.
std::string warningLabel(std::size_t rows, AgencyCSV kind);
// The warnings listed under the label.
inline constexpr std::size_t kListedWarnings = 30;
// "Saved a.csv, b.csv."
std::string savedText(const std::vector<std::filesystem::path>& files);

// The pickers' selection: the first stored name, or empty; the first stored id, or 0.
std::string shutterstockChoice(const std::vector<std::string>& stored);
std::int64_t dreamstimeChoice(const std::vector<std::int64_t>& stored);

// --- Settings --------------------------------------------------------------------------------------------

std::string memoryStatus(const KeywordMemory& memory);
std::string demandStatus(const DemandList& demand);
// "<name>", with " (in use)" when the id is exactly the stored one.
std::string modelRowTitle(const VisionModel& model, const std::string& modelID);
// "Downloaded, 2.9 GB" or "Not downloaded".
std::string modelRowDetail(bool installed, std::int64_t bytesOnDisk);

}  // namespace tavimond::desktop
