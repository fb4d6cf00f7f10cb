// Keyword statistics of the insights: which keywords go with earnings.

#include <algorithm>
#include <functional>
#include <string_view>

#include "core/keywords/keywords.hpp"
#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/insights/internal/keyword_table.hpp"
#include "core/portfolio/internal/saturating.hpp"
#include "core/text/text.hpp"

namespace tavimond {

// Looks a stored keyword up by linear probing and returns its number, or kDropped for one that
// cleaning removes. Dropped keywords get a slot too, so they are not normalized again on the next
// photo.
std::uint32_t portfolio::KeywordTable::numberOf(const std::string& stored) {
  const std::uint64_t hash = std::hash<std::string_view>{}(stored);
  const std::size_t mask = slots_.size() - 1;
  // Masking wraps the probe around the end, which works because the slot count is a power of two.
  // The loop ends because at least half of the slots are free.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.stored == kFree) break;
    // Different texts can share a hash, so the text itself has to match too.
    if (slot.hash == hash && stored_[slot.stored] == stored) return slot.number;
  }
  const std::uint32_t number = numberOfNew(stored);
  // Grows before placing, so the search for a free slot must start again with the new mask. With
  // 1024 slots the 512th keyword still fits (512 * 2 = 1024); the 513th doubles the table.
  if ((stored_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t at = hash & (slots_.size() - 1);
  while (slots_[at].stored != kFree) at = (at + 1) & (slots_.size() - 1);
  // The slot takes the size of stored_ as its index, so it must be written before the push_back.
  slots_[at] = Slot{hash, static_cast<std::uint32_t>(stored_.size()), number};
  stored_.push_back(stored);
  return number;
}

std::uint32_t portfolio::KeywordTable::numberOfNew(const std::string& stored) {
  std::string normalized = Keywords::normalize(stored);
  if (normalized.empty() || Keywords::isGeneric(normalized)) return kDropped;
  // The next number is the current size of keywords_, so a number is also an index there. If an
  // equivalent keyword is known, its number stays and this spelling is discarded.
  const auto [it, added] =
      byKey_.try_emplace(text::canonicalKey(normalized), static_cast<std::uint32_t>(keywords_.size()));
  if (added) keywords_.push_back(std::move(normalized));
  return it->second;
}

// Doubles the table and places the slots again by their saved hashes. Indexes into stored_ and
// keyword numbers do not change.
void portfolio::KeywordTable::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.stored == kFree) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].stored != kFree) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void portfolio::KeywordTable::clean(const PortfolioPhoto& photo, std::vector<std::uint32_t>& out,
                                    std::size_t most) {
  out.clear();
  for (const std::string& stored : photo.keywords) {
    // The limit counts kept keywords, not those read: with `most` 2, the stored keywords a, a, b,
    // c give a and b.
    if (out.size() >= most) break;
    const std::uint32_t number = numberOf(stored);
    if (number == kDropped || std::find(out.begin(), out.end(), number) != out.end()) continue;
    out.push_back(number);
  }
}

std::vector<std::string> Insights::cleanKeywords(const PortfolioPhoto& photo) {
  return Keywords::clean(photo.keywords, true).keywords;
}

std::vector<Insights::KeywordStat> Insights::keywordStats(const std::optional<std::string>& currency,
                                                          std::int64_t minPhotos, bool subjectsOnly) const {
  const std::optional<std::string> chosen = currency ? currency : primaryCurrency();
  if (!chosen) return {};
  const PhotoNet net = netByPhoto(*chosen);
  struct Counters {
    std::int64_t photos = 0;
    std::int64_t selling = 0;
    std::int64_t net = 0;
  };
  portfolio::KeywordTable table;
  std::vector<Counters> counters;
  std::vector<std::uint32_t> numbers;
  const std::size_t most =
      subjectsOnly ? static_cast<std::size_t>(subjectCount) : std::numeric_limits<std::size_t>::max();
  for (const PortfolioPhoto& photo : snapshot_.photos) {
    table.clean(photo, numbers, most);
    if (numbers.empty()) continue;
    // New keywords may have received numbers for this photo, so the counters must grow before they
    // are indexed.
    if (counters.size() < table.size()) counters.resize(table.size());
    const auto found = net.net.find(photo.id);
    // A photo without sales in the currency adds nothing to the net but still counts as a photo,
    // which lowers the keyword's average.
    const std::int64_t photoNet = found == net.net.end() ? 0 : found->second;
    const bool sold = net.sold.contains(photo.id);
    for (const std::uint32_t number : numbers) {
      Counters& c = counters[number];
      ++c.photos;
      c.selling += sold ? 1 : 0;
      // The photo's whole net goes to each of its keywords, so the nets of several keywords must
      // not be added up.
      portfolio::addTo(c.net, photoNet);
    }
  }
  // A minimum of zero or less acts as 1, so the divisions below have a photo count of at least 1.
  const std::int64_t least = std::max<std::int64_t>(minPhotos, 1);
  std::vector<KeywordStat> stats;
  for (std::uint32_t number = 0; number < counters.size(); ++number) {
    const Counters& c = counters[number];
    if (c.photos < least) continue;
    // The extra photo in shrunkMicros damps averages that rest on few photos: a net of 10 on one
    // photo gives 10 per photo but 5 shrunk, while 90 on nine photos gives 10 and 9.
    stats.push_back(
        KeywordStat{.keyword = table.keyword(number),
                    .photos = c.photos,
                    .sellingPhotos = c.selling,
                    .netMicros = c.net,
                    .perPhotoMicros = static_cast<double>(c.net) / static_cast<double>(c.photos),
                    .shrunkMicros = static_cast<double>(c.net) / static_cast<double>(c.photos + 1),
                    .currency = *chosen});
  }
  return stats;
}

std::vector<Insights::KeywordStat> Insights::topKeywords(const std::optional<std::string>& currency,
                                                         std::int64_t minPhotos, bool subjectsOnly,
                                                         std::int64_t limit) const {
  std::vector<KeywordStat> stats = keywordStats(currency, minPhotos, subjectsOnly);
  std::erase_if(stats, [](const KeywordStat& stat) { return stat.netMicros <= 0; });
  std::sort(stats.begin(), stats.end(), [](const KeywordStat& a, const KeywordStat& b) {
    if (a.perPhotoMicros != b.perPhotoMicros) return a.perPhotoMicros > b.perPhotoMicros;
    if (a.netMicros != b.netMicros) return a.netMicros > b.netMicros;
    return text::codePointLess(a.keyword, b.keyword);
  });
  // A negative limit gives an empty list, and the minimum with the current size keeps resize from
  // adding blank entries.
  stats.resize(std::min(stats.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))));
  return stats;
}

std::vector<Insights::KeywordStat> Insights::topSubjects(const std::optional<std::string>& currency,
                                                         std::int64_t minPhotos, std::int64_t limit) const {
  return topKeywords(currency, minPhotos, true, limit);
}

}  // namespace tavimond
