// The insights over a portfolio snapshot: money figures, keyword statistics, the shot list and the
// submissions figures, each checked on small portfolios made for the rule at hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "core/portfolio/insights/insights.hpp"
#include "core/text/localized_order.hpp"
#include "support/scoped_variable.hpp"

namespace tavimond {
namespace {

using testing::ScopedVariable;

using Status = SubmissionStatus;
using Kind = Insights::ShotIdea::Kind;

// Money in these tests is in micros, a millionth of the currency unit, so 4 * kUnit is what the
// shot list prints as "4.00". Averages are compared as doubles in the same scale: 6e6 is six
// units.
constexpr std::int64_t kUnit = 1'000'000;

PortfolioPhoto photo(std::int64_t id, std::string fileName, std::vector<std::string> keywords = {},
                     std::string title = "") {
  return PortfolioPhoto{
      .id = id, .fileName = std::move(fileName), .title = std::move(title), .keywords = std::move(keywords)};
}

// Ids come from a counter shared by the whole test program, so no two rows made here have the same
// id, even across snapshots. The quantity follows the sign of the money: a negative amount becomes
// a refund of one unit, anything else, zero included, a sale of one. Tests that expect unit counts
// rely on this.
SaleRow sale(std::optional<std::int64_t> photoID, std::string agency, std::int64_t netMicros,
             std::string currency = "USD", std::string date = "2024-03-05") {
  static std::int64_t nextID = 1;
  return SaleRow{.id = nextID++,
                 .photoID = photoID,
                 .agency = std::move(agency),
                 .fileName = photoID ? "x.jpg" : "",
                 .date = std::move(date),
                 .quantity = netMicros < 0 ? -1 : 1,
                 .netMicros = netMicros,
                 .currency = std::move(currency)};
}

DemandList demand(std::initializer_list<std::pair<const char*, double>> terms) {
  DemandList list;
  for (const auto& [term, weight] : terms) list.terms.emplace(term, weight);
  return list;
}

// With no sales there is no primary currency, and the calls given std::nullopt as currency have
// nothing to fall back on. They must answer with empty results, not fail.
TEST(Insights, EmptyPortfolio) {
  const Insights insights;
  EXPECT_TRUE(insights.currencies().empty());
  EXPECT_EQ(insights.primaryCurrency(), std::nullopt);
  EXPECT_TRUE(insights.totalsByAgency().empty());
  EXPECT_TRUE(insights.totalsByMonth().empty());
  EXPECT_TRUE(insights.earningsByPhoto().empty());
  EXPECT_TRUE(insights.keywordStats(std::nullopt, 1, false).empty());
  EXPECT_EQ(insights.shotList(std::nullopt, 5, 30), Insights::ShotList{});
  EXPECT_TRUE(insights.acceptanceRates().empty());
  EXPECT_TRUE(insights.neverSubmitted(0.25, 3, 0.5, 200).empty());
}

// Covers grouping, order and saturation of the sums. Agencies are grouped without regard to case
// and per currency, so one agency can have several rows, and amounts in different currencies are
// never added together.
TEST(Insights, TotalsByAgencyAndMonth) {
  PortfolioSnapshot snapshot;
  snapshot.sales = {
      sale(std::nullopt, "", 1 * kUnit, "GBP", ""),  // an undated aggregate row
      sale(std::nullopt, "SHUTTERSTOCK", 2 * kUnit, "USD", "2024-01-10"),
      sale(std::nullopt, "Shutterstock", 3 * kUnit, "USD", "2024-02-01"),
      sale(std::nullopt, "Shutterstock", -1 * kUnit, "USD", "2024-02-03"),
      sale(std::nullopt, "Alamy", 9 * kUnit, "EUR", "2024-02-03"),
      sale(std::nullopt, "Shutterstock", 20 * kUnit, "EUR", "2024-01"),
      sale(std::nullopt, "Alamy", 1 * kUnit, "USD", "2024-1"),
  };
  // Gross is set on two rows only. The USD group of Shutterstock has three rows, of which one
  // carries a gross, and its total is that 6; a group in which no row has a gross keeps
  // std::nullopt, which is distinct from zero.
  snapshot.sales[2].grossMicros = 6 * kUnit;
  snapshot.sales[4].grossMicros = 4 * kUnit;
  const Insights insights(snapshot, DemandList{});
  // Currencies go by their net sum, largest first: EUR 20 + 9 = 29, USD 2 + 3 - 1 + 1 = 5, GBP 1.
  // The first of them is the primary currency.
  EXPECT_EQ(insights.currencies(), (std::vector<std::string>{"EUR", "USD", "GBP"}));
  using Total = Insights::AgencyTotal;
  // Rows follow the currency order above, then the larger net first. The name shown is the first
  // spelling met within the group, hence "Shutterstock" for EUR but "SHUTTERSTOCK" for USD. The
  // last two numbers are units and rows: the USD group nets 2 + 3 - 1 = 4 over three rows, while
  // the refund brings its units down to 1 + 1 - 1 = 1.
  EXPECT_EQ(insights.totalsByAgency(),
            (std::vector<Total>{{"Shutterstock", "EUR", 20 * kUnit, std::nullopt, 1, 1},
                                {"Alamy", "EUR", 9 * kUnit, 4 * kUnit, 1, 1},
                                {"SHUTTERSTOCK", "USD", 4 * kUnit, 6 * kUnit, 1, 3},
                                {"Alamy", "USD", 1 * kUnit, std::nullopt, 1, 1},
                                {"", "GBP", 1 * kUnit, std::nullopt, 1, 1}}));
  using Month = Insights::MonthTotal;
  // A date needs a two-digit month to count: "2024-01" without a day is placed in January, but
  // "2024-1" joins the undated rows under the empty month, which sorts first. Spelling is again
  // chosen per group, so February shows "Shutterstock" where January shows "SHUTTERSTOCK".
  // February's USD row nets 3 - 1 = 2 with 0 units, and stays listed although its units cancel
  // out.
  EXPECT_EQ(insights.totalsByMonth(), (std::vector<Month>{{"", "", "GBP", 1 * kUnit, 1},
                                                          {"", "Alamy", "USD", 1 * kUnit, 1},
                                                          {"2024-01", "Shutterstock", "EUR", 20 * kUnit, 1},
                                                          {"2024-01", "SHUTTERSTOCK", "USD", 2 * kUnit, 1},
                                                          {"2024-02", "Alamy", "EUR", 9 * kUnit, 1},
                                                          {"2024-02", "Shutterstock", "USD", 2 * kUnit, 0}}));

  // Equal sums: by code. Sums past the 64-bit range stop at its limit.
  const Insights tie(PortfolioSnapshot{.sales = {sale(std::nullopt, "A", kUnit, "USD"),
                                                 sale(std::nullopt, "A", kUnit, "EUR")}},
                     DemandList{});
  EXPECT_EQ(tie.currencies(), (std::vector<std::string>{"EUR", "USD"}));
  // This is 2^62, so two of them make 2^63, just one more than the largest 64-bit value. It is the
  // smallest overflow two equal rows can make, and plain signed addition would be undefined there.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  const Insights big(
      PortfolioSnapshot{.sales = {sale(std::nullopt, "A", huge), sale(std::nullopt, "A", huge)}},
      DemandList{});
  EXPECT_EQ(big.totalsByAgency().front().netMicros, std::numeric_limits<std::int64_t>::max());
}

// Photos without a sale are listed too, between the earners and the refunded photo, whose net is
// below zero. The 50 USD sale without a photo counts for no photo here.
TEST(Insights, EarningsByPhoto) {
  PortfolioSnapshot snapshot;
  snapshot.photos = {photo(1, "IMG_10.jpg"), photo(2, "refunded.jpg"), photo(3, "img_2.jpg"),
                     photo(4, "top.jpg"),    photo(5, "euro.jpg"),     photo(6, "IMG_1.jpg")};
  snapshot.submissions = {Submission{.photoID = 4, .agency = "Alamy", .status = Status::accepted}};
  snapshot.sales = {sale(4, "Alamy", 5 * kUnit), sale(4, "Alamy", 2 * kUnit), sale(2, "Alamy", -kUnit),
                    sale(5, "Alamy", 3 * kUnit, "EUR"), sale(std::nullopt, "Alamy", 50 * kUnit)};
  const Insights insights(snapshot, DemandList{});
  // File names are ordered by the locale of the environment, and LC_ALL overrides the other
  // variables. It has to be set before earningsByPhoto runs, or the expected order would depend on
  // the machine running the test.
  const ScopedVariable all("LC_ALL", "en_US.UTF-8");
  std::vector<std::string> names;
  const auto earnings = insights.earningsByPhoto();
  for (const auto& e : earnings) names.push_back(e.fileName);
  // The three unsold photos tie at nothing earned and fall back to the file name, compared without
  // case and with digits read as numbers: 1, 2, 10. A plain byte comparison would put "IMG_10.jpg"
  // before "img_2.jpg".
  EXPECT_EQ(names, (std::vector<std::string>{"top.jpg", "euro.jpg", "IMG_1.jpg", "img_2.jpg", "IMG_10.jpg",
                                             "refunded.jpg"}));
  EXPECT_EQ(earnings[0], (Insights::PhotoEarnings{.id = 4,
                                                  .fileName = "top.jpg",
                                                  .agencies = {{"Alamy", Status::accepted}},
                                                  .netByCurrency = {{"USD", 7 * kUnit}},
                                                  .units = 2}));
  // IMG_1.jpg never sold. Its map has no entry at all, not an entry of zero, so a reader of the
  // map must cope with a missing currency.
  EXPECT_TRUE(earnings[2].netByCurrency.empty());

  // The net covers refunds as well, so photo 2 appears with -1, but a refund alone does not make a
  // photo sold. Photo 5 is missing because it earned in EUR only.
  const Insights::PhotoNet usd = insights.netByPhoto("USD");
  EXPECT_EQ(usd.net, (std::unordered_map<std::int64_t, std::int64_t>{{4, 7 * kUnit}, {2, -kUnit}}));
  EXPECT_EQ(usd.sold, (std::unordered_set<std::int64_t>{4}));
  EXPECT_EQ(insights.netByPhoto("JPY"), Insights::PhotoNet{});
}

// The first variable that is not empty decides, in the order LC_ALL, LC_COLLATE, LANG, and its
// encoding and modifier are cut off: "sv_SE.UTF-8@euro" gives "sv_SE". "C" is a decision too: it
// gives an empty name, and LC_COLLATE is not consulted even though it holds "sv_SE".
TEST(LocalizedOrder, EnvironmentLocale) {
  struct Case {
    const char* all;
    const char* collate;
    const char* lang;
    const char* expected;
  };
  for (const Case& c :
       {Case{"de_DE.UTF-8", "sv_SE.UTF-8", "fr_FR", "de_DE"}, Case{"", "sv_SE.UTF-8@euro", "fr_FR", "sv_SE"},
        Case{"", "", "fr_FR.UTF-8", "fr_FR"}, Case{"C", "sv_SE", "", ""}, Case{"", "", "", ""}}) {
    const ScopedVariable all("LC_ALL", c.all);
    const ScopedVariable collate("LC_COLLATE", c.collate);
    const ScopedVariable lang("LANG", c.lang);
    EXPECT_EQ(text::LocalizedOrder::environmentLocale(), c.expected)
        << c.all << "|" << c.collate << "|" << c.lang;
  }
  // These orders get their locale by name, so the environment plays no part from here on.
  const text::LocalizedOrder swedish("sv_SE");
  const text::LocalizedOrder german("de_DE");
  EXPECT_TRUE(swedish("z.jpg", "\u00e4.jpg"));  // ä sorts after z in Swedish
  EXPECT_TRUE(german("\u00e4.jpg", "z.jpg"));
  // Digits compare as numbers and case is ignored: 2 comes before 10 although the character '1' is
  // less than '2'.
  EXPECT_TRUE(german("IMG_2", "img_10"));
  // Neither comes before the other, so names that differ in case alone are equivalent in this
  // order. Code that sorts with it needs a further key or a stable sort for a fixed result.
  EXPECT_FALSE(german("A", "a"));
  EXPECT_FALSE(german("a", "A"));
}

// Takes the keyword figures from cleaning through the per-keyword sums to the ranking. Each
// photo's whole net counts for each of its keywords, so the nets of several keywords must not be
// added up.
TEST(Insights, KeywordStatistics) {
  PortfolioSnapshot snapshot;
  snapshot.photos = {
      photo(1, "a.jpg", {"Beach", "beach ", "travel", "sunset"}),
      photo(2, "b.jpg", {"summer", "beach", "palm", "sand", "sea"}),
      photo(3, "c.jpg", {"palm", "sand"}),
      photo(4, "d.jpg", {"sea", "sand"}),
  };
  snapshot.sales = {sale(1, "Alamy", 12 * kUnit), sale(2, "Alamy", 1 * kUnit, "EUR"),
                    sale(4, "Alamy", 2 * kUnit), sale(4, "Alamy", -5 * kUnit)};
  const Insights insights(snapshot, DemandList{});
  // Cleaning lowers case, trims, drops repeats and leaves out generic words such as "travel",
  // keeping the order of the rest. Order matters later, as subjects are taken from the front of
  // this list.
  EXPECT_EQ(Insights::cleanKeywords(snapshot.photos[0]), (std::vector<std::string>{"beach", "sunset"}));

  // Returns an optional so that a keyword that was filtered out can be compared with std::nullopt.
  auto statOf = [](const std::vector<Insights::KeywordStat>& stats, const std::string& keyword) {
    for (const auto& s : stats) {
      if (s.keyword == keyword) return std::optional(s);
    }
    return std::optional<Insights::KeywordStat>();
  };
  // Without a currency the primary one is used: USD, with 12 + 2 - 5 = 9 against one EUR.
  const auto all = insights.keywordStats(std::nullopt, 0, false);
  EXPECT_EQ(all.size(), 5u);  // beach, sunset, palm, sand, sea
  // The numbers are photos, sold photos, net, net per photo and a cautious average that divides by
  // one photo more. For "beach" that is 12 / 2 = 6 and 12 / 3 = 4. Photo 2 counts among the two
  // photos, but its sale was in EUR, so it is not a sold one here.
  EXPECT_EQ(statOf(all, "beach"), (Insights::KeywordStat{"beach", 2, 1, 12 * kUnit, 6e6, 4e6, "USD"}));
  // Photo 4 sold for 2 and was refunded 5. It still counts as sold, since it has a sale above
  // zero, although its net is -3. The averages are then -3 / 2 and -3 / 3.
  EXPECT_EQ(statOf(all, "sea"), (Insights::KeywordStat{"sea", 2, 1, -3 * kUnit, -1.5e6, -1e6, "USD"}));
  // The second argument is the least number of photos a keyword needs; "beach" is on two.
  EXPECT_EQ(statOf(insights.keywordStats(std::nullopt, 3, false), "beach"), std::nullopt);

  // Subjects: the first three cleaned keywords (the generic "summer" does not take a place).
  const auto subjects = insights.keywordStats("USD", 1, true);
  // On photo 2 "sea" comes fourth after cleaning, behind beach, palm and sand, so as a subject it
  // belongs to photo 4 alone: -3 / 1 and -3 / 2. "sand" is third there and keeps all its three
  // photos.
  EXPECT_EQ(statOf(subjects, "sea"), (Insights::KeywordStat{"sea", 1, 1, -3 * kUnit, -3e6, -1.5e6, "USD"}));
  EXPECT_EQ(statOf(subjects, "sand")->photos, 3);

  std::vector<std::string> top;
  // Keywords that earned nothing or lost money are left out of the ranking, even with room for
  // ten: "palm" nets 0 in USD, "sand" and "sea" -3.
  for (const auto& s : insights.topKeywords(std::nullopt, 1, false, 10)) top.push_back(s.keyword);
  EXPECT_EQ(top, (std::vector<std::string>{"sunset", "beach"}));  // 12 per photo, then 6
  EXPECT_TRUE(insights.topKeywords(std::nullopt, 1, false, 0).empty());
  const auto euro = insights.topKeywords("EUR", 1, false, 10);
  std::vector<std::string> euroKeywords;
  for (const auto& s : euro) euroKeywords.push_back(s.keyword);
  // One euro on photo 2: half a euro per photo for three keywords (alphabetical), a third for "sand".
  EXPECT_EQ(euroKeywords, (std::vector<std::string>{"beach", "palm", "sea", "sand"}));
  EXPECT_EQ(insights.topKeywords("JPY", 1, false, 10).size(), 0u);
  // Naming a currency without sales still lists the keywords with zero earnings, while the ranking
  // above is empty. Leaving the currency open when there are no sales at all gives no list,
  // because no primary currency can be chosen.
  EXPECT_EQ(statOf(insights.keywordStats("JPY", 1, false), "beach"),
            (Insights::KeywordStat{"beach", 2, 0, 0, 0, 0, "JPY"}));
  EXPECT_TRUE(Insights(PortfolioSnapshot{.photos = snapshot.photos}, DemandList{})
                  .keywordStats(std::nullopt, 1, false)
                  .empty());
}

// The arguments of shotList are the currency, the most photos a subject may have to count as
// "few", and the most ideas to return.
TEST(Insights, ShotList) {
  PortfolioSnapshot snapshot;
  // "fox" sells on one photo; "boat" on six photos; "lake" on five; "owl" never sold.
  snapshot.photos.push_back(photo(1, "fox.jpg", {"fox"}, "Red fox"));
  for (int i = 0; i < 6; ++i) snapshot.photos.push_back(photo(10 + i, "boat.jpg", {"boat"}));
  for (int i = 0; i < 5; ++i) snapshot.photos.push_back(photo(20 + i, "lake.jpg", {"lake"}));
  snapshot.photos.push_back(photo(30, "owl.jpg", {"owl", "sunset"}));
  snapshot.photos.push_back(photo(31, "beach.jpg", {"beach"}));
  snapshot.sales = {sale(1, "Alamy", 4 * kUnit), sale(10, "Alamy", 70 * kUnit), sale(20, "Alamy", 6 * kUnit)};
  const Insights plain(snapshot, DemandList{});
  const auto list = plain.shotList(std::nullopt, 5, 30);
  ASSERT_EQ(list.fromSales.size(), 2u);
  // The score is the cautious average, net / (photos + 1), relative to the best subject that
  // qualifies. Fox has 4 / 2 = 2 and is the best, so it gets 1. Boat would have 70 / 7 = 10, but
  // it is ruled out before the scale is set; otherwise fox would score 0.2.
  EXPECT_EQ(list.fromSales[0], (Insights::ShotIdea{.kind = Kind::sellsButFew,
                                                   .term = "fox",
                                                   .reason = "1 of your 1 photos sold, 4.00 USD per photo.",
                                                   .score = 1,
                                                   .photos = 1,
                                                   .perPhotoMicros = 4e6,
                                                   .currency = "USD"}));
  EXPECT_EQ(list.fromSales[1].term, "lake");  // 5 photos qualify, 6 do not
  // Lake has 6 / (5 + 1) = 1 against fox's 2. The plain averages, 1.2 and 4, would give 0.3
  // instead.
  EXPECT_DOUBLE_EQ(list.fromSales[1].score, 0.5);
  EXPECT_TRUE(list.fromDemand.empty());

  // Demand raises a subject by its heaviest word against the heaviest non-generic word (sunset, 18.7);
  // "summer" is generic, "ox" has no word and an infinite weight is left out. A search of two words is
  // covered only by one photo carrying both in its keywords and title.
  const Insights withDemand(snapshot, demand({{"lake", 10},
                                              {"red fox", 3},
                                              {"summer", 50},
                                              {"owl sunset", 12.7},
                                              {"fox sunset", 6},
                                              {"summer lake", 2},
                                              {"ox", 99},
                                              {"boat", std::numeric_limits<double>::infinity()}}));
  const auto gaps = withDemand.demandGaps();
  // Owl and sunset are both on photo 30, and "red fox" is met by the title and keyword of photo 1
  // together. Fox and sunset exist only on different photos, and no lake photo mentions summer, so
  // those two searches remain, heavier first.
  EXPECT_EQ(gaps, (std::vector<Insights::DemandGap>{{"fox sunset", 6}, {"summer lake", 2}}));
  const auto shots = withDemand.shotList("USD", 5, 30);
  ASSERT_EQ(shots.fromSales.size(), 2u);
  EXPECT_EQ(shots.fromSales[0].term, "fox");
  EXPECT_EQ(shots.fromSales[0].demandWeight, 9.0);  // red fox + fox sunset
  EXPECT_EQ(shots.fromSales[1].term, "lake");
  EXPECT_EQ(shots.fromSales[1].demandWeight, 12.0);  // lake + summer lake
  // Demand multiplies the cautious average by 1 + weight / 18.7, where 18.7 is 12.7 + 6, the two
  // searches that contain sunset. Lake gets 1 * 1.642, fox 2 * 1.481, and the ratio is about
  // 0.554, up from 0.5 without demand. The best idea is scaled to 1 after the boost, not before.
  EXPECT_DOUBLE_EQ(shots.fromSales[1].score, (1e6 * (1 + 12 / 18.7)) / (2e6 * (1 + 9 / 18.7)));
  EXPECT_EQ(shots.fromDemand[0].reason, "Buyers searched this 6 times; none of your photos covers it.");
  EXPECT_EQ(withDemand.shotList("USD", 5, 0), Insights::ShotList{});

  // Equal scores: the sales idea before the demand idea.
  const Insights tie(
      PortfolioSnapshot{.photos = {photo(1, "fox.jpg", {"fox"})}, .sales = {sale(1, "Alamy", kUnit)}},
      demand({{"heron", 12.7}}));
  const auto ranked = tie.shotList(std::nullopt, 5, 30).ranked;
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].kind, Kind::sellsButFew);
  // The weight 12.7 is cut to 12 in the sentence, not rounded to 13.
  EXPECT_EQ(ranked[1].reason, "Buyers searched this 12 times; none of your photos covers it.");
  EXPECT_EQ(shotIdeaKindNamed(shotIdeaKindText(Kind::buyersSearch)), Kind::buyersSearch);
  EXPECT_EQ(shotIdeaKindNamed("other"), std::nullopt);
}

