#pragma once

// The rows of the portfolio window's Photos, Top keywords, Shot list and Submissions tabs, built from
// the analyses and the tab's controls without a toolkit, with the note each tab shows when it has no
// row. Amounts are formatted with their currency; counts are plain integers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/insights/insights.hpp"

namespace tavimond::app {

struct PhotoRow {
  std::int64_t id = 0;
  std::string file;
  std::string agencies;  // "Agency (status), ..." by agency in code point order, or "Not submitted"
  std::int64_t sales = 0;
  std::string earned;  // in the active currency; empty without one
  bool operator==(const PhotoRow&) const = default;
};
inline constexpr const char* photosEmptyNote =
    "No photos yet. Use \"Add batch photos\", or import an Alamy portfolio export, which lists every image.";
// Every photo in the order of the earnings in the primary currency, whatever currency is active.
std::vector<PhotoRow> buildPhotoRows(const Insights& insights, const std::optional<std::string>& currency);

struct KeywordRow {
  std::string keyword;
  std::int64_t photos = 0;
  std::int64_t sold = 0;
  std::string total;
  std::string each;  // per photo, rounded to the micro, then to the cent
  bool operator==(const KeywordRow&) const = default;
};
inline constexpr const char* keywordsEmptyNote =
    "No keyword has enough photos with sales yet. Lower the minimum, or import more earnings.";
// The first 100 keywords by earnings per photo.
std::vector<KeywordRow> buildKeywordRows(const Insights& insights, const std::optional<std::string>& currency,
                                         std::int64_t minPhotos, bool subjectsOnly);

struct ShotRow {
  std::string term;
  std::string why;
  std::string kind;  // "Sells, few photos" or "Buyers search it"
  bool operator==(const ShotRow&) const = default;
};
inline constexpr const char* shotsEmptyNote =
    "Nothing to suggest yet. The list comes from subjects that earned money but that you have few photos of, "
    "and from buyer searches (Settings, Learning) that none of your photos covers.";
// Subjects on at most 5 photos and uncovered buyer searches, at most 30 of each, ranked together.
std::vector<ShotRow> buildShotRows(const Insights& insights, const std::optional<std::string>& currency);

struct SubmissionRows {
  struct Rate {
    std::string agency;
    std::int64_t accepted = 0;
    std::int64_t rejected = 0;
    std::int64_t waiting = 0;  // pending and submitted; removed ones count nowhere
    std::string rate;          // rounded ("67%"), or "no decisions yet"
    bool operator==(const Rate&) const = default;
  };
  bool empty = true;  // no submission: the tab shows only the note
  std::vector<Rate> rates;
  std::vector<std::string> ideas;  // at most 200
};
inline constexpr const char* submissionsEmptyNote =
    "No submissions yet. An Alamy portfolio export brings each image's status; a sale marks a photo accepted "
    "at that agency.";
inline constexpr const char* submissionsIdeasHeading = "Not yet submitted where similar photos were accepted";
inline constexpr const char* submissionsNoIdeas =
    "None. An agency needs at least three decisions and a 50% acceptance rate to be suggested.";
SubmissionRows buildSubmissionRows(const Insights& insights);

// A share as a whole percentage cut toward zero: a share that is a whole percentage in decimal (0.58)
// never reads one below it for the binary error of the product.
std::int64_t cutPercent(double share);

}  // namespace tavimond::app
