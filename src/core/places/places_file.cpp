// Reading the places file: raw DEFLATE or plain UTF-8 text, one place per line, seven tab-separated
// fields (name, region, country, country code, latitude, longitude, population).

#include "core/app_support/program_files.hpp"
#include "core/places/place_finder.hpp"
#include "core/text/text.hpp"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tavimond {
namespace {

constexpr std::string_view resourceName = "places.tsv.zz";

std::optional<std::string> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Raw DEFLATE without zlib or gzip framing; nothing unless the stream ends properly.
std::optional<std::string> inflateRaw(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  std::string out;
  char chunk[1 << 16];
  // zlib takes at most 4 GiB per call; the places file is a few hundred kilobytes.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_OK || status == Z_STREAM_END) {
      out.append(chunk, sizeof chunk - stream.avail_out);
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// A leading "+" is accepted, as in "+1.5", but not before another sign.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

std::optional<double> parseDouble(std::string_view text) {
  text = withoutPlus(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t parsePopulation(std::string_view text) {
  text = withoutPlus(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::optional<std::string> PlaceFinder::readText(const std::filesystem::path& source) {
  std::optional<std::string> bytes = readBytes(source);
  if (!bytes) return std::nullopt;
  if (source.extension() == ".zz") {
    bytes = inflateRaw(*bytes);
    if (!bytes) return std::nullopt;
  }
  if (!text::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<PlaceFinder::Row> PlaceFinder::parseRow(std::string_view line) {
  std::string_view fields[7];
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 7) {
    const std::size_t tab = line.find('\t', start);
    fields[count++] =
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count < 7) return std::nullopt;
  const std::optional<double> lat = parseDouble(fields[4]);
  const std::optional<double> lon = parseDouble(fields[5]);
  if (!lat || !lon) return std::nullopt;
  // The grid holds finite positions on the globe only.
  if (!(*lat >= -90 && *lat <= 90 && *lon >= -180 && *lon <= 180)) return std::nullopt;
  return Row{std::string(fields[0]),
             std::string(fields[1]),
             std::string(fields[2]),
             std::string(fields[3]),
             *lat,
             *lon,
             parsePopulation(fields[6])};
}

std::optional<std::filesystem::path> PlaceFinder::resourcePath() {
  return programFiles::findResource(resourceName, [](const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::is_regular_file(candidate, error);
  });
}

}  // namespace tavimond
