/*
 * Fits keyword lists to the rules of each agency and checks where each keyword ends up: kept, cut
 * past the maximum, merged into an earlier one, or dropped as empty. One agency folds keywords to
 * plain text before the limits apply; the others take the list as given. The last test ties the
 * agency table to its identifiers, their text and their JSON form.
 */
#include "core/keywords/agency_fit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace tavimond {
namespace {

using Strings = std::vector<std::string>;
using ID = Agency::ID;

// The keywords differ by their number and hold just lower-case letters, digits and single spaces,
// so folding leaves them as they are.
Strings numbered(std::size_t count, std::size_t from = 0) {
  Strings out;
  for (std::size_t i = from; i < from + count; ++i) out.push_back("keyword " + std::to_string(i));
  return out;
}

// The shortfall is counted from a minimum: shutterstock with 3 keywords is 4 under, with none 7
// under. Adobe with 60 keeps 49 and cuts 11, and no shortfall is reported for its empty list.
TEST(AgencyFit, CutsAtTheMaximumAndCountsWhatIsMissing) {
  struct Case {
    ID agency;
    std::size_t given;
    std::size_t kept;
    std::int64_t under;
  } cases[] = {
      {ID::adobe, 60, 49, 0},      {ID::adobe, 49, 49, 0},        {ID::adobe, 0, 0, 0},
      {ID::shutterstock, 3, 3, 4}, {ID::shutterstock, 0, 0, 7},   {ID::shutterstock, 51, 50, 0},
      {ID::alamy, 3, 3, 2},        {ID::alamy, 0, 0, 5},          {ID::alamy, 50, 50, 0},
      {ID::vecteezy, 3, 3, 2},     {ID::vecteezy, 0, 0, 5},       {ID::vecteezy, 52, 50, 0},
      {ID::dreamstime, 0, 0, 0},   {ID::dreamstime, 500, 500, 0},
  };
  for (const auto& c : cases) {
    const Strings given = numbered(c.given);
    AgencyFit fit = Agency::named(c.agency).fit(given);
    SCOPED_TRACE(std::string(Agency::idText(c.agency)) + " with " + std::to_string(c.given));
    EXPECT_EQ(fit.agency.id, c.agency);
    EXPECT_EQ(fit.keywords, Strings(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(c.kept)));
    // The cut part is the tail of the list in its given order, so kept and cut joined give the
    // input again.
    EXPECT_EQ(fit.cut, Strings(given.begin() + static_cast<std::ptrdiff_t>(c.kept), given.end()));
    EXPECT_EQ(fit.under, c.under);
    EXPECT_TRUE(fit.changed.empty() && fit.merged.empty() && fit.dropped.empty());
  }
}

TEST(AgencyFit, PlainAgencyFoldsMergesAndDrops) {
  const std::string cafe = "caf\u00E9";
  const std::string tokyo = "\u6771\u4EAC";
  // The first keyword folds to cafe, the second then merges into it, and the third folds to
  // nothing and is dropped. Two remain, 3 short of five.
  AgencyFit fit = Agency::named(ID::vecteezy).fit({cafe, "cafe", tokyo, "new-york"});

  EXPECT_EQ(fit.keywords, (Strings{"cafe", "new york"}));
  // A dropped keyword is listed as changed too, with an empty new form.
  EXPECT_EQ(fit.changed,
            (std::vector<AgencyFit::Change>{{cafe, "cafe"}, {tokyo, ""}, {"new-york", "new york"}}));
  EXPECT_EQ(fit.merged, Strings{"cafe"});
  EXPECT_EQ(fit.dropped, Strings{tokyo});
  EXPECT_TRUE(fit.cut.empty());
  EXPECT_EQ(fit.under, 3);
}

TEST(AgencyFit, MaximumAppliesAfterMerging) {
  // 48 distinct keywords, then 7 that fold onto earlier ones: nothing is cut.
  Strings given = numbered(48);
  // The hyphen folds to a space, so keyword-0 meets keyword 0. The 55 given exceed the maximum of
  // 50, but 48 remain after merging.
  for (std::size_t i = 0; i < 7; ++i) given.push_back("keyword-" + std::to_string(i));
  AgencyFit fit = Agency::named(ID::vecteezy).fit(given);
  EXPECT_EQ(fit.keywords.size(), 48u);
  EXPECT_EQ(fit.merged.size(), 7u);
  EXPECT_TRUE(fit.cut.empty());

  // Past the maximum, the cut takes the folded forms.
  given = numbered(50);
  // Folding keeps no upper-case letters, so the E is lost, and the hyphen becomes a space.
  given.push_back("Extra-one");
  fit = Agency::named(ID::vecteezy).fit(given);
  EXPECT_EQ(fit.cut, Strings{"xtra one"});
}

TEST(AgencyFit, OtherAgenciesTakeTheListAsGiven) {
  const Strings given{"a", "a", "Caf\u00E9", "\u6771\u4EAC"};
  for (ID id : {ID::adobe, ID::shutterstock, ID::alamy, ID::dreamstime}) {
    EXPECT_EQ(Agency::named(id).fit(given).keywords, given) << Agency::idText(id);
  }
}

TEST(Agency, TableIdentifiersAndText) {
  // Fatal on a mismatch, because the loop uses one index for both tables.
  ASSERT_EQ(Agency::all().size(), Agency::allIDs().size());
  std::unordered_set<Agency> distinct;
  for (std::size_t i = 0; i < Agency::allIDs().size(); ++i) {
    const ID id = Agency::allIDs()[i];
    EXPECT_EQ(Agency::all()[i].id, id);
    EXPECT_EQ(Agency::named(id), Agency::all()[i]);
    EXPECT_EQ(Agency::idFromText(Agency::idText(id)), id);

    nlohmann::json j = id;
    EXPECT_EQ(j, Agency::idText(id));
    EXPECT_EQ(j.get<ID>(), id);
    distinct.insert(Agency::named(id));
    // The second insert must find the first, which needs hash and equality to agree; otherwise the
    // set would hold more than five.
    distinct.insert(Agency::named(id));
  }
  EXPECT_EQ(distinct.size(), 5u);

  EXPECT_EQ(Agency::idFromText("adobe"), ID::adobe);
  // Text is matched exactly: a capital or a trailing space makes it unknown. From JSON the same
  // mismatch throws instead of giving an empty result.
  for (const char* unknown : {"Adobe", "", "adobe ", "getty"})
    EXPECT_EQ(Agency::idFromText(unknown), std::nullopt);
  EXPECT_THROW(nlohmann::json("Adobe").get<ID>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(3).get<ID>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tavimond
