#include "core/upload/sftp_transport.hpp"

#include <sys/un.h>

#include <optional>
#include <system_error>

#include "core/app_support/user_folders.hpp"
#include "core/base/sha256.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/private_entries.hpp"
#include "core/text/text.hpp"
#include "core/upload/exit_mapping.hpp"
#include "core/upload/remote_listing.hpp"
#include "core/upload/remote_path.hpp"
#include "core/upload/sent_file.hpp"
#include "core/upload/upload_input.hpp"

namespace tavimond {

namespace {

using Kind = TransportError::Kind;

constexpr std::size_t kListenerSuffix = 17;

std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// sftp writes a byte it cannot show in the child's locale as a backslash and three octal digits
// (LANG names en_US.UTF-8, which a machine may not have). Names never hold a backslash (quote
// refuses them), so every such sequence is an escaped byte.
std::string unescapedOutput(const std::string& bytes) {
  std::string result;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto octal = [&](std::size_t at) {
      return at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7';
    };
    if (bytes[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3) && bytes[i + 1] <= '3') {
      result +=
          static_cast<char>((bytes[i + 1] - '0') * 64 + (bytes[i + 2] - '0') * 8 + (bytes[i + 3] - '0'));
      i += 3;
    } else {
      result += bytes[i];
    }
  }
  return text::utf8(text::scalars(result));
}

}  // namespace

SftpTransport::SftpTransport(std::string sftpPath, std::vector<double> retryDelays, RetrySleep sleep,
                             std::vector<std::string> extraArguments)
    : sftpPath_(std::move(sftpPath)),
      retryDelays_(std::move(retryDelays)),
      sleep_(std::move(sleep)),
      extraArguments_(std::move(extraArguments)) {}

std::vector<std::string> SftpTransport::arguments(const UploadConnection& connection,
                                                  const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-b", "-",
                                "-o", "BatchMode=yes",
                                "-o", "ConnectTimeout=20",
                                "-o", "StrictHostKeyChecking=accept-new",
                                "-o", "PasswordAuthentication=no",
                                "-o", "KbdInteractiveAuthentication=no",
                                "-o", "NumberOfPasswordPrompts=0",
                                "-o", "ServerAliveInterval=15",
                                "-o", "ServerAliveCountMax=4",
                                "-P", std::to_string(connection.port)};
  if (connection.keyPath && !connection.keyPath->empty()) {
    args.insert(args.end(), {"-i", *connection.keyPath, "-o", "IdentitiesOnly=yes"});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  const bool ipv6 = connection.host.find(':') != std::string::npos;
  args.emplace_back("--");
  args.push_back(connection.username + "@" + (ipv6 ? "[" + connection.host + "]" : connection.host));
  return args;
}

std::string SftpTransport::quote(std::string_view argument) {
  if (argument.find_first_of("\\\"") != std::string_view::npos ||
      UploadInput::hasControlCharacters(argument)) {
    throw TransportError(Kind::invalidInput, "file name has a backslash, quote or control character");
  }
  return "\"" + std::string(argument) + "\"";
}

std::string SftpTransport::quotePattern(std::string_view argument) {
  const std::string quoted = quote(argument);
  std::string result;
  for (const char c : quoted) {
    if (c == '{' || c == '}') result += '\\';
    result += c;
  }
  return result;
}

std::string SftpTransport::remotePath(std::string_view folder, std::optional<std::string_view> name) {
  std::vector<std::string> parts = remotePathParts(folder);
  if (name) parts.emplace_back(*name);
  if (parts.empty()) return ".";
  // A path that begins with "-" would be read as options by the command before it.
  std::string path = parts.front().starts_with('-') ? "./" + parts.front() : parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) path += "/" + parts[i];
  return path;
}

std::string SftpTransport::uploadBatch(std::string_view localPath, std::string_view folder,
                                       std::string_view name) {
  std::string script;
  std::string run;
  for (const std::string& part : remotePathParts(folder)) {
    run += (run.empty() ? "" : "/") + part;
    script += "-mkdir " + quote(run) + "\n";
  }
  const std::string local =
      localPath.starts_with('-') ? "./" + std::string(localPath) : std::string(localPath);
  script += "put " + quote(local) + " " + quote(remotePath(folder, name)) + "\n";
  return script;
}

std::vector<std::string> SftpTransport::sharedConnection(const UploadConnection& connection,
                                                         const std::vector<std::string>& extra, int slot) {
  const auto runtime = userFolders::runtimeFolder();
  if (!runtime) return {};
  const auto folder = *runtime / "tavimond";
  try {
    fs::createPrivateFolders(folder);
  } catch (const std::system_error&) {
    return {};
  }
  std::string login = connection.username + '\0' + connection.host + '\0' + std::to_string(connection.port) +
                      '\0' + connection.keyPath.value_or("");
  for (const std::string& argument : extra) login += '\0' + argument;
  std::string socket = (folder / ("ssh-" + Sha256::hexDigestOf(login).substr(0, 24))).string();
  if (slot > 0) socket += "-" + std::to_string(slot);
  // ssh listens first on the path with "." and 16 random characters added, and a socket's path must
  // fit its address: a runtime folder with a long path gets no sharing.
  if (socket.size() + kListenerSuffix >= sizeof(sockaddr_un::sun_path)) return {};
  return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + socket, "-o", "ControlPersist=60"};
}

