#include "core/upload/curl_config.hpp"

#include "core/upload/remote_path.hpp"

namespace tavimond::CurlConfig {

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

std::string quote(std::string_view value) {
  std::string result = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': result += "\\\\"; break;
      case '"': result += "\\\""; break;
      case '\t': result += "\\t"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\v': result += "\\v"; break;
      default: result += c;
    }
  }
  return result + "\"";
}

std::string encode(std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      result += c;
    } else {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 0xF];
    }
  }
  return result;
}

std::string url(const UploadConnection& connection, std::string_view folder,
                std::optional<std::string_view> name) {
  std::string text = connection.transport == UploadProtocol::ftpsImplicit ? "ftps://" : "ftp://";
  const bool ipv6 = connection.host.find(':') != std::string::npos;
  text += ipv6 ? "[" + connection.host + "]" : connection.host;
  text += ":" + std::to_string(connection.port) + "/";
  for (const std::string& part : remotePathParts(folder)) text += encode(part) + "/";
  if (name) text += encode(*name);
  return text;
}

std::vector<std::string> common(const UploadConnection& connection, const std::string& url) {
  std::vector<std::string> lines{"url = " + quote(url),
                                 "user = " + quote(connection.username + ":" + connection.password),
                                 "connect-timeout = 20",
                                 "ftp-skip-pasv-ip",
                                 "show-error",
                                 "globoff",
                                 "verbose"};
  if (connection.transport == UploadProtocol::ftpsExplicit) lines.emplace_back("ssl-reqd");
  if (connection.allowUnverifiedCertificate && connection.transport != UploadProtocol::ftp) {
    lines.emplace_back("insecure");
  }
  return lines;
}

std::string upload(const UploadConnection& connection, std::string_view folder, std::string_view name,
                   std::string_view localPath) {
  // A failed upload ends the run before its size check.
  std::vector<std::string> lines{"fail-early"};
  const std::string target = url(connection, folder, name);
  for (std::string& line : common(connection, target)) lines.push_back(std::move(line));
  lines.push_back("upload-file = " + quote(localPath));
  // What the server holds under the name, asked in the same session just before the STOR ("+": after
  // the changes of folder; "*": an answer of no file does not end the run).
  lines.push_back("quote = " + quote("+*SIZE " + std::string(name)));
  // The server's last reply and curl's code for the upload go to standard output as the first line
  // (an upload prints nothing else there): a refusal at the end of the transfer ("552 Quota
  // exceeded") is read from it.
  for (const char* line : {"ftp-create-dirs", "fail", "progress-bar", "speed-limit = 1024", "speed-time = 60",
                           "write-out = \"%{response_code} %{exitcode}\\n\"", "next"}) {
    lines.emplace_back(line);
  }
  // The size check on the same connection: its headers follow that line.
  for (std::string& line : common(connection, target)) lines.push_back(std::move(line));
  lines.emplace_back("head");
  lines.emplace_back("max-time = 60");
  return joinLines(lines);
}

std::string head(const UploadConnection& connection, std::string_view folder, std::string_view name) {
  std::vector<std::string> lines = common(connection, url(connection, folder, name));
  for (const char* line : {"head", "silent", "max-time = 60"}) lines.emplace_back(line);
  return joinLines(lines);
}

std::string list(const UploadConnection& connection, std::string_view folder, bool namesOnly) {
  std::vector<std::string> lines = common(connection, url(connection, folder));
  lines.emplace_back("silent");
  lines.emplace_back("max-time = 60");
  if (namesOnly) lines.emplace_back("list-only");
  return joinLines(lines);
}

std::string remove(const UploadConnection& connection, std::string_view folder, std::string_view name) {
  std::vector<std::string> lines = common(connection, url(connection, folder));
  // "-": after the change to the folder, which a plain quote command would come before.
  for (const char* line : {"head", "silent", "max-time = 60"}) lines.emplace_back(line);
  lines.push_back("quote = " + quote("-DELE " + std::string(name)));
  return joinLines(lines);
}

}  // namespace tavimond::CurlConfig