// Fields after the agency are accepted, rejected, pending, submitted and removed. The three
// spellings of Alamy share one record under the first spelling met, "alamy", which comes last
// because lower-case letters follow capitals when bytes are compared.
TEST(Insights, AcceptanceRates) {
  PortfolioSnapshot snapshot;
  const auto add = [&](std::int64_t photoID, const char* agency, Status status) {
    snapshot.submissions.push_back(Submission{.photoID = photoID, .agency = agency, .status = status});
  };
  add(1, "alamy", Status::accepted);
  add(2, "Alamy", Status::rejected);
  add(3, "ALAMY", Status::pending);
  add(1, "Wirestock", Status::submitted);
  add(1, "Adobe Stock", Status::removed);
  const Insights insights(snapshot, DemandList{});
  using Record = Insights::AgencyAcceptance;
  const auto rates = insights.acceptanceRates();
  EXPECT_EQ(rates,
            (std::vector<Record>{
                {"Adobe Stock", 0, 0, 0, 0, 1}, {"Wirestock", 0, 0, 0, 1, 0}, {"alamy", 1, 1, 1, 0, 0}}));
  // With nothing accepted or rejected there is no rate, which differs from a rate of 0.
  EXPECT_EQ(rates[1].rate(), std::nullopt);
  EXPECT_EQ(rates[2].total(), 3);
  // The rate is accepted / (accepted + rejected), 1 / 2 here. The pending submission counts in the
  // total of 3 but does not lower the rate.
  EXPECT_EQ(rates[2].rate(), 0.5);
}