ProcessOutput SftpTransport::exec(const UploadConnection& connection, const std::string& script,
                                  const std::stop_token& stop) const {
  std::vector<std::string> extra = extraArguments_;
  // The key of the slots is the first connection's socket option.
  std::vector<std::string> shared = sharedConnection(connection, extraArguments_);
  std::optional<SessionSlots::Lease> lease;
  if (!shared.empty()) {
    lease.emplace(slots_, shared.at(3));
    if (lease->slot() > 0) shared = sharedConnection(connection, extraArguments_, lease->slot());
  }
  for (std::string& option : shared) extra.push_back(std::move(option));
  ProcessOutput output = ProcessRunner::run(sftpPath_, arguments(connection, extra), script, {}, stop);
  // sftp exits 1 on SIGTERM: a stopped run is told by the token.
  if (stop.stop_requested() || (output.signaled && output.status == 15))
    throw TransportError(Kind::cancelled, "");
  return output;
}

std::vector<std::string> SftpTransport::list(const UploadConnection& connection, std::string_view folder,
                                             std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder);
  const std::string script = "ls -1 " + quotePattern(remotePath(folder)) + "\n";
  return withRetry(retryDelays_, stop, sleep_, [&] {
    const ProcessOutput output = exec(connection, script, stop);
    if (output.status != 0) throw ExitMapping::sftp(output.status, output.standardError, output.signaled);
    std::vector<std::string> names;
    const std::string text = unescapedOutput(output.standardOutput);
    for (std::string_view line : RemoteListing::lines(text)) {
      if (line.empty() || line.starts_with("sftp>")) continue;
      names.emplace_back(lastComponent(line));
    }
    return names;
  });
}

std::optional<std::map<std::string, std::int64_t>> SftpTransport::folderSizes(
    const UploadConnection& connection, std::string_view folder, std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder);
  const ProcessOutput output = exec(connection, "ls -l " + quotePattern(remotePath(folder)) + "\n", stop);
  if (output.status != 0) {
    TransportError error = ExitMapping::sftp(output.status, output.standardError, output.signaled);
    if (error.kind() == Kind::notFound) return std::map<std::string, std::int64_t>();
    throw error;
  }
  // Without the command line sftp repeats before its answer.
  const std::string text = unescapedOutput(output.standardOutput);
  std::string listing;
  for (std::string_view line : RemoteListing::lines(text)) {
    if (!line.starts_with("sftp>")) listing.append(line).push_back('\n');
  }
  const auto entries = RemoteListing::parseWhole(listing);
  if (!entries) return std::nullopt;
  std::map<std::string, std::int64_t> sizes;
  for (const auto& [entry, size] : *entries) sizes.emplace(lastComponent(entry), size);
  return sizes;
}

std::optional<std::int64_t> SftpTransport::remoteSize(const UploadConnection& connection,
                                                      std::string_view folder, std::string_view name,
                                                      std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  const std::string script = "ls -l " + quotePattern(remotePath(folder, name)) + "\n";
  return withRetry(retryDelays_, stop, sleep_,
                   [&] { return remoteSizeOnce(connection, script, name, stop); });
}

std::optional<std::int64_t> SftpTransport::remoteSizeOnce(const UploadConnection& connection,
                                                          const std::string& script, std::string_view name,
                                                          const std::stop_token& stop) const {
  const ProcessOutput output = exec(connection, script, stop);
  if (output.status != 0) {
    TransportError error = ExitMapping::sftp(output.status, output.standardError, output.signaled);
    if (error.kind() == Kind::notFound) return std::nullopt;
    throw error;
  }
  const std::string text = unescapedOutput(output.standardOutput);
  for (const auto& [entry, size] : RemoteListing::parse(text)) {
    if (RemoteListing::sameName(lastComponent(entry), name)) return size;
  }
  return std::nullopt;
}

void SftpTransport::removeRemains(const UploadConnection& connection, std::string_view folder,
                                  std::string_view name, std::int64_t complete,
                                  std::optional<std::int64_t> before, std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  const std::string path = quotePattern(remotePath(folder, name));
  const auto held = remoteSizeOnce(connection, "ls -l " + path + "\n", name, stop);
  if (!held || *held == complete || held == before) return;
  const ProcessOutput output = exec(connection, "rm " + path + "\n", stop);
  if (output.status != 0) throw ExitMapping::sftp(output.status, output.standardError, output.signaled);
}

void SftpTransport::send(const UploadConnection& connection, const std::filesystem::path& local,
                         std::string_view folder, std::string_view name, const Progress& progress,
                         std::stop_token stop) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  const std::int64_t size = localFileSize(local);
  // The put and the size check in one session: sftp stops the batch at a failed put, so a listing
  // in the output is the one made after it.
  const std::string script =
      uploadBatch(local.string(), folder, name) + "ls -l " + quotePattern(remotePath(folder, name)) + "\n";
  withRetry(retryDelays_, stop, sleep_, [&] {
    progress(0);
    const ProcessOutput output = exec(connection, script, stop);
    if (output.status != 0) throw ExitMapping::sftp(output.status, output.standardError, output.signaled);
    std::optional<std::int64_t> onServer;
    for (const auto& [entry, bytes] : RemoteListing::parse(unescapedOutput(output.standardOutput))) {
      if (RemoteListing::sameName(lastComponent(entry), name)) onServer = bytes;
    }
    checkSizeOnServer(onServer, size);
    progress(size);
  });
}

}  // namespace tavimond
