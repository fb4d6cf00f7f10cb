// The rows of the portfolio window's Photos, Top keywords, Shot list and Submissions tabs, built
// without a display from small portfolios.
#include "app/portfolio/tab_rows.hpp"

#include <gtest/gtest.h>

namespace tavimond::app {
namespace {

// The id is what sales and submissions refer to. The order of the keywords matters, because the
// subjects view reads only the first ones.
PortfolioPhoto photo(std::int64_t id, std::string name, std::vector<std::string> keywords = {}) {
  PortfolioPhoto result;
  result.id = id;
  result.fileName = std::move(name);
  result.keywords = std::move(keywords);
  return result;
}

// Agency, date and file name are fixed, so the rows differ only by photo, amount, currency and
// quantity. The sale belongs to its photo by id, not by name.
SaleRow sale(std::int64_t photoID, std::int64_t net, std::string currency, std::int64_t quantity = 1) {
  SaleRow row;
  row.photoID = photoID;
  row.agency = "Lens";
  row.fileName = "x.jpg";
  row.date = "2024-03-01";
  row.netMicros = net;
  row.currency = std::move(currency);
  row.quantity = quantity;
  return row;
}

Submission submitted(std::int64_t photoID, std::string agency, SubmissionStatus status) {
  Submission result;
  result.photoID = photoID;
  result.agency = std::move(agency);
  result.status = status;
  return result;
}

TEST(TabRows, PhotosInTheOrderOfPrimaryEarningsWithTheirAgenciesSorted) {
  PortfolioSnapshot snapshot;
  snapshot.photos = {photo(1, "IMG_10.jpg"), photo(2, "IMG_2.jpg")};
  // Without sales there is no currency and the earnings text stays empty. The names then decide,
  // with numbers compared as numbers: IMG_2 comes before IMG_10, which plain text order would
  // reverse.
  EXPECT_EQ(buildPhotoRows(Insights(snapshot, {}), std::nullopt),
            (std::vector<PhotoRow>{{2, "IMG_2.jpg", "Not submitted", 0, ""},
                                   {1, "IMG_10.jpg", "Not submitted", 0, ""}}));

  snapshot.photos.push_back(photo(3, "fox.jpg"));
  // Given out of order on purpose. The text lists capitals before small letters, so "adobe" ends
  // up after "Zeta".
  snapshot.submissions = {submitted(3, "adobe", SubmissionStatus::rejected),
                          submitted(3, "Zeta", SubmissionStatus::pending),
                          submitted(3, "Alamy", SubmissionStatus::accepted)};
  // Euros add up to 29.00 and dollars to 6.00, which makes euros primary. By euros the photos earn
  // 20.00, 9.00 and nothing, hence the order 2, 3, 1. The sales count covers both currencies: 2 +
  // 1 = 3 for the fox.
  snapshot.sales = {sale(3, 5'000'000, "USD", 2), sale(3, 9'000'000, "EUR"), sale(1, 1'000'000, "USD"),
                    sale(2, 20'000'000, "EUR")};
  const Insights insights(snapshot, {});
  ASSERT_EQ(insights.primaryCurrency(), "EUR");
  // Ordered by euros (the primary currency) while dollars are shown.
  EXPECT_EQ(buildPhotoRows(insights, std::string("USD")),
            (std::vector<PhotoRow>{
                {2, "IMG_2.jpg", "Not submitted", 1, "0.00 USD"},
                {3, "fox.jpg", "Alamy (accepted), Zeta (pending), adobe (rejected)", 3, "5.00 USD"},
                {1, "IMG_10.jpg", "Not submitted", 1, "1.00 USD"}}));
}

TEST(TabRows, KeywordsPerPhotoRoundToTheMicroThenTheCent) {
  PortfolioSnapshot snapshot;
  // "fox" and "winter" are on all three photos and "snow" on two, so a minimum of 3 leaves two
  // keywords and a minimum of 2 leaves three.
  snapshot.photos = {photo(1, "a.jpg", {"fox", "snow", "red", "winter"}),
                     photo(2, "b.jpg", {"fox", "snow", "forest", "winter"}),
                     photo(3, "c.jpg", {"fox", "field", "sun", "winter"})};
  // The total of 30,000,005 micros over three photos is 10,000,001.67, shown as 10.00. The third
  // photo sold nothing but still counts in the division.
  snapshot.sales = {sale(1, 10'000'000, "USD"), sale(2, 20'000'005, "USD")};
  const Insights insights(snapshot, {});
  const auto rows = buildKeywordRows(insights, std::nullopt, 3, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (KeywordRow{"fox", 3, 2, "30.00 USD", "10.00 USD"}));
  EXPECT_EQ(rows[1].keyword, "winter");
  // Two photos: 30,000,005 micros over 2 is 15,000,002.5, rounded away from zero.
  const auto two = buildKeywordRows(insights, std::string("USD"), 2, false);
  // All three keywords earned 30.00 in total, yet "snow" comes first: the order follows the
  // earnings per photo, 15.00 against 10.00.
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0], (KeywordRow{"snow", 2, 2, "30.00 USD", "15.00 USD"}));
  // Only the first three keywords of each photo: "winter" (fourth everywhere) is gone.
  const auto subjects = buildKeywordRows(insights, std::nullopt, 2, true);
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_EQ(subjects[0].keyword, "snow");
  EXPECT_EQ(subjects[1].keyword, "fox");