// The arguments of neverSubmitted are the least similarity, the least number of decided
// submissions, the least acceptance rate and the limit on ideas.
TEST(Insights, NeverSubmitted) {
  PortfolioSnapshot snapshot;
  snapshot.photos = {
      photo(1, "accepted-a.jpg", {"beach", "sunset", "palm", "sand"}),
      photo(2, "accepted-b.jpg", {"beach", "sunset", "palm", "sand"}),
      photo(3, "rejected.jpg", {"beach", "sunset", "sea"}),
      photo(4, "candidate.jpg", {"Beach", "sunset", "sea", "travel"}),
      photo(5, "single.jpg", {"beach"}),
      photo(6, "far.jpg", {"city", "night", "beach"}),
  };
  const auto add = [&](std::int64_t photoID, const char* agency, Status status) {
    snapshot.submissions.push_back(Submission{.photoID = photoID, .agency = agency, .status = status});
  };
  add(2, "Alamy", Status::accepted);
  add(1, "alamy", Status::accepted);
  add(3, "Alamy", Status::rejected);
  add(1, "Pond", Status::accepted);
  add(4, "Pond", Status::rejected);
  const Insights insights(snapshot, DemandList{});
  // Alamy has three decisions and a rate of 2/3; Pond has two decisions and drops out. Candidate
  // shares 2 of 5 different keywords with each accepted photo, so 0.4, and the tie goes to the
  // smaller id, photo 1, although photo 2 was submitted first. Photo 3 matches fully but was
  // rejected, so it is not compared. Single has too few keywords, and far shares 1 of 6, below
  // 0.25.
  EXPECT_EQ(insights.neverSubmitted(0.25, 3, 0.5, 200),
            (std::vector<Insights::CrossSubmitIdea>{
                {4, "candidate.jpg", "Alamy", 0.4, "accepted-a.jpg", 2.0 / 3}}));
  EXPECT_TRUE(insights.neverSubmitted(0.25, 3, 0.5, 0).empty());
  // With less asked, Pond qualifies too and far.jpg is similar enough; ties by agency, then file name.
  std::vector<std::string> found;
  // Pond now has enough decisions, with a rate of exactly 0.5, which is allowed. Photo 4 is not
  // offered to Pond because any earlier submission there, even a rejected one, rules it out. The
  // similarities are 1.0, then 0.4 twice, then 1/6 twice.
  for (const auto& idea : insights.neverSubmitted(0.1, 2, 0.5, 200))
    found.push_back(idea.agency + " " + idea.fileName);
  EXPECT_EQ(found, (std::vector<std::string>{"Pond accepted-b.jpg", "Alamy candidate.jpg",
                                             "Pond rejected.jpg", "Alamy far.jpg", "Pond far.jpg"}));

  struct Case {
    int accepted, rejected;
    bool qualifies;
  };
  // One case passes and the other two each miss one limit: 1/1 has two decisions where three are
  // asked, and 1/2 has three but a rate of 1/3.
  for (const Case& c : {Case{2, 1, true}, Case{1, 1, false}, Case{1, 2, false}}) {
    PortfolioSnapshot s;
    s.photos = {photo(1, "a.jpg", {"x", "y"}), photo(2, "b.jpg", {"x", "y"})};
    s.submissions.push_back(Submission{.photoID = 1, .agency = "A", .status = Status::accepted});
    // The extra submissions name photos that are not in the snapshot. They count towards the
    // agency's rate but offer nothing to compare with, so photo 1 stays the only accepted match
    // and photo 2 the only candidate.
    for (int i = 1; i < c.accepted; ++i)
      s.submissions.push_back(Submission{.photoID = 100 + i, .agency = "A", .status = Status::accepted});
    for (int i = 0; i < c.rejected; ++i)
      s.submissions.push_back(Submission{.photoID = 200 + i, .agency = "A", .status = Status::rejected});
    EXPECT_EQ(Insights(s, DemandList{}).neverSubmitted(0.25, 3, 0.5, 200).size(), c.qualifies ? 1u : 0u)
        << c.accepted << "/" << c.rejected;
  }
}

