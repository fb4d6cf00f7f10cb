// The money figures of the insights: currencies, totals per agency and month, earnings per photo.

#include <algorithm>
#include <numeric>
#include <tuple>

#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/insights/internal/text_ids.hpp"
#include "core/portfolio/internal/saturating.hpp"
#include "core/text/localized_order.hpp"
#include "core/text/text.hpp"

namespace tavimond {

using portfolio::addTo;

// Spellings that differ only in case share a number. The first map remembers each spelling as
// written, so a repeated one is not lowercased again.
std::uint32_t portfolio::AgencyIDs::id(std::string_view agency) {
  const auto found = written_.find(agency);
  if (found != written_.end()) return found->second;
  const std::uint32_t number = lowered_.id(text::lowercased(agency));
  written_.emplace(std::string(agency), number);
  return number;
}

Insights::Insights() = default;

Insights::Insights(PortfolioSnapshot snapshot, DemandList demand)
    : snapshot_(std::move(snapshot)), demand_(std::move(demand)) {
  for (std::size_t i = 0; i < snapshot_.sales.size(); ++i) {
    // Keeps positions in the snapshot's sales, in ascending order. Sales without a photo are left
    // out here but still count in the currency, agency and month totals.
    if (const auto& photoID = snapshot_.sales[i].photoID) salesByPhoto_[*photoID].push_back(i);
  }
  photoByID_.reserve(snapshot_.photos.size());
  // If an id occurs twice, the first photo keeps it.
  for (std::size_t i = 0; i < snapshot_.photos.size(); ++i) photoByID_.try_emplace(snapshot_.photos[i].id, i);
}

// The pointer leads into the snapshot held by this object, so it must not outlive it. An unknown
// id gives null.
const PortfolioPhoto* Insights::photo(std::int64_t id) const {
  const auto found = photoByID_.find(id);
  return found == photoByID_.end() ? nullptr : &snapshot_.photos[found->second];
}

std::vector<std::string> Insights::currencies() const {
  portfolio::TextIDs ids;
  std::vector<std::int64_t> sums;
  for (const SaleRow& sale : snapshot_.sales) {
    const std::uint32_t id = ids.id(sale.currency);
    // Numbers are handed out in sequence from 0, so a new currency's number equals the current
    // count of sums.
    if (id == sums.size()) sums.push_back(0);
    addTo(sums[id], sale.netMicros);
  }
  std::vector<std::uint32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    // Compares the plain net sums without converting between currencies. The first in this order
    // serves as the primary currency.
    if (sums[a] != sums[b]) return sums[a] > sums[b];
    return text::codePointLess(ids.text(a), ids.text(b));
  });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const std::uint32_t id : order) out.push_back(ids.text(id));
  return out;
}

std::optional<std::string> Insights::primaryCurrency() const {
  std::vector<std::string> all = currencies();
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<Insights::AgencyTotal> Insights::totalsByAgency() const {
  portfolio::AgencyIDs agencies;
  portfolio::TextIDs currencyIDs;
  std::unordered_map<std::uint64_t, std::size_t> groups;
  std::vector<AgencyTotal> totals;
  for (const SaleRow& sale : snapshot_.sales) {
    // Packs both numbers into one key, agency in the upper 32 bits, so different pairs cannot
    // collide: agency 2 with currency 1 gives 2 * 2^32 + 1.
    const std::uint64_t key = std::uint64_t{agencies.id(sale.agency)} << 32 | currencyIDs.id(sale.currency);
    const auto [it, added] = groups.try_emplace(key, totals.size());
    // The group shows the agency as its first sale spells it, even if later rows use other
    // capitals.
    if (added) totals.push_back(AgencyTotal{.agency = sale.agency, .currency = sale.currency});
    // Taken after the push_back, which may move the elements and would leave an earlier reference
    // dangling.
    AgencyTotal& total = totals[it->second];
    addTo(total.netMicros, sale.netMicros);
    // Gross stays unset until a row states one, which keeps "unknown" apart from zero. Rows
    // without it add nothing.
    if (sale.grossMicros)
      total.grossMicros = portfolio::saturatingAdd(total.grossMicros.value_or(0), *sale.grossMicros);
    addTo(total.units, sale.quantity);
    ++total.rows;
  }
  std::unordered_map<std::string, std::size_t> place;
  const std::vector<std::string> order = currencies();
  for (std::size_t i = 0; i < order.size(); ++i) place.emplace(order[i], i);
  std::sort(totals.begin(), totals.end(), [&](const AgencyTotal& a, const AgencyTotal& b) {
    // The lookup cannot fail, because currencies() reads the same sales as the totals.
    const std::size_t pa = place.at(a.currency);
    const std::size_t pb = place.at(b.currency);
    if (pa != pb) return pa < pb;
    if (a.netMicros != b.netMicros) return a.netMicros > b.netMicros;
    return text::codePointLess(a.agency, b.agency);
  });
  return totals;
}

std::vector<Insights::MonthTotal> Insights::totalsByMonth() const {
  portfolio::AgencyIDs agencies;
  portfolio::TextIDs currencyIDs;
  portfolio::TextIDs months;
  struct Key {
    std::uint32_t month, agency, currency;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      // Different keys may share a hash; the comparison of all three fields still keeps their
      // groups apart.
      return (std::size_t{k.month} * 1'000'003u + k.agency) * 1'000'003u + k.currency;
    }
  };
  std::unordered_map<Key, std::size_t, KeyHash> groups;
  std::vector<MonthTotal> totals;
  for (const SaleRow& sale : snapshot_.sales) {
    const std::string month = sale.month();
    const Key key{months.id(month), agencies.id(sale.agency), currencyIDs.id(sale.currency)};
    const auto [it, added] = groups.try_emplace(key, totals.size());
    if (added) totals.push_back(MonthTotal{.month = month, .agency = sale.agency, .currency = sale.currency});
    addTo(totals[it->second].netMicros, sale.netMicros);
    addTo(totals[it->second].units, sale.quantity);
  }
  std::sort(totals.begin(), totals.end(), [](const MonthTotal& a, const MonthTotal& b) {
    // Months are compared as text, then the currency and the agency break ties.
    if (a.month != b.month) return text::codePointLess(a.month, b.month);
    if (a.currency != b.currency) return text::codePointLess(a.currency, b.currency);
    return text::codePointLess(a.agency, b.agency);
  });
  return totals;
}

