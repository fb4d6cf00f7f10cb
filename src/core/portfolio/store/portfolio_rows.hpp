#pragma once

// The rows of the portfolio database as plain values, and the three main tables read together. Equal
// when all fields are equal. Times are points of the system clock, stored as seconds since 1970.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/submission_status.hpp"

namespace tavimond {

// One `photos` row.
struct PortfolioPhoto {
  std::int64_t id = 0;
  std::optional<std::string> recordID{};
  std::optional<std::string> path{};
  std::string fileName{};
  std::optional<std::string> contentHash{};
  std::string title{};
  std::vector<std::string> keywords{};
  std::chrono::system_clock::time_point added{};

  friend bool operator==(const PortfolioPhoto&, const PortfolioPhoto&) = default;
};

// One `submissions` row: a photo at one agency.
struct Submission {
  std::int64_t photoID = 0;
  std::string agency{};
  std::string agencyAssetID{};
  SubmissionStatus status = SubmissionStatus::submitted;
  std::string reason{};
  std::string submittedOn{};
  std::string decidedOn{};

  friend bool operator==(const Submission&, const Submission&) = default;
};

// One `sales` row: a sale, or an aggregate row of a report that names no photo.
struct SaleRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> photoID{};  // absent while the sale is not matched to a photo
  std::string agency{};
  std::string agencyAssetID{};
  std::string fileName{};
  std::string title{};
  std::string date{};  // year-month-day, or empty
  std::string license{};
  std::int64_t quantity = 1;
  std::optional<std::int64_t> grossMicros{};
  std::int64_t netMicros = 0;
  std::string currency{};

  // The first 7 characters of the date (its year and month, "2024-03"), or empty when it has fewer.
  std::string month() const;
  // The row names no photo (a daily total, say): it counts in totals but is never matched.
  bool isAggregate() const { return agencyAssetID.empty() && fileName.empty() && title.empty(); }

  friend bool operator==(const SaleRow&, const SaleRow&) = default;
};

// One `imports` row: one imported report.
struct ImportRecord {
  std::int64_t id = 0;
  std::string fileName{};
  std::string agency{};
  std::chrono::system_clock::time_point imported{};
  std::string summary{};
  std::string fileHash{};  // SHA-256 of the file's bytes; empty for imports of older versions
  std::string reading{};   // what the rows were read as (PortfolioImporter::reading); may be empty

  friend bool operator==(const ImportRecord&, const ImportRecord&) = default;
};

// The imports of one file's bytes, as one: when the first was made, what the newest read, and how
// many stored sales they brought.
struct FileImports {
  std::chrono::system_clock::time_point firstImported{};
  std::string reading{};
  std::int64_t sales = 0;

  friend bool operator==(const FileImports&, const FileImports&) = default;
};

// Photos, submissions and sales read in one transaction.
struct PortfolioSnapshot {
  std::vector<PortfolioPhoto> photos{};
  std::vector<Submission> submissions{};
  std::vector<SaleRow> sales{};

  friend bool operator==(const PortfolioSnapshot&, const PortfolioSnapshot&) = default;
};

}  // namespace tavimond
