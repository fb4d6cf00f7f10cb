// Writes the places resource: every city of libgeonames' list (GeoNames cities of 15,000 people or more)
// as one line of name, region, country, country code, latitude, longitude and population, separated by
// tabs, compressed as raw DEFLATE.
//
//   make_places OUTPUT
//
// Region and country names are shortened where the list uses a formal name that nobody writes in a
// caption ("Île-de-France Region", "United States of America").

#include <geonames.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Tabs and line breaks would split a field or a line; nothing in the list should hold one.
std::string field(const char* value) {
  std::string text = value == nullptr ? "" : value;
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool dropPrefix(std::string& text, std::string_view prefix) {
  if (text.size() <= prefix.size() || !text.starts_with(prefix)) return false;
  text.erase(0, prefix.size());
  return true;
}

bool dropSuffix(std::string& text, std::string_view suffix) {
  if (text.size() <= suffix.size() || !text.ends_with(suffix)) return false;
  text.erase(text.size() - suffix.size());
  return true;
}

std::string shortRegion(std::string region, std::string_view countryCode) {
  dropPrefix(region, "State of ") || dropPrefix(region, "Canton of ") || dropPrefix(region, "Canton ");
  // Only where every region of the country carries the word; elsewhere it is part of the name
  // ("Capital Region", "Tibet Autonomous Region").
  if (countryCode == "FR") dropSuffix(region, " Region");
  if (countryCode == "JP") dropSuffix(region, " Prefecture");
  return region;
}

std::string shortCountry(std::string country, const std::string& countryCode) {
  static const std::map<std::string, std::string, std::less<>> common = {
      {"HK", "Hong Kong"}, {"JO", "Jordan"},  {"KR", "South Korea"},   {"LT", "Lithuania"},
      {"MC", "Monaco"},    {"MD", "Moldova"}, {"US", "United States"},
  };
  const auto found = common.find(countryCode);
  return found == common.end() ? country : found->second;
}

void appendNumber(std::string& out, auto value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string placesText(int& count) {
  std::string text;
  count = 0;
  const int cities = geonames_get_n_cities();
  for (int index = 0; index < cities; ++index) {
    GeonamesCity* city = geonames_get_city(index);
    if (city == nullptr) continue;
    const std::string name = field(geonames_city_get_name(city));
    const std::string countryCode = field(geonames_city_get_country_code(city));
    const double latitude = geonames_city_get_latitude(city);
    const double longitude = geonames_city_get_longitude(city);
    if (!name.empty() && std::isfinite(latitude) && std::isfinite(longitude)) {
      text += name;
      text += '\t';
      text += shortRegion(field(geonames_city_get_state(city)), countryCode);
      text += '\t';
      text += shortCountry(field(geonames_city_get_country(city)), countryCode);
      text += '\t';
      text += countryCode;
      text += '\t';
      appendNumber(text, latitude);
      text += '\t';
      appendNumber(text, longitude);
      text += '\t';
      appendNumber(text, geonames_city_get_population(city));
      text += '\n';
      ++count;
    }
    geonames_city_free(city);
  }
  return text;
}

// Raw DEFLATE (no zlib or gzip framing), as the program's reader expects.
std::string deflateRaw(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Written beside the target and renamed, so that a failed run never leaves a truncated resource.
void writeFile(const std::filesystem::path& target, const std::string& bytes) {
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  std::filesystem::path partial = target;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_places OUTPUT\n");
    return 2;
  }
  try {
    int count = 0;
    const std::string text = placesText(count);
    if (count == 0) {
      std::fprintf(stderr, "make_places: libgeonames lists no cities\n");
      return 1;
    }
    writeFile(argv[1], deflateRaw(text));
    std::printf("make_places: %d places\n", count);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_places: %s\n", error.what());
    return 1;
  }
  return 0;
}
