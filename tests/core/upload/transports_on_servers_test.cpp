// The transports against real servers: curl 7.88 over FTP, explicit and implicit FTPS; OpenSSH's
// sftp over the test sshd with a key file and through an ssh-agent. All through SystemTransport.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "core/upload/system_transport.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"
#include "upload_servers.hpp"

namespace tavimond::testing {
namespace {

using Kind = TransportError::Kind;

#define REQUIRE_SERVERS()                                                                          \
  const auto loaded = UploadServers::load();                                                       \
  if (!loaded) GTEST_SKIP() << "the upload servers run only under ctest (fixture upload_servers)"; \
  const UploadServers& servers = *loaded

// Pauses are recorded, never slept: the retry schedule is checked without a clock.
struct Pauses {
  std::mutex lock;
  std::vector<double> seconds;
  RetrySleep function() {
    return [this](std::chrono::nanoseconds duration, std::stop_token) {
      std::lock_guard guard(lock);
      seconds.push_back(std::chrono::duration<double>(duration).count());
    };
  }
};

// Each test has its own known_hosts: ssh reads the account's home folder, not HOME.
std::vector<std::string> sftpExtras(const TempDir& dir) {
  return {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (dir / "known_hosts").string()};
}

SystemTransport transport(const TempDir& dir, Pauses& pauses, std::vector<double> delays = kQueueRetryDelays,
                          std::string curlPath = "/usr/bin/curl") {
  return {CurlTransport(std::move(curlPath), delays, pauses.function()),
          SftpTransport("/usr/bin/sftp", delays, pauses.function(), sftpExtras(dir))};
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Processes started by this test program that still exist.
std::vector<std::string> childrenLeft() {
  std::vector<std::string> children;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
      for (std::string pid; in >> pid;) children.push_back(pid);
    }
    ::closedir(tasks);
  }
  return children;
}

// Progress of one send: every attempt starts at 0 and never falls; the last report is the size.
struct ProgressLog {
  std::mutex lock;
  std::vector<std::int64_t> reports;
  UploadTransport::Progress function() {
    return [this](std::int64_t bytes) {
      std::lock_guard guard(lock);
      reports.push_back(bytes);
    };
  }
  void expectWellFormed(std::int64_t size) {
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), size);
    for (std::size_t i = 1; i < reports.size(); ++i) {
      if (reports[i] != 0) {
        EXPECT_GE(reports[i], reports[i - 1]) << "at report " << i;
      }
    }
  }
};

struct Target {
  const char* label;
  UploadConnection connection;
  std::filesystem::path root;  // where the login folder is on disk
};