// The cross-submission ideas of random small portfolios against a plain pairwise reference: every
// candidate compared with every accepted photo of each agency that qualifies.
std::vector<Insights::CrossSubmitIdea> pairwiseIdeas(const PortfolioSnapshot& snapshot, double minSimilarity,
                                                     std::int64_t minDecided, double minRate) {
  // Rates and cleaned keywords come from the class under test. The comparison therefore checks the
  // search for similar photos, not those two steps, which have tests of their own.
  const Insights insights(snapshot, DemandList{});
  std::vector<Insights::CrossSubmitIdea> ideas;
  // Keyed by address, which works because the snapshot is not changed while the map is in use.
  // Cleaning once per photo keeps the pairwise loops affordable.
  std::map<const PortfolioPhoto*, std::set<std::string>> sets;
  for (const PortfolioPhoto& p : snapshot.photos) {
    const auto list = Insights::cleanKeywords(p);
    sets[&p] = std::set<std::string>(list.begin(), list.end());
  }
  const auto keywordSet = [&](const PortfolioPhoto& p) -> const std::set<std::string>& {
    return sets.at(&p);
  };
  for (const auto& record : insights.acceptanceRates()) {
    // At least one decision is demanded even when minDecided is 0, and this is tested first:
    // without decisions rate() is empty and must not be dereferenced.
    if (record.decided() < std::max<std::int64_t>(minDecided, 1) || record.accepted < 1 ||
        *record.rate() < minRate) {
      continue;
    }
    std::set<std::int64_t> offered, accepted;
    for (const Submission& s : snapshot.submissions) {
      // Compares the spelling exactly, unlike the class, so snapshots passed in must spell an
      // agency one way throughout.
      if (s.agency != record.agency) continue;
      offered.insert(s.photoID);
      if (s.status == Status::accepted) accepted.insert(s.photoID);
    }
    for (const PortfolioPhoto& candidate : snapshot.photos) {
      const std::set<std::string>& mine = keywordSet(candidate);
      if (mine.size() < 2 || offered.contains(candidate.id)) continue;
      double best = 0;
      const PortfolioPhoto* similar = nullptr;
      for (const PortfolioPhoto& other :
           snapshot.photos) {  // in id order, so the first best has the smallest id
        if (!accepted.contains(other.id)) continue;
        const std::set<std::string>& theirs = keywordSet(other);
        std::size_t both = 0;
        for (const std::string& k : mine) both += theirs.count(k);
        // Photos with no keyword in common are never similar, even when minSimilarity is 0.
        if (both == 0) continue;
        // Shared keywords over different keywords in both sets: sizes 3 and 4 with 2 shared give 2
        // / (3 + 4 - 2) = 0.4.
        const double j = static_cast<double>(both) / static_cast<double>(mine.size() + theirs.size() - both);
        if (j > best) best = j, similar = &other;
      }
      if (similar && best >= minSimilarity) {
        ideas.push_back(
            {candidate.id, candidate.fileName, record.agency, best, similar->fileName, *record.rate()});
      }
    }
  }
  // Negating the similarity puts the largest first while agency and file name ascend. The sort
  // must be stable: photos can share a file name, and full ties then keep the order of the
  // snapshot, which is by id.
  std::stable_sort(ideas.begin(), ideas.end(), [](const auto& a, const auto& b) {
    return std::tuple(-a.similarity, a.agency, a.fileName) < std::tuple(-b.similarity, b.agency, b.fileName);
  });
  return ideas;
}

