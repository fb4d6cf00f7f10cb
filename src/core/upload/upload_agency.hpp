#pragma once

// The agencies the upload knows and the facts of their upload servers: one constant table, built
// once on first use (thread-safe) and never changed. The user only overrides a row's host.
//
// `UploadAgencyID` is the upload's own list of agencies; it is not the keyword rules' `Agency`.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/agency_csv.hpp"

namespace tavimond {

// The four transfer protocols; `id` is the stored text.
enum class UploadProtocol { ftp, ftpsExplicit, ftpsImplicit, sftp };

namespace UploadProtocols {
const std::array<UploadProtocol, 4>& all();
std::string_view id(UploadProtocol protocol);
std::optional<UploadProtocol> fromId(std::string_view id);
// The text the upload window shows ("FTP (not encrypted)", ...).
std::string_view label(UploadProtocol protocol);
int defaultPort(UploadProtocol protocol);
bool encrypted(UploadProtocol protocol);
}  // namespace UploadProtocols

// How far the agency's own help page confirms a row's facts.
enum class Verification { verified, partly, unverified };
std::string_view verificationId(Verification verification);

enum class UploadAgencyID {
  shutterstock,
  dreamstime,
  alamy,
  rf123,
  depositphotos,
  pond5,
  adobe,
  vecteezy,
  getty
};

namespace UploadAgencyIDs {
const std::array<UploadAgencyID, 9>& all();
// The stored text, equal to the case name ("rf123").
std::string_view id(UploadAgencyID agency);
std::optional<UploadAgencyID> fromId(std::string_view id);
}  // namespace UploadAgencyIDs

// Whether the program uploads to an agency; an unsupported one carries the reason shown to the user.
struct UploadSupport {
  bool supported = true;
  std::string reason;  // empty when supported

  static UploadSupport yes() { return {}; }
  static UploadSupport no(std::string why) { return {false, std::move(why)}; }
  friend bool operator==(const UploadSupport&, const UploadSupport&) = default;
};

// Present for an agency whose server takes the agency's metadata CSV file beside the photos.
struct CSVUploadRule {
  AgencyCSV csv;
  std::string folder;  // relative to the login's home folder; empty for the home folder
  Verification verification;
  friend bool operator==(const CSVUploadRule&, const CSVUploadRule&) = default;
};

struct UploadAgency {
  UploadAgencyID id;
  std::string name;
  std::optional<std::string> host;
  int port;
  UploadProtocol transport;
  std::string remoteFolder;
  std::set<std::string> extensions;  // lower case, without the dot
  std::optional<double> minMegapixels;
  std::optional<double> maxMegapixels;
  std::optional<std::int64_t> maxBytes;
  std::optional<CSVUploadRule> csvUpload;
  UploadSupport support;
  Verification verification;
  std::string usernameHint;
  std::string notes;
  std::string source;  // the agency's help page the row's facts come from

  bool supported() const { return support.supported; }
  friend bool operator==(const UploadAgency&, const UploadAgency&) = default;

  // The nine rows, in the order of UploadAgencyID.
  static const std::vector<UploadAgency>& all();
  static const UploadAgency& named(UploadAgencyID id);
  // The rows the user may choose for upload, in table order.
  static std::vector<UploadAgency> uploadable();
};

}  // namespace tavimond
