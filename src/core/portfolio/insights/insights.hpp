#pragma once

// What the portfolio window shows, computed from one snapshot of the portfolio database and the
// user's buyer-search list: the currencies in use, totals per agency and month, earnings per photo,
// keyword statistics, a shot list, acceptance rates and photos worth offering to other agencies.
//
// An Insights value never changes after it is made. Every analysis is a const function that computes
// its result again on each call (nothing is cached), so any thread may call it at any time.
//
// Money is in micros (millionths of a currency unit) and summed per currency only; sums stop at the
// 64-bit limits instead of overflowing. Agencies are grouped by their lower-cased names and shown as
// first written. Text order is code point order, except the earnings per photo, which end with the
// file name in the order file managers use (text::LocalizedOrder). A negative limit counts as 0.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/learning/demand_list.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"
#include "core/portfolio/submission_status.hpp"

namespace tavimond {

namespace text {
class LocalizedOrder;
}

class Insights {
 public:
  // One agency in one currency, over every sale row of the snapshot.
  struct AgencyTotal {
    std::string agency{};  // as written in the group's first sale
    std::string currency{};
    std::int64_t netMicros = 0;
    std::optional<std::int64_t> grossMicros{};  // absent when no row of the group carries one
    std::int64_t units = 0;
    std::int64_t rows = 0;
    friend bool operator==(const AgencyTotal&, const AgencyTotal&) = default;
  };
  // One agency in one currency in one month ("yyyy-mm", or empty for undated sales).
  struct MonthTotal {
    std::string month{};
    std::string agency{};
    std::string currency{};
    std::int64_t netMicros = 0;
    std::int64_t units = 0;
    friend bool operator==(const MonthTotal&, const MonthTotal&) = default;
  };
  // One portfolio photo with what its linked sales earned.
  struct PhotoEarnings {
    std::int64_t id = 0;
    std::string fileName{};
    std::string title{};
    std::map<std::string, SubmissionStatus> agencies{};  // agency as stored -> status
    std::map<std::string, std::int64_t> netByCurrency{};
    std::int64_t units = 0;
    friend bool operator==(const PhotoEarnings&, const PhotoEarnings&) = default;
  };
  // Net per photo in one currency, and the photos with at least one positive sale row in it.
  struct PhotoNet {
    std::unordered_map<std::int64_t, std::int64_t> net{};
    std::unordered_set<std::int64_t> sold{};
    friend bool operator==(const PhotoNet&, const PhotoNet&) = default;
  };
  // One keyword's figures in one currency.
  struct KeywordStat {
    std::string keyword{};
    std::int64_t photos = 0;
    std::int64_t sellingPhotos = 0;
    std::int64_t netMicros = 0;
    double perPhotoMicros = 0;  // net / photos
    double shrunkMicros = 0;    // net / (photos + 1)
    std::string currency{};
    friend bool operator==(const KeywordStat&, const KeywordStat&) = default;
  };
  // The leading cleaned keywords of a photo that are its subjects.
  static constexpr std::int64_t subjectCount = 3;

  struct ShotIdea {
    enum class Kind { sellsButFew, buyersSearch };
    Kind kind = Kind::sellsButFew;
    std::string term{};
    std::string reason{};
    double score = 0;         // (0, 1]: relative to the best idea of the same source
    std::int64_t photos = 0;  // 0 for a buyer search
    std::optional<double> perPhotoMicros{};
    std::optional<std::string> currency{};
    std::optional<double> demandWeight{};
    friend bool operator==(const ShotIdea&, const ShotIdea&) = default;
  };
  struct ShotList {
    std::vector<ShotIdea> fromSales{};
    std::vector<ShotIdea> fromDemand{};
    std::vector<ShotIdea> ranked{};
    friend bool operator==(const ShotList&, const ShotList&) = default;
  };
  // A buyer search that no photo covers.
  struct DemandGap {
    std::string term{};
    double weight = 0;
    friend bool operator==(const DemandGap&, const DemandGap&) = default;
  };

