/*
 * Holds the constant tables behind the upload: the protocols with their stored texts, labels and
 * ports, and the agencies with their servers, limits and support. The lists are static locals
 * handed out by const reference, so they are built on first use and stay valid until the program
 * ends. Reading a stored text back walks `all()` and compares with `id()`, so a new enum case must
 * be added to both. Agency rows are found by their `id` field, and `uploadable()` copies out those
 * whose support flag is set.
 */
#include "core/upload/upload_agency.hpp"

#include "core/base/error.hpp"

namespace tavimond {

namespace UploadProtocols {

const std::array<UploadProtocol, 4>& all() {
  static const std::array<UploadProtocol, 4> kAll{UploadProtocol::ftp, UploadProtocol::ftpsExplicit,
                                                  UploadProtocol::ftpsImplicit, UploadProtocol::sftp};
  return kAll;
}

std::string_view id(UploadProtocol protocol) {
  switch (protocol) {
    case UploadProtocol::ftp: return "ftp";
    case UploadProtocol::ftpsExplicit: return "ftpsExplicit";
    case UploadProtocol::ftpsImplicit: return "ftpsImplicit";
    case UploadProtocol::sftp: return "sftp";
  }
  // Reached only by a value that is none of the named cases, such as one from a bad cast. Without
  // it such a call would run off the end of the function, which is undefined behaviour.
  return "ftp";
}

std::optional<UploadProtocol> fromId(std::string_view text) {
  for (UploadProtocol protocol : all()) {
    // The match is exact: "sftp" is found, "SFTP" is not and gives nullopt.
    if (id(protocol) == text) return protocol;
  }
  return std::nullopt;
}

std::string_view label(UploadProtocol protocol) {
  switch (protocol) {
    case UploadProtocol::ftp: return "FTP (not encrypted)";
    case UploadProtocol::ftpsExplicit: return "FTPS (explicit TLS)";
    case UploadProtocol::ftpsImplicit: return "FTPS (implicit TLS)";
    case UploadProtocol::sftp: return "SFTP (SSH key)";
  }
  return "";
}

int defaultPort(UploadProtocol protocol) {
  switch (protocol) {
    case UploadProtocol::ftp:
    // Explicit FTPS opens an ordinary FTP control connection and then switches it to TLS, so it
    // shares FTP's port 21. Implicit FTPS speaks TLS from the first byte and has a port of its
    // own, 990.
    case UploadProtocol::ftpsExplicit: return 21;
    case UploadProtocol::ftpsImplicit: return 990;
    case UploadProtocol::sftp: return 22;
  }
  return 21;
}

// Plain FTP is the one exception, so a protocol added later counts as encrypted unless it is named
// here.
bool encrypted(UploadProtocol protocol) { return protocol != UploadProtocol::ftp; }

}  // namespace UploadProtocols

std::string_view verificationId(Verification verification) {
  switch (verification) {
    case Verification::verified: return "verified";
    case Verification::partly: return "partly";
    case Verification::unverified: return "unverified";
  }
  // A value outside the enum is reported as the least confirmed level.
  return "unverified";
}

namespace UploadAgencyIDs {

const std::array<UploadAgencyID, 9>& all() {
  using enum UploadAgencyID;
  static const std::array<UploadAgencyID, 9> kAll{shutterstock, dreamstime, alamy,    rf123, depositphotos,
                                                  pond5,        adobe,      vecteezy, getty};
  return kAll;
}

std::string_view id(UploadAgencyID agency) {
  // The order must be that of UploadAgencyID, because the enum value is the index: `rf123` has the
  // value 3 and takes the fourth text. A value past the end makes `at` throw std::out_of_range.
  static constexpr std::array<std::string_view, 9> kIds{
      "shutterstock", "dreamstime", "alamy", "rf123", "depositphotos", "pond5", "adobe", "vecteezy", "getty"};
  return kIds.at(static_cast<std::size_t>(agency));
}

std::optional<UploadAgencyID> fromId(std::string_view text) {
  for (UploadAgencyID agency : all()) {
    if (id(agency) == text) return agency;
  }
  return std::nullopt;
}

}  // namespace UploadAgencyIDs

namespace {

// Every agency's set starts with the two JPEG endings and `more` adds to them: `extensions({"tif",
// "tiff"})` holds four entries, `extensions({})` just "jpg" and "jpeg".
std::set<std::string> extensions(std::initializer_list<const char*> more) {
  std::set<std::string> result{"jpg", "jpeg"};
  for (const char* extension : more) result.insert(extension);
  return result;
}

// Hosts and help pages as the agencies publish them; a user can replace any host.
std::vector<UploadAgency> makeTable() {
  using enum UploadAgencyID;
  using P = UploadProtocol;
  using V = Verification;
  // The rows are filled by position, so their values must follow the field order of UploadAgency.
  // After the extensions come the smallest and largest megapixels, the largest byte count and the
  // CSV rule. Dreamstime's 3.0, 70.0 and nullopt thus mean 3 to 70 megapixels with no byte limit
  // on record. Neighbouring fields of one type, such as the two megapixel limits, can be swapped
  // without a compile error.
  std::vector<UploadAgency> rows;
  // Byte limits are written in decimal: 50'000'000 is 50 MB, less than the 52,428,800 bytes of 50
  // MiB.
  rows.push_back(
      {shutterstock, "Shutterstock", "ftps.shutterstock.com", 21, P::ftpsExplicit, "",
       extensions({"tif", "tiff"}), 4.0, std::nullopt, 50'000'000, std::nullopt, UploadSupport::yes(),
       V::verified, "Your contributor e-mail or user name",
       "Files can take up to 72 hours to show up and are deleted if not submitted within 21 days. The "
       "CSV goes in on the Submit page, not by FTPS. Shutterstock's limit is 500 images per rolling 7 "
       "days.",
       "https://submit.shutterstock.com/help/en/articles/10617392"});
  rows.push_back(
      {dreamstime, "Dreamstime", "upload.dreamstime.com", 21, P::ftp, "", extensions({}), 3.0, 70.0,
       std::nullopt, CSVUploadRule{AgencyCSV::dreamstime, "", V::partly}, UploadSupport::yes(), V::partly,
       "Your numeric Dreamstime account id",
       "Send the photos first, then the CSV into the same folder. Check the Unfinished list on the site "
       "before re-sending a batch, or you get duplicates.",
       "https://www.dreamstime.com/ftpinstructions/index.htm"});
  rows.push_back(
      {alamy, "Alamy", "upload.alamy.com", 21, P::ftp, "Stock", extensions({}), 6.0, std::nullopt,
       std::nullopt, std::nullopt, UploadSupport::yes(), V::verified, "Your Alamy e-mail",
       "Photos go in the Stock folder as baseline JPEG. Alamy reads captions and keywords from the "
       "file, so save metadata before uploading. Your first submission is limited to 3 images.",
       "https://www.alamy.com/"});
  rows.push_back(
      {rf123, "123RF", "ftp.123rf.com", 21, P::ftp, "", extensions({}), 6.0, std::nullopt, 30'000'000,
       std::nullopt, UploadSupport::yes(), V::partly, "Your 123RF user name",
       "After the transfer, click Upload Via FTP in the Contributor Dashboard to process the batch. The "
       "FTP quota for photos is 4 GB until you process it.",
       "https://www.blog.123rf.com/3-12-creating-an-ftp-account-for-bulk-uploads"});
  rows.push_back(
      {depositphotos, "Depositphotos", "ftp.depositphotos.com", 21, P::ftp, "", extensions({}), 3.4,
       std::nullopt, 50'000'000, std::nullopt, UploadSupport::yes(), V::partly, "Your Depositphotos login",
       "The page names the host but not the port or whether TLS is offered. Test the connection before "
       "a large batch.",
       "https://help.depositphotos.com/hc/en-us/sections/360002104174-Getting-Started"});
  // Support and verification are independent: this row can be chosen for upload although its facts
  // are unverified, and the notes tell the user what is unconfirmed.
  rows.push_back(
      {pond5, "Pond5", "ftp.pond5.com", 21, P::ftp, "", extensions({"tif", "tiff", "png"}), 2.0, 170.0,
       std::nullopt, std::nullopt, UploadSupport::yes(), V::unverified, "Your Pond5 user name",
       "Pond5 asks you to set a separate FTP password first. Its FTP pages describe footage; photo "
       "upload by FTP is not confirmed.",
       "https://help.pond5.com/hc/en-us/articles/"
       "5490207819405-Using-the-FTP-File-Transfer-Protocol-Uploader"});
  // An unsupported agency keeps a full row, so `named()` still finds it and the reason can be
  // shown, while `uploadable()` leaves it out.
  rows.push_back(
      {adobe, "Adobe Stock", "sftp.contributor.adobestock.com", 22, P::sftp, "", extensions({}), 4.0, 100.0,
       45'000'000, std::nullopt,
       UploadSupport::no("Adobe's SFTP is for qualified accounts only and uses a password generated on "
                         "its upload page. Tavimond's SFTP supports SSH keys only, so upload to Adobe "
                         "in the Contributor portal."),
       V::unverified, "The numeric user name on Adobe's upload page",
       "The host comes from a contributor's client log, not an Adobe page.",
       "https://helpx.adobe.com/stock/contributor/help/uploading-content.html"});
  // The host is nullopt because the agency shows it only after sign-in, so code that reads `host`
  // must handle its absence. The CSV rule does not make the row uploadable, since `supported()`
  // looks at the support flag alone.
  rows.push_back(
      {vecteezy, "Vecteezy", std::nullopt, 22, P::sftp, "", extensions({}), 4.0, std::nullopt, 50'000'000,
       CSVUploadRule{AgencyCSV::vecteezy, "", V::partly},
       UploadSupport::no("Vecteezy shows its SFTP host, user name and password only after you sign in, "
                         "and the password is not an SSH key. Tavimond's SFTP supports SSH keys only."),
       V::partly, "Shown in the Vecteezy Content Manager",
       "For FTP uploads the CSV's Filename column leaves out the extension, which Tavimond's Vecteezy "
       "CSV already does.",
       "https://eezycontributors.zendesk.com/"});
  // `port` and `transport` are not optional fields, so they hold values here even though there is
  // no host to use them with.
  rows.push_back({getty, "Getty Images / iStock", std::nullopt, 21, P::ftp, "", extensions({}), 3.0, 256.0,
                  std::nullopt, std::nullopt,
                  UploadSupport::no("Getty and iStock take stock photos through ESP in the browser or the "
                                    "Contributor app. No FTP for stock is documented."),
                  V::partly, "", "",
                  "https://contributors.gettyimages.com/article_public.aspx?article_id=5197"});
  return rows;
}

}  // namespace

const std::vector<UploadAgency>& UploadAgency::all() {
  // The vector is const and never resized, which is why `named()` can return a reference to a row
  // that callers may keep.
  static const std::vector<UploadAgency> kTable = makeTable();
  return kTable;
}

const UploadAgency& UploadAgency::named(UploadAgencyID id) {
  for (const UploadAgency& row : all()) {
    // Searching by id rather than indexing means the order of the rows in `makeTable()` does not
    // matter here.
    if (row.id == id) return row;
  }
  // Reached only when an enum case has no row or the value is not a named case. It is an internal
  // error because nothing the user enters can cure it.
  throw Error(ErrorKind::internal, "The upload agency table misses a row.");
}

// Returns copies, so a caller can change its rows without touching the table. With the present
// flags that is six of the nine: Adobe, Vecteezy and Getty are left out.
std::vector<UploadAgency> UploadAgency::uploadable() {
  std::vector<UploadAgency> rows;
  for (const UploadAgency& row : all()) {
    if (row.supported()) rows.push_back(row);
  }
  return rows;
}

}  // namespace tavimond
