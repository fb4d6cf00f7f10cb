// libFuzzer target for agency report reading: the delimited reader, layout detection and the report
// parsers, and the amount and date readers on the raw input. Beyond memory safety it checks what they
// promise: any bytes give a table or the error empty, notText or tooLarge; a table's rows and line
// numbers pair up, rise and hold no blank row; a sale names a photo or a day; an amount stays below
// 10^18 micros; a date is a real day from 1990 to 2100 in yyyy-mm-dd form.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/date_parser.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/money.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "date_checks.hpp"

using namespace tavimond;

namespace {

using fuzz::check;
using fuzz::checkDate;

void checkTable(const RawTable& table) {
  check(!table.rows.empty());
  check(table.rows.size() == table.rowNumbers.size());
  check(table.delimiter == ',' || table.delimiter == '\t' || table.delimiter == ';');
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    check(table.rowNumbers[i] > previous);
    previous = table.rowNumbers[i];
    bool blank = true;
    for (const std::string& cell : table.rows[i]) blank = blank && cell.empty();
    check(!blank);
  }
}

// A sale names a photo or a day: a row with neither is a totals row.
void checkNamesPhotoOrDay(const ParsedSale& sale) {
  check(!sale.date.empty() || !sale.assetID.empty() || !sale.fileName.empty() || !sale.title.empty());
}

void parseEveryWay(const RawTable& table) {
  const PortfolioImporter::Detection detection = PortfolioImporter::detect(table);
  check(detection.format.has_value() == (detection.candidates.size() == 1));
  for (const ImportFormat& format : PortfolioImporter::formats()) {
    const ParsedFile file = PortfolioImporter::parse(table, format, detection.headerRow);
    for (const ParsedSale& sale : file.sales) {
      check(sale.rowHash.size() == 64 && sale.cellHash.size() == 64);
      checkNamesPhotoOrDay(sale);
    }
  }
  GenericMapping mapping = GenericMapping::suggest(table, detection.headerRow, "Agency");
  try {
    for (const ParsedSale& sale : PortfolioImporter::parse(table, mapping).sales) checkNamesPhotoOrDay(sale);
  } catch (const PortfolioError& error) {
    check(error.kind() == PortfolioError::Kind::badMapping);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const RawTable table = DelimitedReader::read(bytes);
    checkTable(table);
    parseEveryWay(table);
  } catch (const PortfolioError& error) {
    check(error.kind() == PortfolioError::Kind::empty || error.kind() == PortfolioError::Kind::notText);
  }

  // The amount and date readers take cells of any text; here the raw bytes, cut to cell size.
  const std::string cell(bytes.substr(0, 256));
  for (const std::optional<bool> hint :
       {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    if (const auto micros = Money::parseMicros(cell, hint)) {
      check(*micros < 1'000'000'000'000'000'000 && *micros > -1'000'000'000'000'000'000);
      (void)Money::format(*micros, "USD");
    }
    checkDate(DateParser::iso(cell, hint));
  }
  (void)Money::currency(cell);
  (void)Money::detectDecimalComma({cell});
  (void)DateParser::dayFirstHint({cell});
  return 0;
}
