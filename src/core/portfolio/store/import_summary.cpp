/*
 * Builds the one-line result text from the counters: each group with something to tell becomes a
 * part, and the parts are joined with semicolons and closed with a full stop.
 */
#include "core/portfolio/store/import_summary.hpp"

namespace tavimond {

std::string ImportSummary::text() const {
  std::vector<std::string> parts;
  // Duplicates count here too, so a file of five sales imported a second time reads "0 sales
  // added, 5 already imported." and not "Nothing to import."
  if (salesAdded + salesUpdated + salesDuplicate >= 1) {
    std::string part = std::to_string(salesAdded) + " sales added";
    if (salesUpdated >= 1) part += ", " + std::to_string(salesUpdated) + " updated";
    if (salesDuplicate >= 1) part += ", " + std::to_string(salesDuplicate) + " already imported";
    parts.push_back(std::move(part));
  }
  if (submissionsAdded + submissionsUpdated + submissionsUnchanged > 0) {
    parts.push_back(std::to_string(submissionsAdded) + " submissions added, " +
                    std::to_string(submissionsUpdated) + " updated");
  }
  if (photosCreated > 0)
    parts.push_back(std::to_string(photosCreated) + " photos created from the agency's list");
  if (!unmatched.empty()) parts.push_back(std::to_string(unmatched.size()) + " rows match no photo");
  if (!issues.empty()) parts.push_back(std::to_string(issues.size()) + " rows skipped");
  if (parts.empty()) return "Nothing to import.";
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text + ".";
}

}  // namespace tavimond