TEST(TransportsOnServers, UploadListAndSizeOverEveryProtocol) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const std::string bytes = randomBytes(3'000'000, 1);
  writeText(dir / "local photo.jpg", bytes);

  // An ssh-agent that holds the client key, for the login without a key file.
  const std::string agentSocket = (dir / "agent.sock").string();
  ASSERT_EQ(
      std::system(("ssh-agent -a '" + agentSocket + "' > '" + (dir / "agent.out").string() + "'").c_str()),
      0);
  const std::string agentOut = readText(dir / "agent.out");
  const auto pidAt = agentOut.find("SSH_AGENT_PID=");
  ASSERT_NE(pidAt, std::string::npos);
  const pid_t agentPid = std::stoi(agentOut.substr(pidAt + 14));
  ::setenv("SSH_AUTH_SOCK", agentSocket.c_str(), 1);
  const int added = std::system(("ssh-add -q '" + servers.clientKey.string() + "' 2>/dev/null").c_str());

  const std::vector<Target> targets{
      {"ftp", servers.ftp("ok"), servers.ftpRoot / "ok"},
      {"explicit", servers.ftp("ok", UploadProtocol::ftpsExplicit, true), servers.ftpRoot / "ok"},
      {"implicit", servers.ftp("ok", UploadProtocol::ftpsImplicit, true), servers.ftpRoot / "ok"},
      {"sftp key", servers.sftp(servers.clientKey), servers.sftpRoot},
      {"sftp agent", servers.sftp(std::nullopt), servers.sftpRoot},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(target.label);
    if (std::string(target.label) == "sftp agent") {
      ASSERT_EQ(added, 0);
    }
    const std::string top = uniqueFolder("Stock");
    const std::string folder = top + "/a b";
    const std::string name = "x #%\xc3\xa9?.jpg";
    ProgressLog progress;
    try {
      system.send(target.connection, dir / "local photo.jpg", folder, name, progress.function(), {});
    } catch (const TransportError& error) {
      ADD_FAILURE() << target.label << ": " << error.what();
      continue;
    }
    EXPECT_EQ(readText(target.root / folder / name), bytes);
    progress.expectWellFormed(static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(system.remoteSize(target.connection, folder, name, {}),
              static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(system.list(target.connection, "/" + top + "//", {}), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(system.list(target.connection, folder, {}), (std::vector<std::string>{name}));
    EXPECT_EQ(system.remoteSize(target.connection, folder, "missing.jpg", {}), std::nullopt);
    EXPECT_EQ(system.remoteSize(target.connection, folder + "/missing", "x.jpg", {}), std::nullopt);
    using Sizes = std::map<std::string, std::int64_t>;
    EXPECT_EQ(system.folderSizes(target.connection, folder, {}),
              (Sizes{{name, static_cast<std::int64_t>(bytes.size())}}));
    EXPECT_EQ(system.folderSizes(target.connection, folder + "/missing", {}), Sizes{});
  }
  ::unsetenv("SSH_AUTH_SOCK");
  ::kill(agentPid, SIGTERM);
  EXPECT_TRUE(pauses.seconds.empty());
}

TEST(TransportsOnServers, SizeWithoutTheSizeCommand) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const std::string folder = uniqueFolder("nosize");
  std::filesystem::create_directories(servers.ftpRoot / "nosize" / folder);
  writeText(servers.ftpRoot / "nosize" / folder / "p.jpg", std::string(4321, 'n'));
  const auto connection = servers.ftp("nosize");
  EXPECT_EQ(system.remoteSize(connection, folder, "p.jpg", {}), 4321);
  EXPECT_EQ(system.remoteSize(connection, folder, "missing.jpg", {}), std::nullopt);
}

// SFTP sends at the same time each take a shared connection of their own; every file arrives whole.
TEST(TransportsOnServers, SftpSendsAtTheSameTime) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const auto connection = servers.sftp(servers.clientKey);
  const std::string folder = uniqueFolder("together");
  std::vector<std::string> contents;
  std::vector<std::thread> sends;
  std::vector<std::string> failures(3);
  for (int i = 0; i < 3; ++i) {
    contents.push_back(randomBytes(2'000'000, 40 + i));
    writeText(dir / ("p" + std::to_string(i) + ".jpg"), contents.back());
  }
  for (int i = 0; i < 3; ++i) {
    sends.emplace_back([&, i] {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      try {
        system.send(connection, dir / name, folder, name, [](std::int64_t) {}, {});
      } catch (const TransportError& error) {
        failures[i] = error.what();
      }
    });
  }
  for (std::thread& send : sends) send.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(readText(servers.sftpRoot / folder / ("p" + std::to_string(i) + ".jpg")), contents[i]) << i;
  }
}

TEST(TransportsOnServers, DroppedTransfersAreSentAgain) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const std::string bytes = randomBytes(2'500'000, 2);
  writeText(dir / "p.jpg", bytes);

  const std::string once = uniqueFolder("drop");
  ProgressLog progress;
  system.send(servers.ftp("dropOnce"), dir / "p.jpg", once, "p.jpg", progress.function(), {});
  EXPECT_EQ(readText(servers.ftpRoot / "dropOnce" / once / "p.jpg"), bytes);
  // The attempts as the server saw them (curl's own bar may also report a 0).
  EXPECT_EQ(servers.storCount("dropOnce", "/" + once + "/p.jpg"), 2);
  EXPECT_EQ(pauses.seconds, (std::vector<double>{2}));
  progress.expectWellFormed(static_cast<std::int64_t>(bytes.size()));

  pauses.seconds.clear();
  const std::string always = uniqueFolder("drop");
  try {
    system.send(servers.ftp("dropAlways"), dir / "p.jpg", always, "p.jpg", [](std::int64_t) {}, {});
    FAIL() << "sent";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::interrupted) << error.what();
  }
  EXPECT_EQ(servers.storCount("dropAlways", "/" + always + "/p.jpg"), 4);
  EXPECT_EQ(pauses.seconds, (std::vector<double>{2, 6, 15}));
}

