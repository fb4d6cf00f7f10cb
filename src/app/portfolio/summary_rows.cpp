#include "app/portfolio/summary_rows.hpp"

#include <algorithm>

#include "core/portfolio/money.hpp"

namespace tavimond::app {

int SummaryRows::tableHeight(std::size_t rows) {
  return static_cast<int>(std::min<std::size_t>(28 * std::min<std::size_t>(rows, 7) + 36, 180));
}

SummaryRows buildSummaryRows(const Insights& insights, const std::optional<std::string>& currency) {
  SummaryRows result;
  result.empty = insights.snapshot().sales.empty();
  if (result.empty) return result;
  for (const auto& total : insights.totalsByAgency())
    result.agencies.push_back({total.agency, total.currency, Money::format(total.netMicros, total.currency),
                               total.units, total.rows});
  result.currency = currency;
  if (!currency) return result;
  for (const auto& month : insights.totalsByMonth()) {
    if (month.currency != *currency) continue;
    result.bars.push_back({month.month.empty() ? "Undated" : month.month, month.agency,
                           static_cast<double>(month.netMicros) / 1'000'000.0});
  }
  return result;
}

std::optional<std::string> activeCurrency(const Insights& insights,
                                          const std::optional<std::string>& picked) {
  if (picked) {
    const auto known = insights.currencies();
    if (std::find(known.begin(), known.end(), *picked) != known.end()) return picked;
  }
  return insights.primaryCurrency();
}

}  // namespace tavimond::app