TEST(Insights, NeverSubmittedMatchesPairwiseReference) {
  const char* words[] = {"beach", "sunset", "palm", "sand",    "sea",
                         "city",  "night",  "boat", "harbour", "forest"};
  const char* agencies[] = {"Alamy", "Pond", "Vista"};
  // The seed is fixed and values are taken with %, not through a standard distribution, whose
  // results differ between libraries. A failing round can thus be repeated anywhere.
  std::mt19937 random(60);
  for (int round = 0; round < 40; ++round) {
    PortfolioSnapshot snapshot;
    for (int id = 1; id <= 40; ++id) {
      std::vector<std::string> keywords;
      // Between none and six picks, possibly repeated, so photos without keywords, with one
      // keyword and with duplicates all occur.
      for (int k = static_cast<int>(random() % 7); k > 0; --k) keywords.push_back(words[random() % 10]);
      snapshot.photos.push_back(photo(id, "p" + std::to_string(id) + ".jpg", std::move(keywords)));
    }
    for (int n = 0; n < 50; ++n) {
      // Ids run to 45 while photos end at 40, so some submissions point at photos the snapshot
      // does not have. The braces also fix the order of the random() calls from left to right.
      snapshot.submissions.push_back(
          Submission{.photoID = static_cast<std::int64_t>(random() % 45 + 1),
                     .agency = agencies[random() % 3],
                     .status = random() % 3 == 0 ? Status::rejected : Status::accepted});
    }
    const Insights insights(snapshot, DemandList{});
    for (const double minSimilarity : {0.0, 0.3, 0.6}) {
      const auto expected = pairwiseIdeas(snapshot, minSimilarity, 2, 0.5);
      // 40 photos and 3 agencies allow 120 ideas at most, so a limit of 1000 cuts nothing.
      EXPECT_EQ(insights.neverSubmitted(minSimilarity, 2, 0.5, 1000), expected) << round;
      const auto first = insights.neverSubmitted(minSimilarity, 2, 0.5, 5);
      EXPECT_TRUE(std::equal(
          first.begin(), first.end(), expected.begin(),
          expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, expected.size()))))
          << round;
      EXPECT_EQ(first.size(), std::min<std::size_t>(5, expected.size())) << round;
    }
  }
}