TEST(TransportsOnServers, FailuresMapToTheirKinds) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const std::string bytes = randomBytes(100'000, 3);
  writeText(dir / "p.jpg", bytes);
  const auto send = [&](const UploadConnection& connection, const std::string& folder) -> TransportError {
    try {
      system.send(connection, dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {});
    } catch (const TransportError& error) {
      return error;
    }
    return TransportError(Kind::other, "no error");
  };

  const std::string shortFolder = uniqueFolder("short");
  EXPECT_EQ(send(servers.ftp("short"), shortFolder),
            TransportError(Kind::verifyFailed, "sent 100000 bytes, server has 99990"));
  EXPECT_EQ(servers.storCount("short", "/" + shortFolder + "/p.jpg"), 4);

  auto wrongPassword = servers.ftp("dropOnce");
  wrongPassword.password = "wrong";
  const int refusedBefore = servers.refusedLogins("dropOnce");
  EXPECT_EQ(send(wrongPassword, uniqueFolder("login")), TransportError(Kind::loginFailed, ""));
  EXPECT_EQ(servers.refusedLogins("dropOnce") - refusedBefore, 1);

  EXPECT_EQ(send(servers.ftp("full"), uniqueFolder("full")).kind(), Kind::quota);
  // Refused after the whole file went over ("552 Quota exceeded." in place of 226): once, no retry.
  const std::string quotaFolder = uniqueFolder("quota");
  EXPECT_EQ(send(servers.ftp("quota"), quotaFolder).kind(), Kind::quota);
  EXPECT_EQ(servers.storCount("quota", "/" + quotaFolder + "/p.jpg"), 1);
  // A plain login where the server takes only secure ones ("550 SSL/TLS required ...").
  auto plainOnTls = servers.ftp("ok");
  plainOnTls.port = servers.ftpsExplicitPort;
  EXPECT_EQ(
      send(plainOnTls, "x").what(),
      std::string("The server requires a secure connection. (550 SSL/TLS required on the control channel.)"));
  EXPECT_EQ(send(servers.ftp("ok", UploadProtocol::ftpsExplicit, false), "x").kind(), Kind::tls);
  EXPECT_EQ(send(servers.ftp("ok", UploadProtocol::ftpsImplicit, false), "x").kind(), Kind::tls);
  auto sslOnPlain = servers.ftp("ok");
  sslOnPlain.transport = UploadProtocol::ftpsExplicit;
  EXPECT_EQ(send(sslOnPlain, "x").kind(), Kind::tls);

  auto refused = servers.ftp("ok");
  refused.port = 1;
  EXPECT_EQ(send(refused, "x").kind(), Kind::cannotConnect);
  auto refusedSftp = servers.sftp(servers.clientKey);
  refusedSftp.port = 1;
  EXPECT_EQ(send(refusedSftp, "x").kind(), Kind::cannotConnect);

  EXPECT_EQ(send(servers.sftp(servers.wrongKey), "x"),
            TransportError(Kind::loginFailed, "SFTP needs an SSH key the server accepts"));
  writeText(dir / "known_hosts",
            "[127.0.0.1]:" + std::to_string(servers.sftpPort) + " " + servers.otherHostKeyLine + "\n");
  EXPECT_EQ(send(servers.sftp(servers.clientKey), "x"), TransportError(Kind::hostKey, ""));
}

