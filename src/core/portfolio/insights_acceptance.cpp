// Acceptance rates per agency, and photos worth offering to agencies that accepted similar ones.

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/portfolio/insights.hpp"
#include "core/portfolio/internal/keyword_table.hpp"
#include "core/portfolio/internal/text_ids.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond {

std::optional<double> Insights::AgencyAcceptance::rate() const {
  if (decided() == 0) return std::nullopt;
  return static_cast<double>(accepted) / static_cast<double>(decided());
}

std::vector<Insights::AgencyAcceptance> Insights::acceptanceRates() const {
  portfolio::AgencyIDs agencies;
  std::vector<AgencyAcceptance> records;
  for (const Submission& submission : snapshot_.submissions) {
    const std::uint32_t id = agencies.id(submission.agency);
    if (id == records.size()) records.push_back(AgencyAcceptance{.agency = submission.agency});
    AgencyAcceptance& record = records[id];
    switch (submission.status) {
      case SubmissionStatus::submitted: ++record.submitted; break;
      case SubmissionStatus::accepted: ++record.accepted; break;
      case SubmissionStatus::rejected: ++record.rejected; break;
      case SubmissionStatus::pending: ++record.pending; break;
      case SubmissionStatus::removed: ++record.removed; break;
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const AgencyAcceptance& a, const AgencyAcceptance& b) {
    return text::codePointLess(a.agency, b.agency);
  });
  return records;
}

