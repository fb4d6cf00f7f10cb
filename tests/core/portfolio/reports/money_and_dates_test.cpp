/*
 * Checks how report cells, as raw text, become amounts in whole micros, currency codes and ISO
 * dates, and how amounts are written back. Most tests run a table of texts with their expected
 * results, where an empty optional means the text must be refused, not read as zero or as a
 * default. Two questions a single cell can't settle, comma or point decimals and day or month
 * first, go in as optional hints. Other tests cover the functions that draw such a hint from a
 * column's texts, so parsing and detection have to agree on which texts are ambiguous.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/portfolio/reports/date_parser.hpp"
#include "core/portfolio/reports/money.hpp"

namespace tavimond {
namespace {

// Stands for "no hint" in both tables: for the decimal sign in the money cases and for the day and
// month order in the date cases.
constexpr std::optional<bool> kAny = std::nullopt;

TEST(Money, ParseMicros) {
  struct Case {
    std::string text;
    std::optional<bool> decimalComma;
    std::optional<std::int64_t> micros;
  };
  // A single separator with three digits after it is the hard case. With no hint, "1,234" is 1234
  // but "1.234" is 1.234, and a hint turns either one. "0,500" and "1234,567" need no hint, as
  // neither can be a thousands group, so their comma is the decimal sign. Beyond six decimals,
  // halves round away from zero: 0.0000005 gives 1 micro and -0.0000005 gives -1. The size limit
  // counts digits, not value, so "0000000000001" with its thirteen digits is refused like
  // 1000000000000.
  const std::vector<Case> cases = {
      {"1,234.56", kAny, 1'234'560'000},
      {"1.234,56", kAny, 1'234'560'000},
      {"1,234", false, 1'234'000'000},
      {"1,234", kAny, 1'234'000'000},
      {"1,234", true, 1'234'000},
      {"1.234", true, 1'234'000'000},
      {"1.234", false, 1'234'000},
      {"1.234", kAny, 1'234'000},
      {"0,500", kAny, 500'000},
      {"12,34", kAny, 12'340'000},
      {"1234,567", kAny, 1'234'567'000},
      {"1,234,567", kAny, 1'234'567'000'000},
      {"1,234,56", kAny, std::nullopt},
      {"1.2.3", kAny, std::nullopt},
      {"1.234.567,891", kAny, 1'234'567'891'000},
      {"(0.35)", kAny, -350'000},
      {"-$5.00", kAny, -5'000'000},
      {"$-5.00", kAny, -5'000'000},
      {"5.00-", kAny, -5'000'000},
      {"\xE2\x88\x92"
       "5.00",
       kAny, -5'000'000},  // minus sign U+2212
      // Any negative mark makes a refund, whether or not another one stands too.
      {"(-5)", kAny, -5'000'000},
      {"-5-", kAny, -5'000'000},
      {"+5", kAny, 5'000'000},
      {"5.00 USD", kAny, 5'000'000},
      {"\xE2\x82\xAC 5", kAny, 5'000'000},
      {"1 234,56", kAny, 1'234'560'000},
      {"1'234.56", kAny, 1'234'560'000},
      {"1\xE2\x80\xAF"
       "234,56",
       kAny, 1'234'560'000},
      {".5", kAny, 500'000},
      {"5.", kAny, 5'000'000},
      {"-", kAny, std::nullopt},
      {"abc", kAny, std::nullopt},
      {"1.5e3", kAny, std::nullopt},
      {"--5", kAny, std::nullopt},
      {"", kAny, std::nullopt},
      {"0.0000005", kAny, 1},
      {"0.0000004999", kAny, 0},
      {"-0.0000005", kAny, -1},
      {"999999999999.99", kAny, 999'999'999'999'990'000},
      {"1000000000000", kAny, std::nullopt},
      {"0000000000001", kAny, std::nullopt},
  };
  for (const Case& c : cases) {
    // The same text stands in the table under different hints with different results, so a failure
    // has to print the hint too.
    EXPECT_EQ(Money::parseMicros(c.text, c.decimalComma), c.micros)
        << c.text << " with hint " << (c.decimalComma ? (*c.decimalComma ? "comma" : "point") : "none");
  }
}

TEST(Money, DetectDecimalComma) {
  // In "3.456,7" the point groups thousands and the comma comes last, so it speaks for the comma
  // as "1,5" does.
  EXPECT_TRUE(Money::detectDecimalComma({"1,5", "2,25", "3.456,7"}));
  EXPECT_FALSE(Money::detectDecimalComma({"1,234", "5.5"}));
  // One text for each side settles nothing, and the answer falls back to false, as it does for an
  // empty list.
  EXPECT_FALSE(Money::detectDecimalComma({"1,5", "2.5"}));
  EXPECT_FALSE(Money::detectDecimalComma({}));
}

TEST(Money, Currency) {
  // A three-letter code counts in any case but has to stand as a word of its own: "EURO" does not
  // give EUR. A code also wins over a symbol, so "chf 5" followed by a euro sign is CHF. An
  // unknown prefix such as "XY$" gives no currency, since falling back to USD would book the
  // amount in the wrong one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Earnings (usd)", "USD"},
      {"CA$ 12", "CAD"},
      {"C$12", "CAD"},
      {"A$12", "AUD"},
      {"AU$ 12", "AUD"},
      {"12 \xE2\x82\xAC", "EUR"},
      {"\xC2\xA3"
       "3",
       "GBP"},
      {"\xC2\xA5"
       "300",
       "JPY"},
      {"$5", "USD"},
      {"US$5", "USD"},
      {"EURO 5", std::nullopt},
      {"5.00", std::nullopt},
      // A dollar after letters names that dollar, never the US one.
      {"R$ 5", "BRL"},
      {"NZ$5", "NZD"},
      {"HK$ 5", "HKD"},
      {"S$5", "SGD"},
      {"MX$5", "MXN"},
      {"XY$ 5", std::nullopt},
      {"chf 5 \xE2\x82\xAC", "CHF"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Money::currency(text), expected) << text;
}

TEST(Money, Format) {
  EXPECT_EQ(Money::format(1'234'567, "EUR"), "1.23 EUR");
  // Halves of a cent round away from zero: 1.235 becomes 1.24, and below -0.005 becomes -0.01.
  EXPECT_EQ(Money::format(1'235'000, "EUR"), "1.24 EUR");
  // An amount that rounds to zero loses its minus sign, so "-0.00" is not written.
  EXPECT_EQ(Money::format(-4'999, "USD"), "0.00 USD");
  EXPECT_EQ(Money::format(-5'000, "USD"), "-0.01 USD");
  // The rounding has to carry into the whole part: 999.995 becomes 1000.00.
  EXPECT_EQ(Money::format(999'995'000, "USD"), "1000.00 USD");
  // The lowest 64-bit value has no positive counterpart, so code that negates the amount before
  // splitting it would overflow here.
  EXPECT_EQ(Money::format(INT64_MIN, "USD"), "-9223372036854.78 USD");
  EXPECT_DOUBLE_EQ(Money::toDouble(-2'500'000), -2.5);
}

TEST(DateParser, Iso) {
  struct Case {
    std::string text;
    std::optional<bool> dayFirst;
    std::optional<std::string> date;
  };
  // Without a hint a slashed date is month first, unless the numbers forbid it: 03/04/2023 is
  // March 4, while 13/14/2023 fits neither order. A month without a day becomes its first day.
  // Days that don't exist are refused, not rolled over, so 2023-02-29 does not turn into March 1.
  // Dotted dates give up day first only where it can't hold, as in 04.13.2024. The length limit
  // covers the blanks as well: 115 characters in all still pass, 215 do not.
  const std::vector<Case> cases = {
      {"2024-03-12", kAny, "2024-03-12"},
      {"12 Mar 2024", kAny, "2024-03-12"},
      {"Mar 12 2024", kAny, "2024-03-12"},
      {"March 12th, 2024", kAny, "2024-03-12"},
      {"2024 Mar 12", kAny, "2024-03-12"},
      {"2024-03-12T10:30:00Z", kAny, "2024-03-12"},
      {"2024-03-12 10:30 PM", kAny, "2024-03-12"},
      {"2024-03-12 10:30:15.25+01:00", kAny, "2024-03-12"},
      {"31.12.2023", kAny, "2023-12-31"},
      {"12/31/2023", kAny, "2023-12-31"},
      {"03/04/2023", true, "2023-04-03"},
      {"03/04/2023", false, "2023-03-04"},
      {"03/04/2023", kAny, "2023-03-04"},
      {"13/14/2023", kAny, std::nullopt},
      {"March 2024", kAny, "2024-03-01"},
      {"2024-03", kAny, "2024-03-01"},
      {"2024 Mar", kAny, "2024-03-01"},
      {"03/2024", kAny, "2024-03-01"},
      {"August 2024", kAny, "2024-08-01"},
      {"13/2024", kAny, std::nullopt},
      {"12-Mar-24", kAny, "2024-03-12"},
      // Two-digit years: 69 to 99 are the 1900s, so 89 is 1989, before the years a report holds.
      {"1 Jan 89", kAny, std::nullopt},
      {"1 Jan 95", kAny, "1995-01-01"},
      {"1 Jan 68", kAny, "2068-01-01"},
      {"1 Jan 1989", kAny, std::nullopt},
      {"2023-02-29", kAny, std::nullopt},
      {"Feb 29 2024", kAny, "2024-02-29"},
      {"2024-13-05", kAny, std::nullopt},
      {"Tuesday, 12 March 2024", kAny, std::nullopt},
      {"20240312", kAny, std::nullopt},
      {"  ", kAny, std::nullopt},
      {"1/2/99999999999999999999", kAny, std::nullopt},
      // Dotted dates are day first, whatever the order asked for slashed ones.
      {"10.04.2024", kAny, "2024-04-10"},
      {"10.04.2024", false, "2024-04-10"},
      {"04.13.2024 09:15", kAny, "2024-04-13"},
      // Times of day in their forms, and runs of white space of any length before them.
      {"2024-03-12T1:30", kAny, "2024-03-12"},
      {"2024-03-12 \t 10:30:00 am", kAny, "2024-03-12"},
      {"2024-03-12 10:30 +0100", kAny, "2024-03-12"},
      {"2024-03-12" + std::string(100, ' ') + "10:30", kAny, "2024-03-12"},
      {"2024-03-12T123:45", kAny, std::nullopt},
      {"2024-03-12" + std::string(200, ' ') + "10:30", kAny, std::nullopt},  // longer than a date
      {"2024-03-12" + std::string(10'000'000, ' ') + ":", kAny, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DateParser::iso(c.text, c.dayFirst), c.date) << c.text;
}

TEST(DateParser, DayFirstHintAndMonthLengths) {
  // A number above 12 is the evidence: 31 in the first place proves day first, and in the second
  // place month first.
  EXPECT_EQ(DateParser::dayFirstHint({"31/01/2024", "15/02/2024"}), true);
  EXPECT_EQ(DateParser::dayFirstHint({"01/31/2024"}), false);
  // Dates that prove opposite orders cancel out, and the result is empty just as it is with no
  // evidence, so callers can't tell the two apart.
  EXPECT_EQ(DateParser::dayFirstHint({"31/01/2024", "01/31/2024"}), std::nullopt);
  EXPECT_EQ(DateParser::dayFirstHint({"2024-01-31"}), std::nullopt);
  EXPECT_EQ(DateParser::dayFirstHint({"", "03/04/2024"}), std::nullopt);
  EXPECT_EQ(DateParser::dayFirstHint({}), std::nullopt);

  // Ambiguous means that both leading numbers could be a month, even if both orders give the same
  // day, as in 12/12/24. Dotted and year-first dates have one fixed order, and "01/02" has no year
  // to make it a full date.
  for (const auto& [text, ambiguous] : std::vector<std::pair<std::string, bool>>{{"01/02/2024", true},
                                                                                 {" 12/12/24 10:00", true},
                                                                                 {"13/02/2024", false},
                                                                                 {"01.02.2024", false},
                                                                                 {"2024/01/02", false},
                                                                                 {"01/02", false}}) {
    EXPECT_EQ(DateParser::isAmbiguousNumeric(text), ambiguous) << text;
  }

  // Century years are leap years only when 400 divides them, so 1900 has 28 days in February and
  // 2000 has 29.
  EXPECT_EQ(DateParser::daysIn(2, 1900), 28);
  EXPECT_EQ(DateParser::daysIn(2, 2000), 29);
  EXPECT_EQ(DateParser::daysIn(2, 2023), 28);
  EXPECT_EQ(DateParser::daysIn(4, 2023), 30);
  // A month out of range still gets 31 days and no error. The month therefore needs a check of its
  // own: by the day alone, 2024-13-05 would pass.
  EXPECT_EQ(DateParser::daysIn(13, 2023), 31);
}

}  // namespace
}  // namespace tavimond
