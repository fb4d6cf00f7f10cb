/*
 * Makes small test photos with libvips and heif-enc, edits and reads their metadata with Exiv2,
 * and takes files apart at byte level. The picture data can be extracted without the metadata
 * around it, so a test can compare it before and after a change. Metadata can also be read through
 * the exiv2 command, a separate process from the one under test. Failed commands are reported as
 * exceptions.
 */
#include "support/photo_fixtures.hpp"

#include "support/temp_dir.hpp"

#include <vips/vips8>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavimond::testing {

void makePicture(const std::filesystem::path& path, int width, int height, const std::string& options) {
  // A function's static is initialised once, so libvips starts on the first call and later calls
  // reuse the result.
  static const bool ready = VIPS_INIT("tavimond-tests") == 0;
  if (!ready) throw std::runtime_error("libvips did not start");
  using vips::VImage;
  VImage left = VImage::black(width / 2, height).new_from_image({220, 30, 30});
  // The right half takes the odd pixel: a width of 5 gives 2 red columns and 3 blue ones.
  VImage right = VImage::black(width - width / 2, height).new_from_image({30, 30, 220});
  VImage picture = left.join(right, VIPS_DIRECTION_HORIZONTAL)
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // libvips reads save options from the end of the file name, as in "photo.jpg[Q=80]".
  picture.write_to_file((path.string() + options).c_str());
}

void editMetadata(const std::filesystem::path& path, const std::function<void(Exiv2::Image&)>& edit) {
  Exiv2::XmpParser::initialize();
  Exiv2::enableBMFF(true);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  // Read first, because writeMetadata stores the image's whole set in memory: what was not read
  // would be lost from the file.
  image->readMetadata();
  edit(*image);
  image->writeMetadata();
}

Exiv2Snapshot readWithExiv2(const std::filesystem::path& path) {
  Exiv2::XmpParser::initialize();
  Exiv2::enableBMFF(true);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  return {image->exifData(), image->iptcData(), image->xmpData()};
}

void setXmpBag(Exiv2::XmpData& xmp, const std::string& key, const std::vector<std::string>& items) {
  Exiv2::XmpArrayValue value(Exiv2::xmpBag);
  // For an XMP array, each read appends one item rather than replacing those before it.
  for (const std::string& item : items) value.read(item);
  xmp.add(Exiv2::XmpKey(key), &value);
}

void makeHeic(const std::filesystem::path& from, const std::filesystem::path& heic) {
  runCommand("heif-enc -q 50 -o '" + heic.string() + "' '" + from.string() + "' 2>&1");
}