std::vector<Insights::CrossSubmitIdea> Insights::neverSubmitted(double minSimilarity, std::int64_t minDecided,
                                                                double minRate, std::int64_t limit) const {
  if (limit <= 0) return {};
  // Keyword sets by position in the snapshot's photos; each set in stored order without repeats.
  portfolio::KeywordTable table;
  std::vector<std::vector<std::uint32_t>> sets(snapshot_.photos.size());
  std::unordered_map<std::int64_t, std::uint32_t> positionOf;
  for (std::uint32_t p = 0; p < snapshot_.photos.size(); ++p) {
    table.clean(snapshot_.photos[p], sets[p]);
    positionOf.try_emplace(snapshot_.photos[p].id, p);
  }
  // Submissions by agency group: the photos offered there (any status) and those accepted.
  portfolio::AgencyIDs agencies;
  struct Group {
    std::unordered_set<std::int64_t> offered;
    std::vector<std::int64_t> accepted;  // in submission order
  };
  std::vector<Group> groups;
  for (const Submission& submission : snapshot_.submissions) {
    const std::uint32_t id = agencies.id(submission.agency);
    if (id >= groups.size()) groups.resize(id + 1);
    groups[id].offered.insert(submission.photoID);
    if (submission.status == SubmissionStatus::accepted) groups[id].accepted.push_back(submission.photoID);
  }

  std::vector<CrossSubmitIdea> ideas;
  std::vector<std::uint32_t> shared;   // by accepted position
  std::vector<std::uint32_t> touched;  // accepted positions with a shared keyword, and room for one more
  std::vector<std::vector<std::uint32_t>> carriers(table.size());  // keyword -> accepted positions
  for (const AgencyAcceptance& record : acceptanceRates()) {
    const std::optional<double> rate = record.rate();
    if (record.decided() < std::max<std::int64_t>(minDecided, 1) || !rate || *rate < minRate ||
        record.accepted < 1) {
      continue;
    }
    const Group& group = groups[agencies.id(record.agency)];
    // The accepted photos with keywords, and which of them carry each keyword.
    std::vector<std::uint32_t> accepted;      // photo positions
    std::vector<std::int64_t> acceptedID;     // their ids
    std::vector<std::uint32_t> acceptedSize;  // the sizes of their keyword sets
    for (auto& list : carriers) list.clear();
    for (const std::int64_t photoID : group.accepted) {
      const auto at = positionOf.find(photoID);
      if (at == positionOf.end() || sets[at->second].empty()) continue;
      const auto index = static_cast<std::uint32_t>(accepted.size());
      accepted.push_back(at->second);
      acceptedID.push_back(photoID);
      acceptedSize.push_back(static_cast<std::uint32_t>(sets[at->second].size()));
      for (const std::uint32_t keyword : sets[at->second]) carriers[keyword].push_back(index);
    }
    if (accepted.empty()) continue;
    shared.assign(accepted.size(), 0);
    touched.assign(accepted.size() + 1, 0);
    for (std::uint32_t p = 0; p < snapshot_.photos.size(); ++p) {
      const PortfolioPhoto& candidate = snapshot_.photos[p];
      if (sets[p].size() < 2 || group.offered.contains(candidate.id)) continue;
      // Counted without a branch per carrier: each position is written to the end of `touched`, which
      // only grows past it when the position is met for the first time.
      std::size_t met = 0;
      for (const std::uint32_t keyword : sets[p]) {
        for (const std::uint32_t index : carriers[keyword]) {
          touched[met] = index;
          met += shared[index]++ == 0 ? 1 : 0;
        }
      }
      // The most similar: fractions compared exactly by cross-multiplying the small counts, which
      // orders them as their quotients in double precision do (distinct quotients of such counts are
      // far apart); equal ones by the smaller id.
      const std::uint64_t size = sets[p].size();
      std::uint64_t bestShared = 0;
      std::uint64_t bestSize = 0;
      std::int64_t bestID = 0;
      for (std::size_t i = 0; i < met; ++i) {
        const std::uint32_t index = touched[i];
        const std::uint64_t both = shared[index];
        shared[index] = 0;
        const std::uint64_t otherSize = acceptedSize[index];
        const std::int64_t otherID = acceptedID[index];
        if (bestShared == 0) {
          bestShared = both, bestSize = otherSize, bestID = otherID;
          continue;
        }
        const std::uint64_t left = both * (size + bestSize - bestShared);
        const std::uint64_t right = bestShared * (size + otherSize - both);
        if (left > right || (left == right && otherID < bestID)) {
          bestShared = both, bestSize = otherSize, bestID = otherID;
        }
      }
      if (bestShared == 0) continue;
      const double best = static_cast<double>(bestShared) /
                          (static_cast<double>(size + bestSize) - static_cast<double>(bestShared));
      if (best < minSimilarity) continue;
      const PortfolioPhoto* similar = photo(bestID);
      ideas.push_back(CrossSubmitIdea{.photoID = candidate.id,
                                      .fileName = candidate.fileName,
                                      .agency = record.agency,
                                      .similarity = best,
                                      .similarTo = similar ? similar->fileName : std::string(),
                                      .agencyRate = *rate});
    }
  }
  // Best first; ties by agency, then file name (code point order of the composed texts), then in the
  // order found. Only the first `limit` are put in order.
  struct Ranked {
    std::string agency, fileName;
    std::size_t found;
  };
  const auto composed = [](const std::string& text) { return text::isAscii(text) ? text : text::nfc(text); };
  std::vector<Ranked> keys;
  keys.reserve(ideas.size());
  for (std::size_t i = 0; i < ideas.size(); ++i)
    keys.push_back({composed(ideas[i].agency), composed(ideas[i].fileName), i});
  const std::size_t kept = std::min(ideas.size(), static_cast<std::size_t>(limit));
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(),
                    [&](const Ranked& a, const Ranked& b) {
                      const double sa = ideas[a.found].similarity;
                      const double sb = ideas[b.found].similarity;
                      if (sa != sb) return sa > sb;
                      return std::tie(a.agency, a.fileName, a.found) <
                             std::tie(b.agency, b.fileName, b.found);
                    });
  std::vector<CrossSubmitIdea> best;
  best.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) best.push_back(std::move(ideas[keys[i].found]));
  return best;
}

}  // namespace tavimond