// A server that takes the file and never answers: the attempt ends at the stall limit as a timeout,
// and is tried again like any other.
TEST(TransportsOnServers, AStalledSendEndsAtTheStallLimit) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const CurlTransport curl("/usr/bin/curl", {2}, pauses.function(), {}, std::chrono::seconds(2));
  writeText(dir / "p.jpg", randomBytes(100'000, 5));
  const std::string folder = uniqueFolder("noReply");
  try {
    curl.send(servers.ftp("noReply"), dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {});
    ADD_FAILURE() << "no failure";
  } catch (const TransportError& error) {
    EXPECT_EQ(error, TransportError(Kind::timeout, "nothing moved for 2 seconds"));
  }
  EXPECT_EQ(servers.storCount("noReply", "/" + folder + "/p.jpg"), 2);
  EXPECT_EQ(pauses.seconds, std::vector<double>{2});
  EXPECT_TRUE(childrenLeft().empty());
}

TEST(TransportsOnServers, BadInputStartsNoChildAndTheSecretStaysOnStandardInput) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  // The wrapper records its arguments and environment, then runs the real curl.
  const auto record = dir / "record.txt";
  writeText(dir / "curl-wrapper", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } >> '" + record.string() +
                                      "'\nexec /usr/bin/curl \"$@\"\n");
  ::chmod((dir / "curl-wrapper").c_str(), 0700);
  const auto system = transport(dir, pauses, kQueueRetryDelays, (dir / "curl-wrapper").string());
  writeText(dir / "p.jpg", "photo");

  const auto refusedDetail = [&](const UploadConnection& connection, const std::string& folder,
                                 const std::string& name, const std::filesystem::path& local) {
    try {
      system.send(connection, local, folder, name, [](std::int64_t) {}, {});
    } catch (const TransportError& error) {
      return std::string(TransportError::id(error.kind())) + ": " + error.detail();
    }
    return std::string("sent");
  };
  auto badHost = servers.ftp("ok");
  badHost.host = "h:x";
  EXPECT_EQ(refusedDetail(badHost, "a", "p.jpg", dir / "p.jpg"), "invalidInput: host name");
  EXPECT_EQ(refusedDetail(servers.ftp("ok"), "a/../..", "p.jpg", dir / "p.jpg"), "invalidInput: folder name");
  EXPECT_EQ(refusedDetail(servers.ftp("ok"), "a", "p\r.jpg", dir / "p.jpg"),
            "invalidInput: file or folder name contains a control character");
  EXPECT_EQ(refusedDetail(servers.ftp("ok"), "a", "p.jpg", dir / "gone.jpg"), "localFile: gone.jpg");
  std::filesystem::create_directories(dir / "a\nb");
  writeText(dir / "a\nb" / "p.jpg", "photo");
  EXPECT_EQ(refusedDetail(servers.sftp(servers.clientKey), "a", "p.jpg", dir / "a\nb" / "p.jpg"),
            "invalidInput: \"a?b\" has a line break or control character, which sftp cannot take");
  EXPECT_FALSE(std::filesystem::exists(record));

  const std::string folder = uniqueFolder("wrapped");
  system.send(servers.ftp("ok"), dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {});
  EXPECT_EQ(readText(servers.ftpRoot / "ok" / folder / "p.jpg"), "photo");
  const std::string recorded = readText(record);
  EXPECT_NE(recorded.find("\n-K\n-\n"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find(servers.password), std::string::npos);
  EXPECT_EQ(recorded.find("p\"w"), std::string::npos);
}

TEST(TransportsOnServers, StopDuringASlowUpload) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  writeText(dir / "big.jpg", randomBytes(16'000'000, 4));
  std::stop_source stop;
  std::chrono::steady_clock::time_point stoppedAt;
  const auto progress = [&](std::int64_t bytes) {
    if (bytes > 0 && !stop.stop_requested()) {
      stoppedAt = std::chrono::steady_clock::now();
      stop.request_stop();
    }
  };
  try {
    system.send(servers.ftp("slow"), dir / "big.jpg", uniqueFolder("slow"), "big.jpg", progress,
                stop.get_token());
    FAIL() << "sent";
  } catch (const TransportError& error) {
    EXPECT_EQ(error, TransportError(Kind::cancelled, ""));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(1));
  EXPECT_TRUE(childrenLeft().empty());
  EXPECT_TRUE(pauses.seconds.empty());
}

// Names that curl or sftp could read as patterns of several files, or as options, and a name in
// another encoding than UTF-8: each file arrives under its own name with its own bytes, beside
// files its name would match as a pattern, and its size on the server is found.
TEST(TransportsOnServers, NamesThatLookLikePatternsOrOptions) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const auto local = dir / "[2024] Rome";
  std::filesystem::create_directories(local);
  const std::vector<std::string> names{"g[1-2].jpg", "g1.jpg",   "g2.jpg",    "brace{a,b}.jpg",
                                       "bracea.jpg", "a*b?.jpg", "-dash.jpg", "caf\xe9.jpg"};
  for (std::size_t i = 0; i < names.size(); ++i)
    writeText(local / names[i], randomBytes(1000 + i * 100, 60 + i));
  const std::vector<Target> targets{{"ftp", servers.ftp("ok"), servers.ftpRoot / "ok"},
                                    {"sftp", servers.sftp(servers.clientKey), servers.sftpRoot}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.label);
    const std::string folder = uniqueFolder("[2024] Rome");
    for (const std::string& name : names) {
      try {
        system.send(target.connection, local / name, folder, name, [](std::int64_t) {}, {});
      } catch (const TransportError& error) {
        ADD_FAILURE() << name << ": " << error.what();
        continue;
      }
      EXPECT_EQ(readText(target.root / folder / name), readText(local / name)) << name;
      EXPECT_EQ(system.remoteSize(target.connection, folder, name, {}),
                static_cast<std::int64_t>(std::filesystem::file_size(local / name)))
          << name;
    }
    // A leading dash in the login folder itself.
    const std::string dashed = "-" + uniqueFolder("dash") + ".jpg";
    system.send(target.connection, local / "-dash.jpg", "", dashed, [](std::int64_t) {}, {});
    EXPECT_EQ(readText(target.root / dashed), readText(local / "-dash.jpg"));
    EXPECT_TRUE(pauses.seconds.empty()) << "a check after a send failed and was tried again";
  }
}