// Larger random portfolios, where the search keeps only the best ideas found so far and skips photos
// that cannot beat the last one kept: with any limit, the first ideas of the full list. Common and rare
// words, repeated and non-ASCII file names (ties go by file name).
TEST(Insights, NeverSubmittedKeepsTheFirstIdeasOfAnyLimit) {
  std::mt19937 random(61);
  // The last portfolio has more distinct keywords than the keyword table first makes room for.
  for (const auto& [photos, words] : {std::pair{60, 40u}, {200, 40u}, {1500, 40u}, {800, 1500u}}) {
    PortfolioSnapshot snapshot;
    for (int id = 1; id <= photos; ++id) {
      std::vector<std::string> keywords;
      for (int k = static_cast<int>(random() % 10); k > 0; --k) {
        const unsigned pick = random() % words;
        // Squaring crowds the picks towards low numbers: with 40 words, picks 0 to 6 all become
        // "word0", while pick 39 becomes "word38". The largest square, 1499 * 1499, still fits 32
        // bits.
        keywords.push_back("word" + std::to_string(pick * pick / words));  // low numbers are common
      }
      // About three photos share each name, so many ties reach the file name and some go past it
      // to the photo order.
      const int name = static_cast<int>(random() % (photos / 3));
      snapshot.photos.push_back(photo(
          id, (name % 7 == 0 ? "\u00e9t\u00e9" : "p") + std::to_string(name) + ".jpg", std::move(keywords)));
    }
    const char* agencies[] = {"Alamy", "Pond", "Vista"};
    for (int n = 0; n < photos * 3 / 2; ++n) {
      snapshot.submissions.push_back(
          Submission{.photoID = static_cast<std::int64_t>(random() % photos + 1),
                     .agency = agencies[random() % 3],
                     .status = random() % 4 == 0 ? Status::rejected : Status::accepted});
    }
    const Insights insights(snapshot, DemandList{});
    // The costly reference runs once, without a threshold. Filtering it afterwards gives the same
    // list as running it for each threshold, because the threshold only drops ideas and does not
    // affect which photo is the best match or how ideas are ordered.
    const auto all = pairwiseIdeas(snapshot, 0.0, 2, 0.5);
    for (const double minSimilarity : {0.0, 0.2, 0.45, 1.0}) {
      std::vector<Insights::CrossSubmitIdea> expected;
      std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                   [&](const auto& idea) { return idea.similarity >= minSimilarity; });
      // The limits run from a single idea to more than can exist: 1500 photos and 3 agencies give
      // at most 4500.
      for (const std::int64_t limit : {1, 2, 9, 60, 100'000}) {
        const auto ideas = insights.neverSubmitted(minSimilarity, 2, 0.5, limit);
        const auto kept = std::min<std::size_t>(expected.size(), static_cast<std::size_t>(limit));
        // This form of std::equal also compares the lengths, so too few or too many ideas fail as
        // well.
        EXPECT_TRUE(std::equal(ideas.begin(), ideas.end(), expected.begin(), expected.begin() + kept))
            << photos << " photos, " << minSimilarity << ", limit " << limit;
      }
    }
  }
}

}  // namespace
}  // namespace tavimond
