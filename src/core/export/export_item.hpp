#pragma once

// One photo's data for an agency CSV file, and a warning about a row an agency would refuse or that
// had to be shortened.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavimond {

struct ExportItem {
  std::string filename;  // the photo's file name with its extension
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
  bool editorial = false;
  std::string editorialPrefix;  // the editorial line, empty when the place or the date is missing
  std::vector<std::string> shutterstockCategories;
  std::vector<std::int64_t> dreamstimeCategories;

  friend bool operator==(const ExportItem&, const ExportItem&) = default;
};

struct ExportWarning {
  std::string filename;  // the item's file name, extension included, for every agency
  std::string message;   // one English sentence
  std::size_t row = 0;   // the item's position in the export, so that warnings can be counted by row

  friend bool operator==(const ExportWarning&, const ExportWarning&) = default;
};

}  // namespace tavimond
