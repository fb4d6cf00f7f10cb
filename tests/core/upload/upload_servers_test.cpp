// The test servers themselves, driven by the real programs: curl uploads and lists over plain FTP,
// explicit and implicit FTPS, sftp over the test sshd with a key.
#include "upload_servers.hpp"

#include <gtest/gtest.h>

#include "core/upload/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::testing {
namespace {

// Builds the text curl reads as its config, one option per line, for the FTP user "ok". `extra`
// comes last and brings its own line ends. "insecure" lets curl accept the test server's
// certificate without checking it.
std::string curlConfig(const std::string& url, const std::string& password, const std::string& extra) {
  std::string escaped;
  // Inside a quoted config value curl reads the backslash as an escape, so a"b has to be written
  // as a\"b.
  for (char c : password) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return "url = \"" + url + "\"\nuser = \"ok:" + escaped + "\"\nshow-error\nsilent\ninsecure\n" + extra;
}

TEST(UploadFixtureOnServers, CurlUploadsAndListsInAllThreeModes) {
  const auto servers = UploadServers::load();
  if (!servers) GTEST_SKIP() << "the upload servers run only under ctest (fixture upload_servers)";
  TempDir dir;
  writeText(dir / "photo.jpg", std::string(300000, 'p'));
  struct Mode {
    std::string scheme;
    int port;
    std::string extra;
  };
  // Explicit FTPS starts as plain ftp and then upgrades; ssl-reqd makes curl fail if the upgrade
  // does not happen, so the test cannot pass unencrypted. The ftps scheme uses TLS from the first
  // byte.
  for (const Mode& mode :
       {Mode{"ftp", servers->ftpPort, ""}, Mode{"ftp", servers->ftpsExplicitPort, "ssl-reqd\n"},
        Mode{"ftps", servers->ftpsImplicitPort, ""}}) {
    // A new folder for each mode, so that the listing below can hold just the one file.
    const std::string folder = uniqueFolder("fixture");
    const std::string base = mode.scheme + "://127.0.0.1:" + std::to_string(mode.port) + "/" + folder + "/";
    // -q comes first to keep curl from reading the user's own .curlrc; "-K -" takes the config
    // from standard input, which keeps the password off the command line.
    const auto put = ProcessRunner::run(
        "/usr/bin/curl", {"-q", "-K", "-"},
        curlConfig(base + "photo.jpg", servers->password,
                   mode.extra + "ftp-create-dirs\nupload-file = \"" + (dir / "photo.jpg").string() + "\"\n"),
        {}, {});
    ASSERT_EQ(put.status, 0) << put.standardError;
    const auto list =
        ProcessRunner::run("/usr/bin/curl", {"-q", "-K", "-"},
                           curlConfig(base, servers->password, mode.extra + "list-only\n"), {}, {});
    ASSERT_EQ(list.status, 0) << list.standardError;
    EXPECT_EQ(list.standardOutput, "photo.jpg\n");
    // Reads the file from the server's disk, so the check does not depend on what curl reports.
    EXPECT_EQ(readText(servers->ftpRoot / "ok" / folder / "photo.jpg"), std::string(300000, 'p'));
  }
}

TEST(UploadFixtureOnServers, SftpUploadsAndListsWithAKey) {
  const auto servers = UploadServers::load();
  if (!servers) GTEST_SKIP() << "the upload servers run only under ctest (fixture upload_servers)";
  TempDir dir;
  writeText(dir / "photo.jpg", "sftp bytes");
  const std::string folder = uniqueFolder("fixture");
  // "-b -" reads commands from standard input and ends with an error status when one fails. The
  // other options keep the user's setup out: no ssh config, only the given key, and a known_hosts
  // file in the temporary folder, which starts empty, so accept-new takes the server's key without
  // asking.
  const std::vector<std::string> args{"-b", "-",
                                      "-F", "/dev/null",
                                      "-o", "BatchMode=yes",
                                      "-o", "UserKnownHostsFile=" + (dir / "known_hosts").string(),
                                      "-o", "StrictHostKeyChecking=accept-new",
                                      "-i", servers->clientKey.string(),
                                      "-o", "IdentitiesOnly=yes",
                                      "-P", std::to_string(servers->sftpPort),
                                      "--", servers->sftpUser + "@127.0.0.1"};
  const auto run = ProcessRunner::run("/usr/bin/sftp", args,
                                      "mkdir \"" + folder + "\"\nput \"" + (dir / "photo.jpg").string() +
                                          "\" \"" + folder + "/photo.jpg\"\nls -1 \"" + folder + "\"\n",
                                      {}, {});
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_NE(run.standardOutput.find(folder + "/photo.jpg"), std::string::npos) << run.standardOutput;
  // The remote folder was given as a relative path, so it is expected directly below sftpRoot.
  EXPECT_EQ(readText(servers->sftpRoot / folder / "photo.jpg"), "sftp bytes");
}

}  // namespace
}  // namespace tavimond::testing
