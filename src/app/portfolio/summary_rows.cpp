/*
 * Turns the portfolio analyses into plain table and chart data. buildSummaryRows drives the rest:
 * it fills the agency rows for every currency, then, once a currency is given, the bars, the
 * unbroken run of months under them, the labels and the value axis. Each chart step reads what an
 * earlier one stored, so bars must come before months and months before labels. Bars, columns and
 * stacked sums are matched by the same month text.
 */
#include "app/portfolio/summary_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/portfolio/reports/money.hpp"

namespace tavimond::app {

namespace {

constexpr const char* kUndated = "Undated";
constexpr std::size_t kMostLabels = 12;

// The month after "yyyy-mm".
std::string nextMonth(const std::string& month) {
  // "2023-12" makes the number 13, which wraps to 1 and raises the year, giving "2024-01".
  int year = std::stoi(month.substr(0, 4));
  int number = std::stoi(month.substr(5, 2)) + 1;
  if (number > 12) {
    number = 1;
    ++year;
  }
  char text[32];
  // The zero padding keeps text order equal to date order, which everyMonth needs for its
  // comparisons.
  std::snprintf(text, sizeof text, "%04d-%02d", year, number);
  return text;
}

bool isMonth(const std::string& text) {
  // The length is tested first so that the fixed positions exist. The casts matter because isdigit
  // is undefined for negative char values.
  return text.size() == 7 && text[4] == '-' && std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::isdigit(static_cast<unsigned char>(text[5])) &&
         std::isdigit(static_cast<unsigned char>(text[6]));
}

// Every month from the first to the last of the bars, "Undated" first when the bars have it.
std::vector<std::string> everyMonth(const std::vector<SummaryRows::Bar>& bars) {
  std::vector<std::string> months;
  std::string first, last;
  for (const auto& bar : bars) {
    if (!isMonth(bar.month)) {
      // Until the loop ends, months can hold nothing but this entry, so it is added once however
      // many bars are undated, and it precedes the dated months.
      if (months.empty()) months.push_back(kUndated);
      continue;
    }
    // An empty text sorts before every month, so the first needs the extra test and the last does
    // not.
    if (first.empty() || bar.month < first) first = bar.month;
    if (bar.month > last) last = bar.month;
  }
  if (first.empty()) return months;
  for (std::string month = first;; month = nextMonth(month)) {
    months.push_back(month);
    // Tested after the push, so a single month still gives one column. Bars in 2023-11 and 2024-02
    // give four columns, two of them possibly without bars.
    if (month >= last) break;
  }
  return months;
}

}  // namespace

std::vector<std::string> monthLabels(const std::vector<std::string>& months) {
  std::size_t dated = 0;
  for (const auto& month : months) dated += isMonth(month) ? 1 : 0;
  // Months between labels: the smallest of these that leaves at most kMostLabels labels.
  std::size_t every = 1;
  for (const std::size_t step : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600, 1200}) {
    every = step;
    // The division rounds up. For 30 dated months, steps 1 and 2 leave 30 and 15 labels, and step
    // 3 leaves 10, so it is taken.
    if ((dated + step - 1) / step <= kMostLabels) break;
  }
  std::vector<std::string> labels;
  labels.reserve(months.size());
  for (const auto& month : months) {
    if (!isMonth(month)) {
      labels.push_back(month);
      continue;
    }
    const int year = std::stoi(month.substr(0, 4));
    const int number = std::stoi(month.substr(5, 2));
    if (every < 12) {
      // The calendar month decides, not the position in the list: a step of 3 labels months 01,
      // 04, 07 and 10 wherever the span starts.
      labels.push_back((static_cast<std::size_t>(number) - 1) % every == 0 ? month : std::string());
    } else {
      // From 12 on the step is in whole years: 24 labels January of each even year.
      const bool shown = number == 1 && static_cast<std::size_t>(year) % (every / 12) == 0;
      labels.push_back(shown ? month.substr(0, 4) : std::string());
    }
  }
  return labels;
}

SummaryRows::Axis roundAxis(double lowest, double highest) {
  lowest = std::min(lowest, 0.0);
  highest = std::max(highest, 0.0);
  const double span = highest - lowest;
  // A span of zero has no logarithm to size a step from, so it gets a plain axis from 0 to 1 with
  // two ticks.
  if (span <= 0 || !std::isfinite(span)) return {0, 1, 1, 2};
  const double rough = span / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  // For a span of 730, rough is 146 and power 100. Factor 1 is too small and factor 2 gives a step
  // of 200, so the axis runs from 0 to 800 with 5 ticks.
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * power;
    if (step >= rough) break;
  }
  // Both ends move outward to multiples of the step, so nothing is cut off and zero is itself a
  // tick.
  const double low = std::floor(lowest / step) * step;
  const double high = std::ceil(highest / step) * step;
  return {low, high, step, static_cast<int>(std::lround((high - low) / step)) + 1};
}

int SummaryRows::tableHeight(std::size_t rows) {
  // Capping the rows before multiplying keeps a huge count from overflowing. Four rows give 148;
  // six would give 204 and are held at 180.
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
  // Without a currency the agency rows are still complete, and the chart fields keep their
  // defaults.
  if (!currency) return result;
  for (const auto& month : insights.totalsByMonth()) {
    if (month.currency != *currency) continue;
    result.bars.push_back({month.month.empty() ? kUndated : month.month, month.agency,
                           static_cast<double>(month.netMicros) / 1'000'000.0});
  }
  result.months = everyMonth(result.bars);
  result.monthLabels = monthLabels(result.months);
  // The stacked columns reach from the sum of their refunds to the sum of their earnings.
  std::map<std::string, std::pair<double, double>> columns;
  // Refunds and earnings are summed apart because they stack on opposite sides of zero: 50, 30 and
  // -20 in a month reach from -20 to 80, not up to 60.
  for (const auto& bar : result.bars)
    (bar.amount < 0 ? columns[bar.month].first : columns[bar.month].second) += bar.amount;
  double lowest = 0, highest = 0;
  for (const auto& [month, range] : columns) {
    lowest = std::min(lowest, range.first);
    highest = std::max(highest, range.second);
  }
  result.axis = roundAxis(lowest, highest);
  return result;
}

std::optional<std::string> activeCurrency(const Insights& insights,
                                          const std::optional<std::string>& picked) {
  return activeCurrency(insights.currencies(), picked);
}

std::optional<std::string> activeCurrency(const std::vector<std::string>& currencies,
                                          const std::optional<std::string>& picked) {
  // A pick that is no longer listed falls through to the first currency.
  if (picked && std::find(currencies.begin(), currencies.end(), *picked) != currencies.end()) return picked;
  if (currencies.empty()) return std::nullopt;
  return currencies.front();
}

}  // namespace tavimond::app
