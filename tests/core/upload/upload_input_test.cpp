/*
 * Checks which connections and remote paths are refused before a transfer, and in which words.
 * Each test runs a table through one validator; a helper turns the outcome into a string, so
 * accepted and refused inputs stand in the same table. A bad row breaks the rule its detail names,
 * which shows that this rule, and not another, stopped it.
 */
#include "core/upload/upload_input.hpp"

#include <gtest/gtest.h>

#include "core/upload/transport_error.hpp"

namespace tavimond {
namespace {

// The detail of the invalidInput error, or "" when the value passes.
template <typename Check>
std::string refusal(Check check) {
  // Another type of exception is not caught here and fails the test through GoogleTest.
  try {
    check();
    return "";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::invalidInput);
    return error.detail();
  }
}

TEST(UploadInput, ConnectionRules) {
  struct Row {
    // A std::string can hold a NUL byte: the row built with length 6 keeps "host\0x" whole, where
    // a plain literal would end at "host" and pass.
    std::string host;
    // Wider than 16 bits, so that 65536 reaches the check instead of wrapping to 0. The accepted
    // range is 1 to 65535.
    int port;
    UploadProtocol protocol;
    std::string user;
    std::string password;
    std::string detail;
  };
  const auto ftp = UploadProtocol::ftp;
  const auto sftp = UploadProtocol::sftp;
  // IPv6 addresses pass bare but not in brackets, and "ftp.example.com:21" is refused because the
  // port has its own field. A leading "-" is refused since ssh tools would read it as an option.
  // User names depend on the protocol: a colon fails for both FTPS kinds but passes for SFTP,
  // while "@" passes for FTP and fails for SFTP. The last literal is split because \xa0b would be
  // read as one hex escape.
  const std::vector<Row> rows{
      {"ftp.example.com", 21, ftp, "anna", "", ""},
      {"127.0.0.1", 21, ftp, "anna", "p", ""},
      {"::1", 21, ftp, "anna", "p", ""},
      {"2001:db8::7", 22, sftp, "anna", "", ""},
      {"[::1]", 21, ftp, "anna", "p", "host name"},
      {"h:x", 22, sftp, "anna", "", "host name"},
      {"ftp.example.com:21", 21, ftp, "anna", "", "host name"},
      {std::string("host\0x", 6), 21, ftp, "anna", "", "host name"},
      {"host\x1b", 21, ftp, "anna", "", "host name"},
      {" host", 21, ftp, "anna", "", "host name"},
      {"-oProxyCommand", 22, sftp, "anna", "", "host name"},
      {"a/b", 21, ftp, "anna", "", "host name"},
      {"a%b", 21, ftp, "anna", "", "host name"},
      {"user@host", 21, ftp, "anna", "", "host name"},
      {"", 21, ftp, "anna", "", "host name"},
      {"h\xc3\xa9.com", 21, ftp, "anna", "", "host name"},
      {"h", 0, ftp, "anna", "", "port"},
      {"h", 65536, ftp, "anna", "", "port"},
      {"h", 1, ftp, "anna", "", ""},
      {"h", 65535, ftp, "anna", "", ""},
      {"h", 21, ftp, "", "", "user name is empty"},
      {"h", 21, ftp, "anna", "a\tb", "user name or password contains a line break or control character"},
      {"h", 21, ftp, "an\nna", "", "user name or password contains a line break or control character"},
      {"h", 21, ftp, "anna", "p\xc2\x85q", ""},  // U+0085 is not a control character here
      {"h", 21, UploadProtocol::ftpsImplicit, "a:b", "", "user name contains a colon"},
      {"h", 21, UploadProtocol::ftpsExplicit, "a:b", "", "user name contains a colon"},
      {"h", 22, sftp, "a:b", "", ""},
      {"h", 21, ftp, "a@b", "", ""},
      {"h", 22, sftp, "a@b", "", "user name"},
      {"h", 22, sftp, "-oX", "", "user name"},
      {"h", 22, sftp,
       "a\xc2\xa0"
       "b",
       "", "user name"},
  };
  for (const Row& row : rows) {
    // Built outside refusal(): make() must accept bad values without throwing, and only validate()
    // judges them.
    const auto connection = UploadConnection::make(row.host, row.port, row.protocol, row.user, row.password);
    EXPECT_EQ(refusal([&] { UploadInput::validate(connection); }), row.detail) << row.host << " " << row.user;
  }
}

TEST(UploadInput, RemoteRules) {
  struct Row {
    std::string folder;
    // No value means that only the folder is checked; an empty string is a name, and is refused.
    std::optional<std::string> name;
    std::string detail;
  };
  // Doubled slashes and "." segments are harmless in a folder, but ".." is refused anywhere in it.
  const std::vector<Row> rows{
      {"", std::nullopt, ""},
      {"//a//b/", "x.jpg", ""},
      {"./a", "x.jpg", ""},
      {"a/../b", "x.jpg", "folder name"},
      {"..", std::nullopt, "folder name"},
      {"a", "..", "file name"},
      {"a", ".", "file name"},
      {"a", "", "file name"},
      {"a", "b/c", "file name"},
      {"a\x7f", "x", "file or folder name contains a control character"},
      {"a", "x\ny", "file or folder name contains a control character"},
  };
  for (const Row& row : rows) {
    std::optional<std::string_view> name;
    if (row.name) name = *row.name;
    EXPECT_EQ(refusal([&] { UploadInput::validateRemote(row.folder, name); }), row.detail) << row.folder;
  }
  EXPECT_FALSE(UploadInput::hasControlCharacters(""));
  // Bytes from 0x80 up belong to UTF-8 sequences and pass; 0x7F (DEL) counts as a control
  // character.
  EXPECT_FALSE(UploadInput::hasControlCharacters("a\xc2\xa0\xc2\x85"));
  EXPECT_TRUE(UploadInput::hasControlCharacters("a\x7f"));
}

}  // namespace
}  // namespace tavimond
