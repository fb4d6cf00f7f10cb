#include "core/upload/curl_transport.hpp"

#include <gtest/gtest.h>

#include "core/upload/curl_config.hpp"
#include "core/upload/exit_mapping.hpp"
#include "core/upload/remote_listing.hpp"

namespace tavimond {
namespace {

using Kind = TransportError::Kind;

UploadConnection connection(UploadProtocol protocol, std::string host = "ftp.example.com", int port = 21,
                            bool insecure = false) {
  return UploadConnection::make(std::move(host), port, protocol, "anna", "pa\"ss\\word", std::nullopt,
                                insecure);
}

TEST(CurlConfig, Urls) {
  EXPECT_EQ(CurlConfig::url(connection(UploadProtocol::ftpsExplicit), "Stock", "my photo.jpg"),
            "ftp://ftp.example.com:21/Stock/my%20photo.jpg");
  EXPECT_EQ(CurlConfig::url(connection(UploadProtocol::ftpsImplicit, "h", 990), "/a//b/", std::nullopt),
            "ftps://h:990/a/b/");
  EXPECT_EQ(CurlConfig::url(connection(UploadProtocol::ftp), "", std::nullopt), "ftp://ftp.example.com:21/");
  EXPECT_EQ(CurlConfig::url(connection(UploadProtocol::ftp, "::1"), "", "x"), "ftp://[::1]:21/x");
  EXPECT_EQ(CurlConfig::encode("a#b?c%d\xc3\xa9~._-"), "a%23b%3Fc%25d%C3%A9~._-");
}

TEST(CurlConfig, UploadTextThenItsSizeCheckInOrder) {
  const std::string text =
      CurlConfig::upload(connection(UploadProtocol::ftpsExplicit), "Stock", "a.jpg", "/p/a.jpg");
  const std::string login =
      "url = \"ftp://ftp.example.com:21/Stock/a.jpg\"\n"
      "user = \"anna:pa\\\"ss\\\\word\"\n"
      "connect-timeout = 20\nftp-skip-pasv-ip\nshow-error\ngloboff\nverbose\nssl-reqd\n";
  EXPECT_EQ(text, "fail-early\n" + login +
                      "upload-file = \"/p/a.jpg\"\n"
                      "quote = \"+*SIZE a.jpg\"\n"
                      "ftp-create-dirs\nfail\nprogress-bar\nspeed-limit = 1024\nspeed-time = 60\n"
                      "write-out = \"%{response_code} %{exitcode}\\n\"\n"
                      "next\n" +
                      login + "head\nmax-time = 60\n");
  EXPECT_EQ(CurlConfig::quote("a\tb\nc\rd\ve"), "\"a\\tb\\nc\\rd\\ve\"");
}

TEST(CurlConfig, InsecureOnlyForTlsAndSslReqdOnlyForExplicit) {
  const std::string plain = CurlConfig::head(connection(UploadProtocol::ftp, "h", 21, true), "", "x");
  EXPECT_EQ(plain.find("insecure"), std::string::npos);
  const std::string implicit =
      CurlConfig::list(connection(UploadProtocol::ftpsImplicit, "h", 990, true), "", true);
  EXPECT_NE(implicit.find("\ninsecure\n"), std::string::npos);
  EXPECT_EQ(implicit.find("ssl-reqd"), std::string::npos);
  EXPECT_TRUE(implicit.ends_with("silent\nmax-time = 60\nlist-only\n"));
  EXPECT_TRUE(plain.ends_with("head\nsilent\nmax-time = 60\n"));
}

TEST(ExitMapping, LastMessage) {
  EXPECT_EQ(ExitMapping::lastMessage("Connection closed by peer\r\n####### 45.0%\r"),
            "Connection closed by peer");
  EXPECT_EQ(ExitMapping::lastMessage("one\ntwo\n  three \n"), "three");
  EXPECT_EQ(ExitMapping::lastMessage(""), "");
  // The progress bar never reaches a text the user sees.
  EXPECT_EQ(ExitMapping::lastMessage("\r##### 12.0%\r#### curl: (55) Send failure\n"),
            "curl: (55) Send failure");
  EXPECT_EQ(ExitMapping::lastMessage("\r######    24.1%curl: (55) Send failure: Broken pipe\n"),
            "curl: (55) Send failure: Broken pipe");
}

// curl 7.88's own standard error for each case, as captured against the test servers.
TEST(ExitMapping, CurlTable) {
  struct Row {
    int code;
    std::string stderrText;
    Kind kind;
    std::string detail;
    int reply = 0;  // the write-out of an upload
    bool plainFtp = false;
  };
  const std::string bar = "\r######################                                     31.2%";
  const std::vector<Row> rows{
      {67, "curl: (67) Access denied: 530\n", Kind::loginFailed, ""},
      {25, bar + "\ncurl: (25) Failed FTP upload: 552\n", Kind::quota, "curl: (25) Failed FTP upload: 552"},
      {55, bar + "\ncurl: (55) Send failure: Connection reset by peer\n", Kind::interrupted,
       "curl: (55) Send failure: Connection reset by peer"},
      {64, "curl: (64) Requested SSL level failed\n", Kind::tls, "curl: (64) Requested SSL level failed"},
      {60,
       "curl: (60) SSL certificate problem: self-signed certificate\nMore details here: "
       "https://curl.se/docs/sslcerts.html\n\ncurl failed to verify the legitimacy of the server and "
       "therefore "
       "could not\nestablish a secure connection to it.\n",
       Kind::tls, "curl: (60) SSL certificate problem: self-signed certificate"},
      {7, "curl: (7) Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server\n",
       Kind::cannotConnect,
       "curl: (7) Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
      {9, "curl: (9) Server denied you to change to the given directory\n", Kind::permission,
       "curl: (9) Server denied you to change to the given directory"},
      {78, "curl: (78) The file does not exist\n", Kind::notFound, "curl: (78) The file does not exist"},
      // Times and byte counts are not reply codes: these stay timeouts and interruptions.
      {28, "< 220 ready\ncurl: (28) Connection timed out after 60530 milliseconds\n", Kind::timeout,
       "curl: (28) Connection timed out after 60530 milliseconds"},
      // Not a word from the server before the time ran out (an address that drops every packet).
      {28, "curl: (28) Operation timed out after 20002 milliseconds with 0 bytes received\n",
       Kind::cannotConnect, "curl: (28) Operation timed out after 20002 milliseconds with 0 bytes received"},
      {18, "curl: (18) transfer closed with 15300 bytes remaining to read\n", Kind::interrupted,
       "curl: (18) transfer closed with 15300 bytes remaining to read"},
      {28, "curl: (28) over quota\n", Kind::quota, "curl: (28) over quota"},
      {1, "", Kind::other, "curl exit 1"},
      {127, "could not start /usr/bin/curl: No such file or directory", Kind::other,
       "curl exit 127: could not start /usr/bin/curl: No such file or directory"},
      {143, "", Kind::cancelled, ""},
      // Refused at the end of the transfer: by curl's own code, or by the reply it read.
      {70, bar + "\ncurl: (70) Exceeded storage allocation\n", Kind::quota,
       "curl: (70) Exceeded storage allocation", 552},
      {18, "curl: (18) server did not report OK, got 452\n", Kind::quota,
       "curl: (18) server did not report OK, got 452", 452},
      // A connection cut after a reply that says nothing of space stays an interruption.
      {55, bar + "curl: (55) Send failure: Connection reset by peer\n", Kind::interrupted,
       "curl: (55) Send failure: Connection reset by peer", 150},
      // A plain login refused with 550 or 534 by a server that wants TLS; 530 is the password.
      {67, "curl: (67) Access denied: 550\n", Kind::tlsRequired, "", 550, true},
      {67, "curl: (67) Access denied: 530\n", Kind::loginFailed, "", 530, true},
      {67, "curl: (67) Access denied: 550\n", Kind::loginFailed, "", 550, false},
      // The servers' own replies in curl's trace, as captured from vsftpd 3.0.3, Pure-FTPd 1.0.50 and
      // ProFTPD 1.3.8: a plain login that must use TLS, wrong passwords, a disk that filled up.
      {67,
       "< 220 (vsFTPd 3.0.3)\n< 530 Non-anonymous sessions must use encryption.\n"
       "curl: (67) Access denied: 530\n",
       Kind::tlsRequired, "530 Non-anonymous sessions must use encryption.", 0, true},
      {28,
       "< 220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------\n"
       "< 220-You are user number 1 of 50 allowed.\n< 220 You will be disconnected after 15 minutes of "
       "inactivity.\n< 421-Sorry, cleartext sessions and weak ciphers are not accepted on this server.\n"
       "< 421 Please reconnect using TLS security mechanisms.\ncurl: (28) Timeout was reached\n",
       Kind::tlsRequired, "421 Please reconnect using TLS security mechanisms.", 0, true},
      {67,
       "< 220 (vsFTPd 3.0.3)\n< 331 Please specify the password.\n< 530 Login incorrect.\n"
       "curl: (67) Access denied: 530\n",
       Kind::loginFailed, "", 0, true},
      // A banner that offers TLS says nothing of the refusal.
      {67,
       "< 220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------\n< 331 User anna OK. Password "
       "required\n< 530 Login authentication failed\ncurl: (67) Access denied: 530\n",
       Kind::loginFailed, "", 0, true},
      {18,
       "< 150 Opening BINARY mode data connection for b.jpg\n< 451 Transfer aborted. Input/output error\n"
       "curl: (18) server did not report OK, got 451\n",
       Kind::quota, "451 Transfer aborted. Input/output error", 150},
      {25,
       "< 150 Ok to send data.\n< 552 Disk quota exceeded.\n" + bar + "curl: (25) Failed FTP upload: 552\n",
       Kind::quota, "552 Disk quota exceeded.", 552},
      // vsftpd resets the data connection of a full disk before curl reads its 451: a cut, for now.
      {55, "< 150 Ok to send data.\n" + bar + "curl: (55) Send failure: Connection reset by peer\n",
       Kind::interrupted, "curl: (55) Send failure: Connection reset by peer", 150},
      // After a login, words of the replies are the file's, not the server's wish for TLS.
      {78,
       "< 230 Login successful.\n< 550 ssl-tls.jpg: No such file or directory.\n"
       "curl: (78) The file does not exist\n",
       Kind::notFound, "curl: (78) The file does not exist", 0, true},
  };
  for (const Row& row : rows) {
    const TransportError error = ExitMapping::curl(row.code, row.stderrText, row.reply, row.plainFtp);
    EXPECT_EQ(error.kind(), row.kind) << row.stderrText;
    EXPECT_EQ(error.detail(), row.detail) << row.stderrText;
  }
}

TEST(RemoteListing, LongListingAndHeaders) {
  const auto entries = RemoteListing::parse(
      "total 12\r\n-rw-r--r--   1 ftp ftp  5242880 Mar  3 14:07 photo.jpg\r\n"
      "drwxr-xr-x   2 ftp ftp     4096 Jan 12  2024 Stock\r\n"
      "lrwxrwxrwx   1 ftp ftp        9 Jan 12  2024 l -> photo.jpg\n"
      "-rw-r--r--    ? root     root      3000000 Dec 17 12:14 a b/x \xc3\xa9.bin\n"
      "-rw-r--r--   1 ftp ftp 99999999999999999999 Mar  3 14:07 huge.jpg\n"
      "-rw-r--r--   1 ftp ftp        6 Dec 18 13:33  lead  two.jpg\n"
      "-rw-r--r--   1 ftp ftp        7 Dec 18 13:33 trail.jpg \n");
  using Entry = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(entries, (std::vector<Entry>{
                         {"photo.jpg", 5242880},
                         {"Stock", 4096},
                         {"l -> photo.jpg", 9},
                         {"a b/x \xc3\xa9.bin", 3000000},
                         {" lead  two.jpg", 6},  // names as the server lists them, spaces at both ends kept
                         {"trail.jpg ", 7}}));
  // Names a listing may not show as they are: asked about singly.
  for (const std::string_view name : {"a.jpg", "a b.jpg", "caf\xc3\xa9.jpg"})
    EXPECT_TRUE(RemoteListing::shows(name)) << name;
  for (const std::string_view name : {".dot.jpg", " lead.jpg", "trail.jpg ", "l -> x.jpg", "caf\xe9.jpg"})
    EXPECT_FALSE(RemoteListing::shows(name)) << name;
  // A listing read whole, or nothing when a line in it reads as no entry.
  using Sizes = std::map<std::string, std::int64_t>;
  EXPECT_EQ(RemoteListing::parseWhole("total 8\r\n-rw-r--r-- 1 ftp ftp 5 Mar  3 14:07 a b.jpg\r\n\r\n"),
            (Sizes{{"a b.jpg", 5}}));
  EXPECT_EQ(RemoteListing::parseWhole(""), Sizes{});
  EXPECT_EQ(RemoteListing::parseWhole("-rw-r--r-- 1 ftp ftp 5 Mar  3 14:07 a.jpg\n"
                                      "03-03-26  02:07PM              5 b.jpg\n"),
            std::nullopt);
  EXPECT_EQ(RemoteListing::contentLength("Last-Modified: x\r\nContent-Length: 123456\r\n"), 123456);
  EXPECT_EQ(RemoteListing::contentLength("content-length:\t+42 \r\n"), 42);
  EXPECT_FALSE(RemoteListing::contentLength("Accept-ranges: bytes\r\n"));
  EXPECT_FALSE(RemoteListing::contentLength(" Content-Length: 5\r\nContent-Length: x\r\n"));
}

TEST(CurlTransport, ProgressFromTheBar) {
  EXPECT_EQ(CurlTransport::progressBytes("\r##########                     27.5%", 1000), 275);
  EXPECT_EQ(CurlTransport::progressBytes("\r### 45.0%\r#### 46.1%", 1000), 461);
  EXPECT_EQ(CurlTransport::progressBytes("\r#### 100.0%", 12345), 12345);
  EXPECT_EQ(CurlTransport::progressBytes("no percentage", 1000), -1);
  // A percentage in the session's trace is not the bar's.
  EXPECT_EQ(CurlTransport::progressBytes("\r### 12.0%\n< 226 Transfer 100% complete\n", 1000), 120);
}

// What the transport keeps of curl's trace: never what curl sent (the password), its own notes
// aside; the server's replies, curl's messages and the bar stay, also where they share a line.
TEST(CurlTransport, TraceWithoutWhatWasSent) {
  const std::string bar = "\r######    24.1%";
  EXPECT_EQ(CurlTransport::withoutSentLines("*   Trying 127.0.0.1:21...\n< 220 ready\n> USER anna\n"
                                            "< 331 Password required\n> PASS p\"w\\:# secret\n"
                                            "< 530 Login incorrect.\n* Closing connection 0\n"
                                            "curl: (67) Access denied: 530\n"),
            "\n< 220 ready\n\n< 331 Password required\n\n< 530 Login incorrect.\n\n"
            "curl: (67) Access denied: 530\n");
  EXPECT_EQ(CurlTransport::withoutSentLines(bar + "> PASS secret\r\n{ [5 bytes data]\n" + bar + "< 150 Ok\n" +
                                            bar + "curl: (55) Send failure\n"),
            bar + "\r\n\n" + bar + "< 150 Ok\n" + bar + "curl: (55) Send failure\n");
}

// The trace of an upload run: the size check just before the STOR tells what the server held; a
// STOR counts once the server began to take the file.
TEST(CurlTransport, WhatTheUploadRunStored) {
  const std::string login = "< 220 ready\n> USER ok\n< 230 Login successful.\n> PWD\n< 257 \"/\"\n";
  const std::string bar = "\r######    24.1%";
  struct Row {
    std::string trace;
    SendTrace read;
  };
  const std::vector<Row> rows{
      // Cut before the STOR (the first connection): nothing stored.
      {login + "> CWD a\n< 550 No such file.\n> MKD a\n< 257 made\n> SIZE  lead  two.jpg\n"
               "< 213 3000000\n",
       {}},
      {login +
           "> CWD a\n< 550 No such file.\n> MKD a\n< 257 made\n> CWD a\n< 250 ok\n"
           "> SIZE  lead  two.jpg\n< 550 not retrievable.\n> STOR  lead  two.jpg\n"
           "< 150 Ok to send data.\n" +
           bar + "< 226 Transfer complete.\n> MDTM  lead  two.jpg\n< 213 20261218133429\n",
       {true, true, std::nullopt}},
      {login + "> SIZE p.jpg\n< 213 3000000\n> STOR p.jpg\n< 125 Transfer starting.\n" + bar,
       {true, true, 3000000}},
      // A server without SIZE: stored, what it held unknown.
      {login + "> SIZE p.jpg\n< 502 Command not implemented.\n> STOR p.jpg\n< 150 Ok\n", {true, false, {}}},
      // A STOR the server refused stored nothing.
      {login + "> SIZE p.jpg\n< 213 5\n> STOR p.jpg\n< 553 Could not create file.\n", {}},
  };
  for (const Row& row : rows) {
    SendTrace trace;
    CurlTransport::readStoreTrace(row.trace, trace);
    EXPECT_EQ(trace.stored, row.read.stored) << row.trace;
    EXPECT_EQ(trace.beforeKnown, row.read.beforeKnown) << row.trace;
    EXPECT_EQ(trace.before, row.read.before) << row.trace;
  }
  // A later attempt does not change what the first stored attempt found.
  SendTrace trace{true, true, std::nullopt};
  CurlTransport::readStoreTrace(rows[2].trace, trace);
  EXPECT_EQ(trace.before, std::nullopt);
}

}  // namespace
}  // namespace tavimond
