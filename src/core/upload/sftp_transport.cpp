#include "core/upload/sftp_transport.hpp"

#include <sys/un.h>

#include <algorithm>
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
// (LANG names en_US.UTF-8, which a machine may not have), and a backslash as it is: a name with a
// backslash is also looked for in the output as it stands (sizeOf).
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

// The size of the entry for `name` in sftp's long listing output, or nothing.
std::optional<std::int64_t> sizeOf(const std::string& output, std::string_view name) {
  std::optional<std::int64_t> found;
  for (const std::string& text : {unescapedOutput(output), text::wellFormedUtf8(output)}) {
    for (const auto& [entry, size] : RemoteListing::parse(text)) {
      if (RemoteListing::sameName(lastComponent(entry), name)) found = size;
    }
    if (found || name.find('\\') == std::string_view::npos) break;
  }
  return found;
}

// sftp's standard output cut at its echo of each batch command ("sftp> put ..."): the command and
// what it printed.
struct BatchStep {
  std::string command;
  std::string output;
};

std::vector<BatchStep> batchSteps(std::string_view output) {
  std::vector<BatchStep> steps;
  for (std::string_view line : RemoteListing::lines(output)) {
    if (line.starts_with("sftp> ")) {
      steps.push_back({std::string(line.substr(6)), {}});
    } else if (!steps.empty()) {
      steps.back().output.append(line).push_back('\n');
    }
  }
  return steps;
}

// Takes out of sftp's standard error its first line saying that a name was not found ("Can't ls:
// "..." not found"); false when there is none.
bool dropNotFound(std::string& standardError) {
  std::size_t start = 0;
  while (start < standardError.size()) {
    std::size_t end = standardError.find('\n', start);
    end = end == std::string::npos ? standardError.size() : end + 1;
    if (standardError.compare(start, 11, "Can't ls: \"") == 0 &&
        std::string_view(standardError).substr(start, end - start).find("not found") !=
            std::string_view::npos) {
      standardError.erase(start, end - start);
      return true;
    }
    start = end;
  }
  return false;
}

// The part of a path (a folder or the name) that holds a control character, for the user.
std::string partWithControl(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (UploadInput::hasControlCharacters(part) || end == path.size()) {
      std::string shown;
      for (const char c : part) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
      return text::wellFormedUtf8(shown);
    }
    start = end + 1;
  }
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
  if (UploadInput::hasControlCharacters(argument)) {
    throw TransportError(Kind::invalidInput,
                         "\"" + partWithControl(argument) +
                             "\" has a line break or control character, which sftp cannot take");
  }
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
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
  // What the server holds under the name before the put, in the same session (see SendTrace); "-":
  // no file there does not end the script.
  const std::string remote = remotePath(folder, name);
  script += "-ls -l " + quotePattern(remote) + "\n";
  script += "put " + quote(local) + " " + quote(remote) + "\n";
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
                                  const std::stop_token& stop, const Seen& seen) const {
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
  if (seen) seen(output);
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
  return sizeOf(output.standardOutput, name);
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
                         std::stop_token stop, SendTrace* trace) const {
  UploadInput::validate(connection);
  UploadInput::validateRemote(folder, name);
  const std::int64_t size = localFileSize(local);
  // The size before, the put and the size after in one session: sftp stops the batch at a failed
  // put, so a listing after the put's echo is the one made after it.
  const std::string script =
      uploadBatch(local.string(), folder, name) + "ls -l " + quotePattern(remotePath(folder, name)) + "\n";
  withRetry(retryDelays_, stop, sleep_, [&] {
    progress(0);
    std::vector<BatchStep> steps;
    const auto step = [&](std::string_view command) {
      return std::find_if(steps.begin(), steps.end(),
                          [&](const BatchStep& s) { return s.command.starts_with(command); });
    };
    std::string errors;
    // Read also from a run that was stopped: sftp has echoed each command before it ran it.
    const ProcessOutput output = exec(connection, script, stop, [&](const ProcessOutput& ran) {
      steps = batchSteps(ran.standardOutput);
      errors = ran.standardError;
      // The check before the put found no file: its complaint is no failure of the run.
      const auto before = step("-ls -l ");
      const bool none = before != steps.end() && !sizeOf(before->output, name) && dropNotFound(errors);
      const auto put = step("put ");
      if (!trace || trace->stored || put == steps.end()) return;
      trace->stored = true;
      if (before != steps.end() && before + 1 == put) {
        trace->before = sizeOf(before->output, name);
        trace->beforeKnown = trace->before || none;
      }
    });
    const auto after = step("ls -l ");
    if (output.status != 0) {
      TransportError error = ExitMapping::sftp(output.status, errors, output.signaled);
      // The put went through and the file is not there under its name.
      if (error.kind() == Kind::notFound && after != steps.end()) checkSizeOnServer(std::nullopt, size, name);
      throw error;
    }
    checkSizeOnServer(after == steps.end() ? std::nullopt : sizeOf(after->output, name), size, name);
    progress(size);
  });
}

}  // namespace tavimond
