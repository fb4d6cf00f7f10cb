/*
 * Collects what can be learned of a local file without decoding it and compares that with an
 * agency's limits. facts reads the disk while refusal only compares, so the queue can call the
 * first before it takes its lock and the second while it holds it. The tests go from extension,
 * readability, bytes and megapixels to the characters of the name, and the first that fails
 * supplies the sentence.
 */
#include "core/upload/upload_preflight.hpp"

#include <sys/stat.h>

#include <charconv>
#include <vector>

#include "core/image/properties.hpp"
#include "core/upload/upload_input.hpp"

namespace tavimond::UploadPreflight {

namespace {

// Changes A to Z alone: the bytes of a UTF-8 sequence pass untouched, and the locale has no say,
// as it would with tolower.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string upperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// "%.1f" and "%g", without the locale.
std::string oneDecimal(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
  return std::string(buffer, end);
}

std::string general(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
  return std::string(buffer, end);
}

// "A.JPG" gives "jpg". For std::filesystem a name like ".jpg" is all stem, so it gives an empty
// text, as does a name without a dot.
std::string extensionOf(std::string_view fileName) {
  const std::filesystem::path name{std::string(fileName)};
  std::string extension = name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return lowerAscii(extension);
}

}  // namespace

std::optional<FileFacts> facts(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  FileFacts result{static_cast<std::int64_t>(info.st_size), 0, 0};
  if (const auto properties = image::readProperties(file)) {
    result.pixelWidth = properties->pixelWidth;
    result.pixelHeight = properties->pixelHeight;
  }
  return result;
}

std::optional<std::string> refusal(std::string_view fileName, const std::optional<FileFacts>& facts,
                                   const UploadAgency& agency) {
  const std::string extension = extensionOf(fileName);
  // The extension is in lower case here, so agency.extensions must hold lower-case entries without
  // the dot.
  if (!agency.extensions.contains(extension)) {
    std::string sentence = agency.name + " takes ";
    bool first = true;
    for (const std::string& accepted : agency.extensions) {  // a std::set: ascending order
      sentence += (first ? "" : ", ") + upperAscii(accepted);
      first = false;
    }
    sentence += " files here, not ";
    sentence += extension.empty() ? "files without an extension" : upperAscii(extension);
    return sentence + ".";
  }
  if (!facts) return "Tavimond cannot read this file.";
  // A megabyte is 1,000,000 bytes: a limit of 50000000 and a file of 62340000 give "up to 50 MB;
  // this one is 62.3 MB". A file of exactly the limit passes.
  if (agency.maxBytes && facts->size > *agency.maxBytes) {
    return agency.name + " allows files up to " + std::to_string(*agency.maxBytes / 1'000'000) +
           " MB; this one is " + oneDecimal(static_cast<double>(facts->size) / 1'000'000.0) + " MB.";
  }
  // 4000 x 3000 pixels are 12 megapixels, and a value equal to a limit passes. When the picture
  // size is unknown, an upper limit alone does not refuse the file, but a lower one does, since
  // nothing shows that it is met.
  if (facts->pixelWidth > 0 && facts->pixelHeight > 0) {
    const double mp = facts->megapixels();
    if (agency.minMegapixels && mp < *agency.minMegapixels) {
      return agency.name + " needs at least " + general(*agency.minMegapixels) +
             " megapixels; this photo is " + oneDecimal(mp) + ".";
    }
    if (agency.maxMegapixels && mp > *agency.maxMegapixels) {
      return agency.name + " takes at most " + general(*agency.maxMegapixels) +
             " megapixels; this photo is " + oneDecimal(mp) + ".";
    }
  } else if (agency.minMegapixels) {
    return "Tavimond could not read this photo's size, so it cannot tell whether " + agency.name +
           " would accept it.";
  }
  if (UploadInput::hasControlCharacters(fileName)) return "The file name has a control character.";
  return std::nullopt;
}

}  // namespace tavimond::UploadPreflight
