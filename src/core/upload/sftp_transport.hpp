#pragma once

// SFTP through the system's sftp program in batch mode: the connection becomes fixed options, the
// work a short batch script on standard input. Logins use SSH keys only (a key file, or the agent
// and SSH setup of the user); sftp never asks for a password, so it never hangs on a prompt.
//
// Sessions to one server share SSH connections (OpenSSH's ControlMaster): the first starts a master
// whose socket is "tavimond/ssh-<hash>" in the user's runtime folder, and the next sessions (a folder
// listing, the put with its check, the next files) run over it without a new handshake. Sessions of
// one transport object that run at the same time each take a connection of their own ("ssh-<hash>-1"
// for the second, and so on): one master encrypts for all its sessions on one processor, and a put
// over a connection that is not busy goes faster. The hash covers everything that decides the login
// (user, host, port, key and the extra arguments), so a session never borrows another login's
// connection. A master ends 60 s after its last session, also when the program was killed meanwhile.
// Without a runtime folder, or when its path is too long for a socket address, every session
// connects on its own.
//
// Names travel in double quotes, inside which sftp takes * ? [ ] literally, for local and remote
// paths alike; only the commands that expand patterns on the server (ls, rm) also expand { }, which
// they are given escaped. A quotation mark and a backslash are written with a backslash before them,
// which every command of OpenSSH's sftp (9.2) reads back as the character itself. A line break or
// another control character cannot be written in a batch line: such a path is refused with
// TransportError(invalidInput) naming the part of the path that holds it, before sftp starts. A path
// that begins with "-" is written "./-..." so that no command reads it as options.
//
// An upload's batch asks the file's size before the put and after it, in the one session; the size
// before and whether the put was reached go into the send's trace (SendTrace).

#include <functional>
#include <string>
#include <vector>

#include "core/upload/process_runner.hpp"
#include "core/upload/session_slots.hpp"
#include "core/upload/upload_transport.hpp"
#include "core/upload/with_retry.hpp"

namespace tavimond {

class SftpTransport : public UploadTransport {
 public:
  // `extraArguments` (empty in the program) stand after the fixed options, before "--".
  explicit SftpTransport(std::string sftpPath = "/usr/bin/sftp", std::vector<double> retryDelays = {},
                         RetrySleep sleep = sleepUnlessStopped, std::vector<std::string> extraArguments = {});

  std::vector<std::string> list(const UploadConnection& connection, std::string_view folder,
                                std::stop_token stop) const override;
  std::optional<std::int64_t> remoteSize(const UploadConnection& connection, std::string_view folder,
                                         std::string_view name, std::stop_token stop) const override;
  void send(const UploadConnection& connection, const std::filesystem::path& local, std::string_view folder,
            std::string_view name, const Progress& progress, std::stop_token stop,
            SendTrace* trace = nullptr) const override;
  std::optional<std::map<std::string, std::int64_t>> folderSizes(const UploadConnection& connection,
                                                                 std::string_view folder,
                                                                 std::stop_token stop) const override;
  void removeRemains(const UploadConnection& connection, std::string_view folder, std::string_view name,
                     std::int64_t complete, std::optional<std::int64_t> before,
                     std::stop_token stop) const override;

  const std::string& sftpPath() const { return sftpPath_; }
  const std::vector<double>& retryDelays() const { return retryDelays_; }

  static std::vector<std::string> arguments(const UploadConnection& connection,
                                            const std::vector<std::string>& extra = {});
  // One batch-command argument in double quotes, taken literally by put and mkdir.
  static std::string quote(std::string_view argument);
  // The same for the operand of a command that expands patterns on the server (ls, rm).
  static std::string quotePattern(std::string_view argument);
  // "a/b/x.jpg"; "." for the login folder itself; "./-x.jpg" for a path that begins with "-".
  static std::string remotePath(std::string_view folder, std::optional<std::string_view> name = std::nullopt);
  static std::string uploadBatch(std::string_view localPath, std::string_view folder, std::string_view name);
  // The options that share connection number `slot` (see above); none without a runtime folder.
  static std::vector<std::string> sharedConnection(const UploadConnection& connection,
                                                   const std::vector<std::string>& extra, int slot = 0);

 private:
  // `seen` is given the output first, also that of a run the stop ended.
  using Seen = std::function<void(const ProcessOutput& output)>;
  ProcessOutput exec(const UploadConnection& connection, const std::string& script,
                     const std::stop_token& stop, const Seen& seen = {}) const;
  // One run of an "ls -l" script for the file `name`: its size, or nothing when it is not there.
  std::optional<std::int64_t> remoteSizeOnce(const UploadConnection& connection, const std::string& script,
                                             std::string_view name, const std::stop_token& stop) const;

  std::string sftpPath_;
  std::vector<double> retryDelays_;
  RetrySleep sleep_;
  std::vector<std::string> extraArguments_;
  std::shared_ptr<SessionSlots> slots_ = std::make_shared<SessionSlots>();
};

}  // namespace tavimond
