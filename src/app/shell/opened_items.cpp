/*
 * Turns opened items and command-line arguments into file paths, and packs items into a message
 * that can be read back. absoluteItems resolves relative arguments first, since openedFiles drops
 * whatever is not an absolute path, a local file URL or an app link. encodeHandOver writes a
 * four-byte length and a JSON array, and decodeHandOver reverses it, using handOverLength for the
 * size. Both directions share one size limit and one key for items that are not UTF-8.
 */
#include "app/shell/opened_items.hpp"

#include "core/app_support/app_link.hpp"
#include "core/json/byte_text.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

constexpr std::size_t kHeader = 4;
// The key of an item that is not UTF-8 ("item" shown, "itemBytes" its bytes).
const std::string kItem = "item";

// The path of a file: URL of this computer ("file:///a", "file://localhost/a"), percent-decoded.
std::optional<std::filesystem::path> localFileOf(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || text::asciiLowered(url.substr(0, scheme.size())) != scheme)
    return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = text::asciiLowered(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A query or fragment ends the path. A question mark that belongs to the name arrives as "%3F"
    // and is decoded below.
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = text::hexDigitValue(rest[i + 1]);
    const int lo = text::hexDigitValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Bytes are appended as they are, without a UTF-8 check, so a name in any encoding survives:
    // "%C3%A9" becomes two bytes.
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, because "%00" only now becomes a zero byte, which would end the path
  // early in system calls.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::vector<std::filesystem::path> openedFiles(const std::vector<std::string>& items) {
  std::vector<std::filesystem::path> files;
  for (const std::string& item : items) {
    if (item.empty() || item.find('\0') != std::string::npos) continue;
    // Tested first, so a plain path containing "%" or "://" is taken literally and never decoded.
    if (item.front() == '/') {
      files.emplace_back(item);
    } else if (auto local = localFileOf(item)) {
      files.push_back(std::move(*local));
    } else if (auto link = AppLink::parse(item)) {
      // One link can bring several files, which keep their order among the other items.
      files.insert(files.end(), link->files.begin(), link->files.end());
    }
  }
  return files;
}

std::vector<std::string> absoluteItems(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& workingFolder) {
  std::vector<std::string> items;
  for (const std::string& argument : arguments) {
    // URLs must pass unchanged, since joining them to a folder would turn them into paths.
    const bool looksLikeUrl =
        argument.find("://") != std::string::npos || argument.rfind("tavimond:", 0) == 0;
    if (argument.empty() || argument.front() == '/' || looksLikeUrl) {
      items.push_back(argument);
    } else {
      // In "/pics/new", "../a.jpg" becomes "/pics/a.jpg". This works on the text alone, so the
      // file need not exist and symbolic links are not followed.
      items.push_back((workingFolder / argument).lexically_normal().string());
    }
  }
  return items;
}

std::optional<std::string> encodeHandOver(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items) {
    // JSON text must be Unicode but file names can be any bytes, so other items travel as an
    // object holding their bytes.
    if (text::isValidUtf8(item)) {
      array.push_back(item);
      continue;
    }
    json::Value bytes = json::Value::object();
    json::putByteText(bytes, kItem, item);
    array.push_back(std::move(bytes));
  }
  const std::string body = json::write(array);
  if (body.size() + kHeader > kMaxHandOverBytes) return std::nullopt;
  std::string message(kHeader, '\0');
  // The highest byte goes first: a body of 300 bytes gives 0, 0, 1, 44.
  for (std::size_t i = 0; i < kHeader; ++i)
    message[i] = static_cast<char>((body.size() >> (8 * (kHeader - 1 - i))) & 0xFF);
  return message + body;
}

// Needs only the first four bytes, so a reader can learn the full length, header included, before
// the rest arrives, and can refuse an oversized message early.
std::optional<std::size_t> handOverLength(std::string_view prefix) {
  if (prefix.size() < kHeader) return std::nullopt;
  std::size_t length = 0;
  // The cast stops bytes from 0x80 up from being sign-extended and filling the higher bits.
  for (std::size_t i = 0; i < kHeader; ++i) length = (length << 8) | static_cast<unsigned char>(prefix[i]);
  if (length + kHeader > kMaxHandOverBytes) return std::nullopt;
  return length + kHeader;
}

std::optional<std::vector<std::string>> decodeHandOver(std::string_view message) {
  const std::optional<std::size_t> length = handOverLength(message);
  // The length must match exactly, so both a cut-off message and one with trailing bytes are
  // refused.
  if (!length || *length != message.size()) return std::nullopt;
  try {
    const json::Value array = json::parse(message.substr(kHeader));
    if (!array.is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const json::Value& item : array) {
      if (item.is_string()) {
        items.push_back(item.get<std::string>());
      } else if (item.is_object() && item.contains(kItem) && item.contains(std::string(kItem) + "Bytes")) {
        items.push_back(json::byteText(item, kItem));
      } else {
        // One element of another form rejects the whole message, so callers never get a partial
        // list.
        return std::nullopt;
      }
    }
    return items;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tavimond::app