// Over SFTP, photos in local folders whose names hold a quotation mark or a backslash, and names with
// them on the server: each arrives with its own bytes under its own name, and its size is found.
TEST(TransportsOnServers, SftpPathsWithQuotesAndBackslashes) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  const auto connection = servers.sftp(servers.clientKey);
  const std::string folder = uniqueFolder("quotes \"q\" \\x");
  struct Case {
    std::string localFolder;
    std::string name;  // on the local disk and on the server
  };
  const std::vector<Case> cases{{"He said \"hi\"", "p.jpg"}, {"AC\\DC", "p.jpg"},
                                {"plain", "r \"x\".jpg"},    {"plain", "AC\\DC.jpg"},
                                {"plain", "x\\101\\.jpg"},   {"\\\"[*]\\", "\\*?.jpg"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.localFolder + "/" + c.name);
    const std::string sub = folder + "/" + std::to_string(i);
    std::filesystem::create_directories(dir / c.localFolder);
    const auto local = dir / c.localFolder / c.name;
    writeText(local, randomBytes(1000 + i, 80 + static_cast<unsigned>(i)));
    try {
      system.send(connection, local, sub, c.name, [](std::int64_t) {}, {});
    } catch (const TransportError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_EQ(readText(servers.sftpRoot / sub / c.name), readText(local));
    EXPECT_EQ(system.remoteSize(connection, sub, c.name, {}), static_cast<std::int64_t>(1000 + i));
  }
  EXPECT_TRUE(pauses.seconds.empty());
}

// What a send's trace tells the queue's cleanup: the server took the file, and what it held under the
// name just before, asked in the same session.
TEST(TransportsOnServers, WhatASendFoundBeforeIt) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  writeText(dir / "p.jpg", randomBytes(5000, 9));
  for (const Target& target : {Target{"ftp", servers.ftp("ok"), servers.ftpRoot / "ok"},
                               Target{"sftp", servers.sftp(servers.clientKey), servers.sftpRoot}}) {
    SCOPED_TRACE(target.label);
    const std::string folder = uniqueFolder("trace");
    const std::string name = " lead " + uniqueFolder("") + ".jpg";
    SendTrace first;
    system.send(
        target.connection, dir / "p.jpg", folder, name, [](std::int64_t) {}, {}, &first);
    EXPECT_TRUE(first.stored);
    EXPECT_TRUE(first.beforeKnown);
    EXPECT_EQ(first.before, std::nullopt);
    writeText(target.root / folder / name, "older");
    SendTrace second;
    system.send(
        target.connection, dir / "p.jpg", folder, name, [](std::int64_t) {}, {}, &second);
    EXPECT_TRUE(second.stored);
    EXPECT_TRUE(second.beforeKnown);
    EXPECT_EQ(second.before, 5);
    EXPECT_EQ(readText(target.root / folder / name), readText(dir / "p.jpg"));
  }
  // A server without a size command: taken, what it held unknown.
  SendTrace unknown;
  system.send(
      servers.ftp("nosize"), dir / "p.jpg", uniqueFolder("trace"), "p.jpg", [](std::int64_t) {}, {},
      &unknown);
  EXPECT_TRUE(unknown.stored);
  EXPECT_FALSE(unknown.beforeKnown);
}

// A server that stores a name under another (" lead.jpg" as "_lead.jpg") is told after one upload:
// sending again would not change it.
TEST(TransportsOnServers, AServerThatRenamesTheFile) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  writeText(dir / "p.jpg", randomBytes(5000, 10));
  const std::string folder = uniqueFolder("renames");
  try {
    system.send(servers.ftp("renames"), dir / "p.jpg", folder, " lead.jpg", [](std::int64_t) {}, {});
    FAIL() << "sent";
  } catch (const TransportError& error) {
    EXPECT_EQ(error, TransportError(Kind::renamed, "no file named \" lead.jpg\" there after the upload"));
    EXPECT_EQ(std::string(error.what()),
              "The server took the file but saved it under another name. (no file named \" lead.jpg\" there "
              "after the upload)");
  }
  EXPECT_EQ(servers.storCount("renames", "/" + folder + "/ lead.jpg"), 1);
  EXPECT_TRUE(std::filesystem::exists(servers.ftpRoot / "renames" / folder / "_lead.jpg"));
  EXPECT_TRUE(pauses.seconds.empty());
}

