#pragma once

// What the portfolio window's Summary tab shows, built from the analyses without a toolkit: one row
// per agency and currency over every sale (not filtered by the active currency), the month bars of the
// active currency only (months as the analyses order them, "Undated" for sales without a month), the
// chart's columns (every month of the span, months without sales too) with their labels and its value
// axis, the table's height and the note shown when the portfolio holds no sale.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/insights/insights.hpp"

namespace tavimond::app {

struct SummaryRows {
  struct AgencyRow {
    std::string agency;
    std::string currency;
    std::string net;  // formatted with its own currency
    std::int64_t units = 0;
    std::int64_t rows = 0;
    bool operator==(const AgencyRow&) const = default;
  };
  struct Bar {
    std::string month;  // "yyyy-mm" or "Undated"
    std::string agency;
    double amount = 0;  // whole currency units
    bool operator==(const Bar&) const = default;
  };

  // The chart's value axis: from `low` to `high` in `ticks` - 1 steps of `step`, a 1, 2 or 5 times a
  // power of ten, so that every tick is a round amount.
  struct Axis {
    double low = 0;
    double high = 0;
    double step = 0;
    int ticks = 0;
    bool operator==(const Axis&) const = default;
  };

  bool empty = true;  // no sale in any currency: the tab shows only `emptyNote`
  std::vector<AgencyRow> agencies;
  std::optional<std::string> currency;  // the charted currency, when one is active
  std::vector<Bar> bars;
  // One column per month from the first to the last month of `bars` ("Undated" first when there is
  // one), and its axis label: up to 12 columns each month, beyond that every 2nd, 3rd or 6th month
  // ("yyyy-mm"), or from 6 years on the years ("yyyy", every one or every few); other columns are
  // unlabelled (empty).
  std::vector<std::string> months;
  std::vector<std::string> monthLabels;
  Axis axis;

  // 28 points a row plus 36 for the header and margins, at most 180 (the table scrolls from there).
  static int tableHeight(std::size_t rows);
  static constexpr const char* emptyNote =
      "No sales yet. Import an earnings CSV from an agency to see totals by agency and month.";
};

// The columns' labels as above, for months in order.
std::vector<std::string> monthLabels(const std::vector<std::string>& months);
// A value axis from 0 (or below, for refunds) over the columns' stacked totals, with about 5 steps.
SummaryRows::Axis roundAxis(double lowest, double highest);

SummaryRows buildSummaryRows(const Insights& insights, const std::optional<std::string>& currency);

// The currency the tabs use: the user's pick while the analyses still know it, else the primary one.
std::optional<std::string> activeCurrency(const Insights& insights, const std::optional<std::string>& picked);
// The same from the analyses' currencies (Insights::currencies), without going through the sales.
std::optional<std::string> activeCurrency(const std::vector<std::string>& currencies,
                                          const std::optional<std::string>& picked);

}  // namespace tavimond::app
