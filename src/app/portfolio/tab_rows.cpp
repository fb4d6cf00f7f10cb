/*
 * Flattens the analyses into display rows, putting statuses, amounts and shares into words. Each
 * builder makes its own query and keeps the order the analyses return; only the agencies within a
 * photo row are sorted here. The builders share no state, and the submission ideas rely on
 * cutPercent for their percentages.
 */
#include "app/portfolio/tab_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/portfolio/reports/money.hpp"
#include "core/portfolio/submission_status.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {

std::vector<PhotoRow> buildPhotoRows(const Insights& insights, const std::optional<std::string>& currency) {
  std::vector<PhotoRow> rows;
  for (const auto& photo : insights.earningsByPhoto()) {
    PhotoRow row{photo.id, photo.fileName, {}, photo.units, {}};
    // Copied into a vector so that the pairs can be sorted by name, whatever order the source
    // container has.
    std::vector<std::pair<std::string, SubmissionStatus>> agencies(photo.agencies.begin(),
                                                                   photo.agencies.end());
    std::sort(agencies.begin(), agencies.end(),
              [](const auto& a, const auto& b) { return text::codePointLess(a.first, b.first); });
    for (const auto& [agency, status] : agencies) {
      if (!row.agencies.empty()) row.agencies += ", ";
      row.agencies += agency + " (" + std::string(submissionStatusText(status)) + ")";
    }
    if (row.agencies.empty()) row.agencies = "Not submitted";
    if (currency) {
      // A photo with no entry in this currency shows a formatted zero, while no active currency
      // leaves the field blank.
      const auto found = photo.netByCurrency.find(*currency);
      row.earned = Money::format(found == photo.netByCurrency.end() ? 0 : found->second, *currency);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<KeywordRow> buildKeywordRows(const Insights& insights, const std::optional<std::string>& currency,
                                         std::int64_t minPhotos, bool subjectsOnly) {
  std::vector<KeywordRow> rows;
  // Amounts use the currency each result carries, since the argument may hold none.
  for (const auto& stat : insights.topKeywords(currency, minPhotos, subjectsOnly, 100))
    rows.push_back({stat.keyword, stat.photos, stat.sellingPhotos,
                    Money::format(stat.netMicros, stat.currency),
                    Money::format(std::llround(stat.perPhotoMicros), stat.currency)});
  return rows;
}

std::vector<ShotRow> buildShotRows(const Insights& insights, const std::optional<std::string>& currency) {
  std::vector<ShotRow> rows;
  // Every kind other than sellsButFew is worded as a buyer search.
  for (const auto& idea : insights.shotList(currency, 5, 30).ranked)
    rows.push_back(
        {idea.term, idea.reason,
         idea.kind == Insights::ShotIdea::Kind::sellsButFew ? "Sells, few photos" : "Buyers search it"});
  return rows;
}

// In binary, 0.58 * 100 comes out just under 58 and floor alone would give 57. The small addition
// lifts it over, yet leaves a true 57.9 at 57.
std::int64_t cutPercent(double share) { return static_cast<std::int64_t>(std::floor(share * 100.0 + 1e-9)); }

SubmissionRows buildSubmissionRows(const Insights& insights) {
  SubmissionRows result;
  const auto rates = insights.acceptanceRates();
  result.empty = rates.empty();
  for (const auto& agency : rates) {
    SubmissionRows::Rate row{agency.agency, agency.accepted, agency.rejected,
                             agency.pending + agency.submitted, "no decisions yet"};
    // Guards the division: without decisions the row keeps its initial text. Two accepted of three
    // decided gives "67%".
    if (agency.decided() > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f%%",
                    static_cast<double>(agency.accepted) / static_cast<double>(agency.decided()) * 100.0);
      row.rate = text;
    }
    result.rates.push_back(std::move(row));
  }
  // The rates decide whether there is anything to show, so the query for ideas is skipped when
  // there are none.
  if (result.empty) return result;
  // Shares are cut here, not rounded as above, so 0.499 reads 49% and does not look like a full
  // half.
  for (const auto& idea : insights.neverSubmitted(0.25, 3, 0.5, 200))
    result.ideas.push_back(idea.fileName + ": try " + idea.agency + " (accepts " +
                           std::to_string(cutPercent(idea.agencyRate)) + "%, " +
                           std::to_string(cutPercent(idea.similarity)) + "% keyword overlap with " +
                           idea.similarTo + ")");
  return result;
}

}  // namespace tavimond::app
