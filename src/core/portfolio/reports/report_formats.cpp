/*
 * Holds the table of known report layouts and picks the one a table's header fits. detect() turns
 * each of the top rows into Headers, lets every layout score them, and keeps the best row together
 * with the layouts that share its score. Only when no row scores does it fall back on
 * likelyHeaderRow(), which looks at the shape of the rows instead of their names. The layout table
 * is shared by all calls and never changes once built.
 */
#include <algorithm>

#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/text/text.hpp"

namespace tavimond::PortfolioImporter {
namespace {

using Kind = ImportFormat::Kind;

// The order of the entries carries meaning: detect() walks them in turn, so candidates come out in
// this order.
std::vector<ImportFormat> knownFormats() {
  const HeaderNames& earnings = earningsNames();
  const HeaderNames& dates = dateNames();
  return {
      {"shutterstock-earnings",
       "Shutterstock",
       "Shutterstock earnings export (one row per day)",
       true,
       "Header row checked against a real export. The file has daily totals only, no per-photo rows, and no "
       "currency (USD assumed).",
       Kind::shutterstockDaily,
       {{"date"}, {"totaldownloads"}, {"totalearnings"}},
       {"subscriptions", "ondemand", "enhanced"},
       {}},
      {"shutterstock-per-image",
       "Shutterstock",
       "Shutterstock per-image earnings",
       false,
       "Assumed layout: a Media ID column and an earnings column. Check the first import against your "
       "dashboard.",
       Kind::shutterstockPerAsset,
       {{"mediaid"}, earnings},
       {"downloads", "description", "date"},
       {}},
      {"alamy-portfolio",
       "Alamy",
       "Alamy \"Send me my data\" portfolio export",
       true,
       "Header row checked against a real export. It lists images and their status, not sales.",
       Kind::alamyPortfolio,
       {{"filename"}, {"imageref"}, {"status"}},
       {"supertags", "tags", "caption"},
       {}},
      {"alamy-sales",
       "Alamy",
       "Alamy sales report",
       false,
       "Assumed from contributors' descriptions of the report (invoice date, Alamy ref, licence type); Alamy "
       "publishes no column list.",
       Kind::alamySales,
       {{"alamyref", "imageref", "alamyimageref"},
        {"dateofinvoice", "invoicedate", "saledate", "date"},
        earnings},
       {"licencetype", "licencedetail", "region", "pseudonym", "agencyref"},
       {"supertags", "tags", "status"}},
      {"adobe-sales",
       "Adobe Stock",
       "Adobe Stock earnings or sales export",
       false,
       "Assumed layout: a content or asset ID, a date and an earnings column. Adobe publishes no column list "
       "for this download.",
       Kind::adobe,
       {{"assetid", "contentid", "fileid", "adobeid", "adobestockid"}, dates, earnings},
       {"contenttype", "licensetype", "title", "filename", "creator"},
       {"mediaid", "imageref", "alamyref"}},
      {"dreamstime-sales",
       "Dreamstime",
       "Dreamstime earnings export",
       false,
       "Assumed layout: an image ID or number, a date and a royalty column. Dreamstime's earnings page lists "
       "sales on screen; this reads a CSV saved from it.",
       Kind::dreamstime,
       {{"imageid", "imagenumber", "imageno", "photoid", "dreamstimeid", "imagecode"}, dates, earnings},
       {"imagename", "royaltypercentage", "downloadtype", "level", "filename"},
       {"mediaid", "imageref", "alamyref"}},
  };
}

// A cell with a letter in it: a column name rather than a number or a date.
bool isTextCell(const std::string& cell) {
  for (const char32_t c : text::scalars(cell)) {
    if (portfolio::isLetter(c)) return true;
  }
  return false;
}

}  // namespace

// The last row can't qualify, since it has no next row to compare widths with. With a one-cell
// title line, then a four-cell header and four-cell data, row 0 fails on its text cells and row 1
// is returned. A result of 0 may also mean that nothing matched, or that the table is empty.
std::int64_t likelyHeaderRow(const RawTable& table) {
  const std::size_t rowsToTry = std::min<std::size_t>(table.rows.size(), kHeaderRowsToTry);
  for (std::size_t row = 0; row + 1 < table.rows.size() && row < rowsToTry; ++row) {
    const auto& cells = table.rows[row];
    const auto texts = std::count_if(cells.begin(), cells.end(), isTextCell);
    if (texts >= 2 && table.rows[row + 1].size() == cells.size()) return static_cast<std::int64_t>(row);
  }
  return 0;
}

const std::vector<ImportFormat>& formats() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ImportFormat> table = knownFormats();
  return table;
}

Detection detect(const RawTable& table) {
  struct Kept {
    std::int64_t row = 0;
    int score = 0;
    std::vector<ImportFormat> formats;
  };
  std::optional<Kept> kept;
  const std::size_t rowsToTry = std::min<std::size_t>(table.rows.size(), 6);
  for (std::size_t row = 0; row < rowsToTry; ++row) {
    const Headers headers(table.rows[row]);
    int best = 0;
    std::vector<ImportFormat> reaching;
    for (const ImportFormat& format : formats()) {
      const int score = format.score(headers);
      // A higher score drops the layouts gathered so far, an equal one joins them. Scores of 0, 7,
      // 7 and 5 leave the second and third layouts in the list. The check for a positive score
      // below keeps layouts that score 0 out while best is still 0.
      if (score > best) {
        best = score;
        reaching = {format};
      } else if (score > 0 && score == best) {
        reaching.push_back(format);
      }
    }
    // The strict comparison lets the earlier row win: if rows 0 and 2 both reach 7, row 0 stays,
    // and layouts that reached 7 only on row 2 are not added to its candidates.
    if (best > 0 && (!kept || best > kept->score))
      kept = Kept{static_cast<std::int64_t>(row), best, reaching};
  }
  Detection detection;
  if (!kept) {
    // Here the format stays unset and the candidates empty; the row is only a guess from its
    // shape.
    detection.headerRow = likelyHeaderRow(table);
    return detection;
  }
  detection.headerRow = kept->row;
  detection.candidates = kept->formats;
  // With two or more candidates the format stays unset, but the header row and the candidates are
  // still returned.
  if (detection.candidates.size() == 1) detection.format = detection.candidates.front();
  return detection;
}

}  // namespace tavimond::PortfolioImporter
