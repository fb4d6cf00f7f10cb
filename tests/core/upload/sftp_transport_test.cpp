#include "core/upload/sftp_transport.hpp"

#include <gtest/gtest.h>

#include "core/upload/exit_mapping.hpp"

namespace tavimond {
namespace {

using Kind = TransportError::Kind;

std::string refusal(std::string_view text) {
  try {
    SftpTransport::quote(text);
    return "";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidInput);
    return error.detail();
  }
}

TEST(SftpTransport, ProductionArguments) {
  auto connection = UploadConnection::make("sftp.example.com", 2222, UploadProtocol::sftp, "anna", "unused");
  const auto plain = SftpTransport::arguments(connection);
  ASSERT_EQ(plain.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + 4),
            (std::vector<std::string>{"-b", "-", "-o", "BatchMode=yes"}));
  EXPECT_EQ(std::vector<std::string>(plain.end() - 4, plain.end()),
            (std::vector<std::string>{"-P", "2222", "--", "anna@sftp.example.com"}));
  connection.keyPath = "";
  EXPECT_EQ(SftpTransport::arguments(connection), plain);
  connection.keyPath = "/k/id_ed25519";
  const auto keyed = SftpTransport::arguments(connection);
  ASSERT_EQ(keyed.size(), 26u);
  EXPECT_EQ(std::vector<std::string>(keyed.begin() + 20, keyed.end()),
            (std::vector<std::string>{"-i", "/k/id_ed25519", "-o", "IdentitiesOnly=yes", "--",
                                      "anna@sftp.example.com"}));
  for (const std::string& argument : keyed) EXPECT_EQ(argument.find("unused"), std::string::npos);
  connection.host = "::1";
  EXPECT_EQ(SftpTransport::arguments(connection).back(), "anna@[::1]");
}

TEST(SftpTransport, PathsQuotingAndScripts) {
  EXPECT_EQ(SftpTransport::remotePath(""), ".");
  EXPECT_EQ(SftpTransport::remotePath("/a//b/", "x.jpg"), "a/b/x.jpg");
  EXPECT_EQ(SftpTransport::remotePath("", "-dash.jpg"), "./-dash.jpg");
  EXPECT_EQ(SftpTransport::remotePath("a", "-dash.jpg"), "a/-dash.jpg");
  EXPECT_EQ(SftpTransport::quote("a b#%\xc3\xa9.jpg"), "\"a b#%\xc3\xa9.jpg\"");
  // A quotation mark and a backslash go with a backslash before them (OpenSSH's sftp reads them back).
  EXPECT_EQ(SftpTransport::quote("/home/a/He said \"hi\"/AC\\DC/p.jpg"),
            "\"/home/a/He said \\\"hi\\\"/AC\\\\DC/p.jpg\"");
  // A line break cannot be written in a batch line: the part that holds it is named.
  EXPECT_EQ(refusal("/home/a/sho\x01ot\n2/p.jpg"),
            "\"sho?ot?2\" has a line break or control character, which sftp cannot take");
  EXPECT_EQ(refusal("/home/a/p\r.jpg"),
            "\"p?.jpg\" has a line break or control character, which sftp cannot take");
  // Patterns are literal inside the quotes; the server's pattern commands also need the braces escaped.
  EXPECT_EQ(SftpTransport::quote("[2024] Rome/g[1-2]*?{a,b}.jpg"), "\"[2024] Rome/g[1-2]*?{a,b}.jpg\"");
  EXPECT_EQ(SftpTransport::quotePattern("g[1-2]*?{a,b}.jpg"), "\"g[1-2]*?\\{a,b\\}.jpg\"");
  // The size before the put, asked in the same session (a file that is not there does not end it).
  EXPECT_EQ(SftpTransport::uploadBatch("/p/x.jpg", "a/b", "x.jpg"),
            "-mkdir \"a\"\n-mkdir \"a/b\"\n-ls -l \"a/b/x.jpg\"\nput \"/p/x.jpg\" \"a/b/x.jpg\"\n");
  EXPECT_EQ(SftpTransport::uploadBatch("/p/x.jpg", "", "x.jpg"),
            "-ls -l \"x.jpg\"\nput \"/p/x.jpg\" \"x.jpg\"\n");
}