namespace {

void putU16(std::string& out, unsigned value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}
void putU32(std::string& out, std::uint32_t value) {
  putU16(out, value >> 16);
  putU16(out, value & 0xFFFF);
}
std::uint32_t getU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::string withMultiPicture(const std::string& primary, const std::string& secondary, int after) {
  std::size_t insertAt = 2;
  // Steps over the leading APP0 and APP1 segments, at most `after` of them, or all of them when it
  // is negative. A segment's length counts its own two bytes but not the marker, hence the added
  // 2.
  for (int skipped = 0; after < 0 || skipped < after; ++skipped) {
    const auto marker = static_cast<unsigned char>(primary[insertAt + 1]);
    if (marker != 0xE0 && marker != 0xE1) break;
    insertAt += 2 + ((static_cast<unsigned char>(primary[insertAt + 2]) << 8) |
                     static_cast<unsigned char>(primary[insertAt + 3]));
  }
  // Big-endian TIFF structure: header, one IFD with version, image count and the entry table.
  std::string tiff = "MM";
  putU16(tiff, 42);
  putU32(tiff, 8);
  putU16(tiff, 3);
  // The entry table follows the 8-byte header, the 2-byte count, three 12-byte fields and the
  // 4-byte next-directory offset, so it starts at 50. Its 32 bytes do not fit in a field's 4-byte
  // value, so the third field holds this offset.
  const std::uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
  putU16(tiff, 0xB000), putU16(tiff, 7), putU32(tiff, 4), tiff += "0100";
  putU16(tiff, 0xB001), putU16(tiff, 4), putU32(tiff, 1), putU32(tiff, 2);
  putU16(tiff, 0xB002), putU16(tiff, 7), putU32(tiff, 32), putU32(tiff, entriesAt);
  putU32(tiff, 0);
  // Must be worked out before the two 16-byte entries are appended, since they need the final
  // sizes: marker 2, length 2, "MPF\0" 4, the 50 bytes so far and 32 to come make 90.
  const std::size_t segmentSize = 2 + 2 + 4 + tiff.size() + 32;
  const std::size_t base = insertAt + 4 + 4;  // after the marker, the length and "MPF\0"
  const std::size_t secondaryAt = primary.size() + segmentSize;
  putU32(tiff, 0x030000), putU32(tiff, static_cast<std::uint32_t>(primary.size() + segmentSize)),
      putU32(tiff, 0);
  putU32(tiff, 0);
  putU32(tiff, 0), putU32(tiff, static_cast<std::uint32_t>(secondary.size()));
  // The second picture's offset counts from the TIFF header, not from the start of the file. With
  // a primary of 1000 bytes and insertAt 20, it lies at 1090, the base is 28 and the offset is
  // 1062. The first picture's offset stays 0.
  putU32(tiff, static_cast<std::uint32_t>(secondaryAt - base)), putU32(tiff, 0);
  std::string segment = "\xFF\xE2";
  putU16(segment, static_cast<unsigned>(segmentSize - 2));
  segment += std::string("MPF\0", 4) + tiff;
  return primary.substr(0, insertAt) + segment + primary.substr(insertAt) + secondary;
}

std::string codedPicture(const std::filesystem::path& path) {
  const std::string bytes = readText(path);
  std::string picture;
  if (bytes.starts_with("\xFF\xD8")) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
      const auto marker = static_cast<unsigned char>(bytes[at + 1]);
      const std::size_t length =
          (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
      // From the scan marker on, the rest is kept as it is, including anything after the first
      // picture.
      if (marker == 0xDA) return picture + bytes.substr(at);
      // Leaves out the APP0 to APP15 segments and comments; tables and frame headers stay, as they
      // are needed to decode the picture.
      if ((marker & 0xF0) != 0xE0 && marker != 0xFE) picture += bytes.substr(at, 2 + length);
      at += 2 + length;
    }
    throw std::runtime_error("no picture in " + path.string());
  }
  if (bytes.starts_with("\x89PNG")) {
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
      const std::size_t length = getU32(bytes, at);
      const std::string type = bytes.substr(at + 4, 4);
      // Only text and Exif chunks are left out. The 12 in the step is the length, type and
      // checksum, 4 bytes each.
      if (type != "tEXt" && type != "zTXt" && type != "iTXt" && type != "eXIf")
        picture += bytes.substr(at, 12 + length);
      at += 12 + length;
    }
    return picture;
  }
  // Any other file is read as a TIFF: its strips are joined in directory order, wherever they lie
  // in the file.
  const Exiv2Snapshot snapshot = readWithExiv2(path);
  const Exiv2::Exifdatum& offsets = *snapshot.exif.findKey(Exiv2::ExifKey("Exif.Image.StripOffsets"));
  const Exiv2::Exifdatum& counts = *snapshot.exif.findKey(Exiv2::ExifKey("Exif.Image.StripByteCounts"));
  for (long i = 0; i < offsets.count(); ++i)
    picture +=
        bytes.substr(static_cast<std::size_t>(offsets.toLong(i)), static_cast<std::size_t>(counts.toLong(i)));
  return picture;
}

std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  // Released from the pointer so that pclose runs once and its status can be checked here; the
  // deleter serves the case where an exception comes first.
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

std::multimap<std::string, std::string> exiv2Tool(const std::filesystem::path& photo,
                                                  const std::string& groups) {
  const std::string output = runCommand("exiv2 -q -P" + groups + "kv '" + photo.string() + "'");
  std::multimap<std::string, std::string> values;
  std::size_t start = 0;
  // Splits at the first run of spaces: "Exif.Image.Orientation  1" gives the key and "1", and a
  // line with no value gives an empty one. Repeated keys are all kept.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    const std::size_t keyEnd = line.find(' ');
    const std::size_t valueStart = line.find_first_not_of(' ', keyEnd);
    values.emplace(line.substr(0, keyEnd), valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return values;
}

}  // namespace tavimond::testing