  // A sale of zero changes no sum: 10,000,000 micros over three photos is 3,333,333 and shows as
  // 3.33.
  snapshot.sales = {sale(1, 5'000'000, "USD"), sale(2, 5'000'000, "USD"), sale(3, 0, "USD")};
  EXPECT_EQ(buildKeywordRows(Insights(snapshot, {}), std::nullopt, 3, false)[0].each, "3.33 USD");
}

TEST(TabRows, TheShotListHoldsAtMostThirtySearches) {
  DemandList demand;
  // Forty searches with demand falling from 40 to 1. The list starts with the strongest, and the
  // ten weakest drop out.
  for (int i = 0; i < 40; ++i) demand.terms["term " + std::to_string(100 + i)] = 40.0 - i;
  const auto rows = buildShotRows(Insights({}, demand), std::nullopt);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0].term, "term 100");
  EXPECT_EQ(rows[0].kind, "Buyers search it");
  EXPECT_TRUE(buildShotRows(Insights(), std::nullopt).empty());
}

TEST(TabRows, AcceptanceRoundsInTheTableAndCutsInTheIdeas) {
  PortfolioSnapshot snapshot;
  // Photos 1 and 4 share three keywords out of five different ones. Photo 1 was accepted by Lens
  // and photo 4 was never sent there, which makes photo 4 the one idea.
  snapshot.photos = {photo(1, "dunes_morning.jpg", {"dunes", "sand", "desert", "morning"}),
                     photo(2, "b.jpg", {"x"}), photo(3, "c.jpg", {"y"}),
                     photo(4, "sunset_dunes.jpg", {"dunes", "sand", "desert", "sunset"})};
  // Photos 1 to 4 exist already, so only 5 to 8 are added. Frame accepts one of eight, 12.5%,
  // which the table shows as 12%.
  for (std::int64_t id = 1; id <= 8; ++id) {
    if (id > 4) snapshot.photos.push_back(photo(id, "p" + std::to_string(id) + ".jpg"));
    snapshot.submissions.push_back(
        submitted(id, "Frame", id == 1 ? SubmissionStatus::accepted : SubmissionStatus::rejected));
  }
  snapshot.submissions.push_back(submitted(1, "Lens", SubmissionStatus::accepted));
  snapshot.submissions.push_back(submitted(2, "Lens", SubmissionStatus::accepted));
  snapshot.submissions.push_back(submitted(3, "Lens", SubmissionStatus::rejected));
  // A removed photo counts neither as a decision nor as waiting, so Lens stays at two of three:
  // 67% in the table, but 66% in the idea, where the share is cut.
  snapshot.submissions.push_back(submitted(5, "Lens", SubmissionStatus::removed));
  // Pending and submitted both count as waiting. With no decision there is no share to work out,
  // so the row shows words in place of a percentage.
  snapshot.submissions.push_back(submitted(6, "Quiet", SubmissionStatus::pending));
  snapshot.submissions.push_back(submitted(7, "Quiet", SubmissionStatus::submitted));
  const auto rows = buildSubmissionRows(Insights(snapshot, {}));
  ASSERT_FALSE(rows.empty);
  EXPECT_EQ(rows.rates, (std::vector<SubmissionRows::Rate>{{"Frame", 1, 7, 0, "12%"},
                                                           {"Lens", 2, 1, 0, "67%"},
                                                           {"Quiet", 0, 0, 2, "no decisions yet"}}));
  // Three shared of five keywords: 60%.
  EXPECT_EQ(rows.ideas,
            (std::vector<std::string>{
                "sunset_dunes.jpg: try Lens (accepts 66%, 60% keyword overlap with dunes_morning.jpg)"}));

  EXPECT_TRUE(buildSubmissionRows(Insights()).empty);
  // In binary, 0.58 times 100 comes out just under 58, and plain cutting would give 57. The cut
  // has to forgive that tiny error and still keep 0.999 at 99.
  for (const auto& [share, percent] : std::vector<std::pair<double, std::int64_t>>{
           {29.0 / 50.0, 58}, {0.58, 58}, {2.0 / 3.0, 66}, {0.25, 25}, {1.0, 100}, {0.0, 0}, {0.999, 99}})
    EXPECT_EQ(cutPercent(share), percent) << share;
}

}  // namespace
}  // namespace tavimond::app