// OpenSSH 9.2's own standard error for each case, as captured against the test sshd. sftp always
// ends with "Connection closed": the earlier lines decide.
TEST(ExitMapping, SftpTable) {
  struct Row {
    int code;
    std::string stderrText;
    Kind kind;
    std::string detail;
  };
  const std::vector<Row> rows{
      {255, "root@127.0.0.1: Permission denied (publickey).\r\nConnection closed\r\n", Kind::loginFailed,
       "SFTP needs an SSH key the server accepts"},
      {255,
       "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n@    WARNING: REMOTE HOST "
       "IDENTIFICATION "
       "HAS CHANGED!     @\r\n@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\nIT IS POSSIBLE "
       "THAT "
       "SOMEONE IS DOING SOMETHING NASTY!\r\nAdd correct host key in /tmp/kh to get rid of this message.\r\n"
       "Offending ED25519 key in /tmp/kh:1\r\n  remove with:\r\n  ssh-keygen -f \"/tmp/kh\" -R "
       "\"[127.0.0.1]:45927\"\r\nHost key for [127.0.0.1]:45927 has changed and you have requested strict "
       "checking.\r\nHost key verification failed.\r\nConnection closed\r\n",
       Kind::hostKey, ""},
      {255, "ssh: connect to host 127.0.0.1 port 1: Connection refused\r\nConnection closed\r\n",
       Kind::cannotConnect, "ssh: connect to host 127.0.0.1 port 1: Connection refused"},
      {1, "dest open \"/srv/root/nodir/x\": No such file or directory\n", Kind::notFound,
       "dest open \"/srv/root/nodir/x\": No such file or directory"},
      {1, "Can't ls: \"/srv/root/a b/none.bin\" not found\n", Kind::notFound,
       "Can't ls: \"/srv/root/a b/none.bin\" not found"},
      {1, "remote open(\"/srv/x\"): Permission denied\n", Kind::permission,
       "remote open(\"/srv/x\"): Permission denied"},
      {255, "client_loop: send disconnect: Broken pipe\r\nConnection closed\r\n", Kind::interrupted,
       "client_loop: send disconnect: Broken pipe"},
      // A dropped and a stalled session (the server's session killed, and stopped, during a put):
      // interruptions, tried again.
      {1,
       "Warning: Permanently added '[127.0.0.1]:56221' (ED25519) to the list of known hosts.\r\n"
       "Connection to 127.0.0.1 closed by remote host.\r\n",
       Kind::interrupted, "Connection to 127.0.0.1 closed by remote host."},
      {1, "Timeout, server 127.0.0.1 not responding.\r\n", Kind::interrupted,
       "Timeout, server 127.0.0.1 not responding."},
      {255, "Connection closed\r\n", Kind::interrupted, "Connection closed"},
      // Names never decide: a file called "disk full.jpg", or one with "#" in it.
      {1, "remote open(\"/srv/root/disk full.jpg\"): Permission denied\n", Kind::permission,
       "remote open(\"/srv/root/disk full.jpg\"): Permission denied"},
      {1, "dest open \"/srv/root/no space #2.jpg\": No such file or directory\n", Kind::notFound,
       "dest open \"/srv/root/no space #2.jpg\": No such file or directory"},
      {1, "Couldn't write to remote file \"/srv/a.jpg\": No space left on device\n", Kind::quota,
       "Couldn't write to remote file \"/srv/a.jpg\": No space left on device"},
      {255,
       "ssh: Could not resolve hostname nowhere.invalid: Name or service not known\r\nConnection closed\r\n",
       Kind::cannotConnect, "ssh: Could not resolve hostname nowhere.invalid: Name or service not known"},
      // No word from the server: a dropped route, a listener that never sends its banner, one that
      // closes before it. Not reached, as over FTP.
      {255, "ssh: connect to host 10.0.0.1 port 22: Connection timed out\r\nConnection closed\r\n",
       Kind::cannotConnect, "ssh: connect to host 10.0.0.1 port 22: Connection timed out"},
      {255,
       "Connection timed out during banner exchange\r\nConnection to 127.0.0.1 port 43001 timed out\r\n"
       "Connection closed\r\n",
       Kind::cannotConnect, "Connection timed out during banner exchange"},
      {255,
       "kex_exchange_identification: Connection closed by remote host\r\nConnection closed by 127.0.0.1 "
       "port 59669\r\nConnection closed\r\n",
       Kind::cannotConnect, "kex_exchange_identification: Connection closed by remote host"},
      {1, "", Kind::other, "sftp exit 1"},
  };
  for (const Row& row : rows) {
    const TransportError error = ExitMapping::sftp(row.code, row.stderrText);
    EXPECT_EQ(error.kind(), row.kind) << row.stderrText;
    EXPECT_EQ(error.detail(), row.detail) << row.stderrText;
  }
  // sftp killed by SIGPIPE, silently, when the shared connection under it broke: a dropped session.
  EXPECT_EQ(ExitMapping::sftp(13, "", true), TransportError(Kind::interrupted, "sftp ended by signal 13"));
}

}  // namespace
}  // namespace tavimond