// A runtime folder whose path leaves no room for the shared connection's socket: the sessions
// connect on their own and the files still go.
TEST(TransportsOnServers, SftpWithALongRuntimeFolder) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  auto runtime = dir / "run";
  while (runtime.string().size() < 82) runtime /= "long-runtime-folder";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
  const auto connection = servers.sftp(servers.clientKey);
  EXPECT_TRUE(SftpTransport::sharedConnection(connection, sftpExtras(dir)).empty());
  writeText(dir / "p.jpg", "photo");
  const std::string folder = uniqueFolder("longrun");
  EXPECT_NO_THROW(system.send(connection, dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {}));
  EXPECT_EQ(readText(servers.sftpRoot / folder / "p.jpg"), "photo");
  EXPECT_TRUE(pauses.seconds.empty());
}

// A disk that fills up during the transfer (the server answers 451 and resets the data connection,
// which curl reports as a send failure): two attempts cut at the same byte are out of space, not a
// dropped connection tried four times. Then what the send left is removed, and only that.
TEST(TransportsOnServers, FullDiskAndWhatItLeft) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  // Larger than what the sockets between curl and the server hold, so that the reset meets curl still
  // sending.
  writeText(dir / "p.jpg", randomBytes(12'000'000, 7));
  const std::string folder = uniqueFolder("diskFull");
  const auto connection = servers.ftp("diskFull");
  try {
    system.send(connection, dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {});
    FAIL() << "sent";
  } catch (const TransportError& error) {
    EXPECT_EQ(error, TransportError(Kind::quota, "the server took 1048576 of 12000000 bytes, twice"));
  }
  EXPECT_EQ(servers.storCount("diskFull", "/" + folder + "/p.jpg"), 2);
  EXPECT_EQ(pauses.seconds, std::vector<double>{2});

  const auto onServer = servers.ftpRoot / "diskFull" / folder / "p.jpg";
  ASSERT_EQ(std::filesystem::file_size(onServer), 1048576u);
  // Kept when it is the whole file, or what the server held before the send; removed otherwise.
  for (const Target& target : {Target{"ftp", connection, servers.ftpRoot / "diskFull"},
                               Target{"sftp", servers.sftp(servers.clientKey), servers.sftpRoot}}) {
    SCOPED_TRACE(target.label);
    const auto file = target.root / folder / "p.jpg";
    if (!std::filesystem::exists(file)) {
      std::filesystem::create_directories(file.parent_path());
      writeText(file, std::string(1048576, 'p'));
    }
    system.removeRemains(target.connection, folder, "p.jpg", 1048576, std::nullopt, {});
    system.removeRemains(target.connection, folder, "p.jpg", 12'000'000, 1048576, {});
    EXPECT_TRUE(std::filesystem::exists(file));
    system.removeRemains(target.connection, folder, "p.jpg", 12'000'000, std::nullopt, {});
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NO_THROW(system.removeRemains(target.connection, folder, "p.jpg", 12'000'000, std::nullopt, {}));
  }
}

// A 1 MiB tmpfs mounted on a folder of a server's tree: a real full disk. Needs root.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// sftp-server answers a full disk with its generic "Failure", so it is not `quota`; what matters is
// that it is never taken for a finished upload. (pyftpdlib, the FTP test server, stalls the data
// connection on a full disk instead of answering, which only a 60-second timeout ends.)
TEST(TransportsOnServers, RealFullDiskIsNeverVerified) {
  REQUIRE_SERVERS();
  TempDir dir;
  Pauses pauses;
  const auto system = transport(dir, pauses);
  writeText(dir / "p.jpg", randomBytes(2'000'000, 5));
  const std::string folder = uniqueFolder("disk");
  SmallDisk disk(servers.sftpRoot / folder);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs as a full disk needs root";
  try {
    system.send(servers.sftp(servers.clientKey), dir / "p.jpg", folder, "p.jpg", [](std::int64_t) {}, {});
    FAIL() << "a file larger than the disk was taken as sent";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), Kind::other) << error.what();
    EXPECT_NE(error.detail().find("Failure"), std::string::npos) << error.detail();
  }
  EXPECT_TRUE(pauses.seconds.empty());
}

}  // namespace
}  // namespace tavimond::testing