std::vector<Insights::PhotoEarnings> Insights::earningsByPhoto() const {
  const text::LocalizedOrder order;
  return earningsByPhoto(order);
}

std::vector<Insights::PhotoEarnings> Insights::earningsByPhoto(
    const text::LocalizedOrder& fileNameOrder) const {
  std::unordered_map<std::int64_t, std::map<std::string, SubmissionStatus>> statuses;
  statuses.reserve(snapshot_.photos.size());
  for (const Submission& submission : snapshot_.submissions) {
    // If a photo has several submissions to the same agency, the last one in the snapshot decides
    // the status. Agencies are told apart as written here, capitals included.
    statuses[submission.photoID][submission.agency] = submission.status;
  }
  const std::optional<std::string> primary = primaryCurrency();
  struct Entry {
    PhotoEarnings earnings{};
    // Used only for sorting. It stays 0 for a photo without sales in the primary currency, which
    // places it ahead of photos with a negative net.
    std::int64_t primaryNet = 0;
    std::string sortKey{};
  };
  std::vector<Entry> entries;
  entries.reserve(snapshot_.photos.size());
  for (const PortfolioPhoto& photo : snapshot_.photos) {
    Entry entry{.earnings = {.id = photo.id, .fileName = photo.fileName, .title = photo.title}};
    if (const auto found = statuses.find(photo.id); found != statuses.end())
      entry.earnings.agencies = found->second;
    if (const auto found = salesByPhoto_.find(photo.id); found != salesByPhoto_.end()) {
      for (const std::size_t index : found->second) {
        const SaleRow& sale = snapshot_.sales[index];
        addTo(entry.earnings.netByCurrency[sale.currency], sale.netMicros);
        addTo(entry.earnings.units, sale.quantity);
      }
    }
    if (primary) {
      const auto net = entry.earnings.netByCurrency.find(*primary);
      if (net != entry.earnings.netByCurrency.end()) entry.primaryNet = net->second;
    }
    // The key is built once per photo here, instead of at each comparison of the sort.
    entry.sortKey = fileNameOrder.sortKey(photo.fileName);
    entries.push_back(std::move(entry));
  }
  // Sorting positions, not entries: an entry carries two maps and three texts.
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  // Photos with equal net and equal file name keys keep their snapshot order, because the sort is
  // stable.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (entries[a].primaryNet != entries[b].primaryNet) return entries[a].primaryNet > entries[b].primaryNet;
    return entries[a].sortKey < entries[b].sortKey;
  });
  std::vector<PhotoEarnings> out;
  out.reserve(entries.size());
  // Each position occurs once in `order`, so no entry is moved from twice.
  for (const std::uint32_t i : order) out.push_back(std::move(entries[i].earnings));
  return out;
}

// Sums net per photo in one currency. Photos without such sales get no entry, so callers must read
// a missing one as 0.
Insights::PhotoNet Insights::netByPhoto(std::string_view currency) const {
  PhotoNet result;
  for (const auto& [photoID, indexes] : salesByPhoto_) {
    for (const std::size_t index : indexes) {
      const SaleRow& sale = snapshot_.sales[index];
      if (sale.currency != currency) continue;
      addTo(result.net[photoID], sale.netMicros);
      // One row with a positive net is enough to count as sold, whatever the sum: rows of 5 and -5
      // leave a net of 0, yet the photo is in `sold`.
      if (sale.netMicros > 0) result.sold.insert(photoID);
    }
  }
  return result;
}

}  // namespace tavimond