  struct AgencyAcceptance {
    std::string agency{};  // as written in its first submission
    std::int64_t accepted = 0;
    std::int64_t rejected = 0;
    std::int64_t pending = 0;
    std::int64_t submitted = 0;
    std::int64_t removed = 0;
    std::int64_t total() const { return accepted + rejected + pending + submitted + removed; }
    std::int64_t decided() const { return accepted + rejected; }
    std::optional<double> rate() const;
    friend bool operator==(const AgencyAcceptance&, const AgencyAcceptance&) = default;
  };
  struct CrossSubmitIdea {
    std::int64_t photoID = 0;
    std::string fileName{};
    std::string agency{};
    double similarity = 0;    // Jaccard index of the cleaned keyword sets
    std::string similarTo{};  // the most similar photo the agency accepted
    double agencyRate = 0;
    friend bool operator==(const CrossSubmitIdea&, const CrossSubmitIdea&) = default;
  };

  // An empty snapshot and an empty buyer-search list.
  Insights();
  Insights(PortfolioSnapshot snapshot, DemandList demand);

  const PortfolioSnapshot& snapshot() const { return snapshot_; }
  const DemandList& demand() const { return demand_; }
  // The photo with that id (the first in snapshot order), or null.
  const PortfolioPhoto* photo(std::int64_t id) const;

  // --- Totals and earnings ---

  // Currencies of all sale rows, largest net sum first, equal sums by code.
  std::vector<std::string> currencies() const;
  std::optional<std::string> primaryCurrency() const;
  // By the currency's place in currencies(), then net (larger first), then agency.
  std::vector<AgencyTotal> totalsByAgency() const;
  // By month (undated first), currency, agency.
  std::vector<MonthTotal> totalsByMonth() const;
  // Every photo, the larger net in the primary currency first, then by file name in the file managers'
  // order of the environment's collation locale (or of the order given).
  std::vector<PhotoEarnings> earningsByPhoto() const;
  std::vector<PhotoEarnings> earningsByPhoto(const text::LocalizedOrder& fileNameOrder) const;
  PhotoNet netByPhoto(std::string_view currency) const;

  // --- Keywords ---

  // The photo's keywords normalized, without empty ones, generic words and repeats, in stored order.
  static std::vector<std::string> cleanKeywords(const PortfolioPhoto& photo);
  // Without a currency, the primary one (none without sales: an empty list). In no particular order.
  std::vector<KeywordStat> keywordStats(const std::optional<std::string>& currency, std::int64_t minPhotos,
                                        bool subjectsOnly) const;
  // Keywords that earned, best per photo first.
  std::vector<KeywordStat> topKeywords(const std::optional<std::string>& currency, std::int64_t minPhotos,
                                       bool subjectsOnly, std::int64_t limit) const;
  std::vector<KeywordStat> topSubjects(const std::optional<std::string>& currency, std::int64_t minPhotos,
                                       std::int64_t limit) const;

  // --- Shot list ---

  // Subjects that sell on at most fewPhotos photos, and buyer searches no photo covers; at most
  // `limit` of each. Buyer searches whose weight is not finite or passes the 64-bit range are left out.
  ShotList shotList(const std::optional<std::string>& currency, std::int64_t fewPhotos,
                    std::int64_t limit) const;
  // Every buyer search no single photo covers with its keywords and title, heaviest first.
  std::vector<DemandGap> demandGaps() const;

  // --- Submissions ---

  std::vector<AgencyAcceptance> acceptanceRates() const;
  std::vector<CrossSubmitIdea> neverSubmitted(double minSimilarity, std::int64_t minDecided, double minRate,
                                              std::int64_t limit) const;

 private:
  std::vector<ShotIdea> salesIdeas(const std::optional<std::string>& currency, std::int64_t fewPhotos,
                                   std::int64_t limit, const DemandList& usable) const;
  std::vector<DemandGap> gapsOf(const DemandList& usable) const;

  PortfolioSnapshot snapshot_;
  DemandList demand_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> salesByPhoto_{};  // indexes into snapshot_.sales
  std::unordered_map<std::int64_t, std::size_t> photoByID_{};                  // index into snapshot_.photos
};

// "sellsButFew" and "buyersSearch"; any other text names no kind.
std::string_view shotIdeaKindText(Insights::ShotIdea::Kind kind);
std::optional<Insights::ShotIdea::Kind> shotIdeaKindNamed(std::string_view text);

}  // namespace tavimond
