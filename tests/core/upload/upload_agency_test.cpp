/*
 * Pins the fixed facts of the upload code: the agency rows, the protocol names and ports, the text
 * form of a connection and the sentences of a transfer error. The agency tests reach the same rows
 * by position, by enum value and by filtered list, and expect the routes to agree. Expected values
 * are written out here a second time, so a changed row, port or sentence must be changed here as
 * well. The tests share no state of their own and need no order.
 */
#include "core/upload/upload_agency.hpp"

#include <gtest/gtest.h>

#include "core/upload/transport_error.hpp"
#include "core/upload/upload_connection.hpp"

namespace tavimond {
namespace {

TEST(UploadAgency, TableOrderRowsAndDerivedLists) {
  const auto& all = UploadAgency::all();
  // Stops the test on a wrong count, because the loop uses the same index for the list of ids.
  ASSERT_EQ(all.size(), 9u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const UploadAgencyID id = UploadAgencyIDs::all()[i];
    EXPECT_EQ(all[i].id, id);
    // Compares addresses, not contents: named() has to return the element inside all(), and an
    // equal copy would fail.
    EXPECT_EQ(&UploadAgency::named(id), &all[i]);
    EXPECT_EQ(UploadAgencyIDs::fromId(UploadAgencyIDs::id(id)), id);
    // Ties the two tables together: a row with implicit FTPS, for example, must carry 990.
    EXPECT_EQ(all[i].port, UploadProtocols::defaultPort(all[i].transport)) << all[i].name;
    EXPECT_FALSE(all[i].source.empty());
    // A row has a reason exactly when it is unsupported; setting one without the other fails here.
    EXPECT_EQ(all[i].supported(), all[i].support.reason.empty());
  }
  std::vector<std::string> names;
  for (const UploadAgency& row : UploadAgency::uploadable()) names.push_back(row.name);
  // Vectors compare element by element, so the order counts too.
  EXPECT_EQ(names, (std::vector<std::string>{"Shutterstock", "Dreamstime", "Alamy", "123RF", "Depositphotos",
                                             "Pond5"}));
  EXPECT_EQ(UploadAgencyIDs::id(UploadAgencyID::rf123), "rf123");
  // The lookup is case-sensitive and gives an empty result for an unknown id instead of throwing.
  EXPECT_FALSE(UploadAgencyIDs::fromId("RF123"));
}

TEST(UploadAgency, RowFacts) {
  const UploadAgency& shutterstock = UploadAgency::named(UploadAgencyID::shutterstock);
  EXPECT_EQ(shutterstock.transport, UploadProtocol::ftpsExplicit);
  EXPECT_EQ(shutterstock.extensions, (std::set<std::string>{"jpeg", "jpg", "tif", "tiff"}));
  // Megabytes are decimal: 50 MB is 50,000,000 bytes, not 52,428,800.
  EXPECT_EQ(shutterstock.maxBytes, 50'000'000);
  EXPECT_EQ(shutterstock.host, "ftps.shutterstock.com");
  const UploadAgency& pond5 = UploadAgency::named(UploadAgencyID::pond5);
  EXPECT_EQ(pond5.extensions, (std::set<std::string>{"jpeg", "jpg", "png", "tif", "tiff"}));
  EXPECT_EQ(pond5.maxMegapixels, 170.0);
  EXPECT_EQ(UploadAgency::named(UploadAgencyID::depositphotos).minMegapixels, 3.4);
  EXPECT_EQ(UploadAgency::named(UploadAgencyID::dreamstime).extensions,
            (std::set<std::string>{"jpeg", "jpg"}));

  // Only Alamy has a photo folder; only Dreamstime and Vecteezy carry a CSV rule.
  for (const UploadAgency& row : UploadAgency::all()) {
    EXPECT_EQ(row.remoteFolder, row.id == UploadAgencyID::alamy ? "Stock" : "") << row.name;
    const bool csv = row.id == UploadAgencyID::dreamstime || row.id == UploadAgencyID::vecteezy;
    EXPECT_EQ(row.csvUpload.has_value(), csv) << row.name;
  }
  // An optional without a value equals no rule, so this also fails when the rule is missing.
  EXPECT_EQ(UploadAgency::named(UploadAgencyID::dreamstime).csvUpload,
            (CSVUploadRule{AgencyCSV::dreamstime, "", Verification::partly}));

  const UploadAgency& vecteezy = UploadAgency::named(UploadAgencyID::vecteezy);
  EXPECT_FALSE(vecteezy.host);
  EXPECT_FALSE(UploadAgency::named(UploadAgencyID::getty).host);
  EXPECT_EQ(
      vecteezy.support.reason,
      "Vecteezy shows its SFTP host, user name and password only after you sign in, and the password is not "
      "an SSH key. Tavimond's SFTP supports SSH keys only.");
  EXPECT_EQ(UploadAgency::named(UploadAgencyID::getty).usernameHint, "");
  EXPECT_EQ(UploadAgency::named(UploadAgencyID::adobe).notes,
            "The host comes from a contributor's client log, not an Adobe page.");
}

TEST(UploadAgency, Protocols) {
  struct Row {
    UploadProtocol protocol;
    const char* id;
    const char* label;
    int port;
    bool encrypted;
  };
  // Both FTP and explicit FTPS use 21, since explicit FTPS starts as plain FTP and then switches
  // to TLS; implicit FTPS speaks TLS from the first byte.
  for (const Row& row : {Row{UploadProtocol::ftp, "ftp", "FTP (not encrypted)", 21, false},
                         Row{UploadProtocol::ftpsExplicit, "ftpsExplicit", "FTPS (explicit TLS)", 21, true},
                         Row{UploadProtocol::ftpsImplicit, "ftpsImplicit", "FTPS (implicit TLS)", 990, true},
                         Row{UploadProtocol::sftp, "sftp", "SFTP (SSH key)", 22, true}}) {
    EXPECT_EQ(UploadProtocols::id(row.protocol), row.id);
    EXPECT_EQ(UploadProtocols::fromId(row.id), row.protocol);
    EXPECT_EQ(UploadProtocols::label(row.protocol), row.label);
    EXPECT_EQ(UploadProtocols::encrypted(row.protocol), row.encrypted);
    // Without a port, make() fills in the protocol's default, so SFTP ends up with 22.
    const auto connection = UploadConnection::make("h", std::nullopt, row.protocol, "u", "p");
    EXPECT_EQ(connection.port, row.port);
  }
}

TEST(UploadConnection, DescriptionNeverHoldsSecrets) {
  const auto connection =
      UploadConnection::make("sftp.example.com", 2222, UploadProtocol::sftp, "anna", "secret", "/keys/id");
  // The password and the key path are left out, and the given 2222 wins over the default 22.
  EXPECT_EQ(connection.description(), "sftp://anna@sftp.example.com:2222");
}

TEST(TransportError, SentencesTransienceAndDescription) {
  using Kind = TransportError::Kind;
  int transient = 0;
  // Relies on the kinds being numbered from 0 without gaps and on `other` being the last; a kind
  // added after it would not be visited.
  for (int i = 0; i <= static_cast<int>(Kind::other); ++i) {
    const auto kind = static_cast<Kind>(i);
    EXPECT_EQ(TransportError::fromId(TransportError::id(kind)), kind);
    transient += TransportError::transient(kind);
  }
  // Four in total, and the four named below are transient, so every other kind up to `other` is
  // not.
  EXPECT_EQ(transient, 4);
  for (Kind kind : {Kind::cannotConnect, Kind::timeout, Kind::interrupted, Kind::verifyFailed}) {
    EXPECT_TRUE(TransportError(kind, "").isTransient());
  }
  EXPECT_STREQ(TransportError(Kind::cancelled, "").what(), "Cancelled.");
  // The detail follows the sentence in parentheses; with an empty detail, as in the checks around
  // this one, the parentheses go too.
  EXPECT_EQ(TransportError(Kind::quota, "552 full").errorDescription(),
            "The server says the account is out of space or over its limit. (552 full)");
  EXPECT_EQ(TransportError(Kind::localFile, "").errorDescription(),
            "Tavimond could not read the photo on this computer.");
  EXPECT_EQ(TransportError(Kind::invalidInput, "port").errorKind(), ErrorKind::invalidInput);
  EXPECT_EQ(TransportError(Kind::quota, "x"), TransportError(Kind::quota, "x"));
  EXPECT_FALSE(TransportError(Kind::quota, "x") == TransportError(Kind::quota, "y"));
  // Stopping a call is the project's one cancellation, not a transfer error.
  const TaskCancelled stopped;
  // The cast of a pointer gives null instead of throwing when the base is absent. With the base in
  // place, a handler for Cancelled also catches TaskCancelled.
  EXPECT_NE(dynamic_cast<const Cancelled*>(&stopped), nullptr);
}

}  // namespace
}  // namespace tavimond
