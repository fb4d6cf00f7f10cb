#include "support/photo_fixtures.hpp"

#include <vips/vips8>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavimond::testing {

void makePicture(const std::filesystem::path& path, int width, int height, const std::string& options) {
  static const bool ready = VIPS_INIT("tavimond-tests") == 0;
  if (!ready) throw std::runtime_error("libvips did not start");
  using vips::VImage;
  VImage left = VImage::black(width / 2, height).new_from_image({220, 30, 30});
  VImage right = VImage::black(width - width / 2, height).new_from_image({30, 30, 220});
  VImage picture = left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  picture.write_to_file((path.string() + options).c_str());
}

void editMetadata(const std::filesystem::path& path, const std::function<void(Exiv2::Image&)>& edit) {
  Exiv2::XmpParser::initialize();
  Exiv2::enableBMFF(true);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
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
  for (const std::string& item : items) value.read(item);
  xmp.add(Exiv2::XmpKey(key), &value);
}

void makeHeic(const std::filesystem::path& from, const std::filesystem::path& heic) {
  runCommand("heif-enc -q 50 -o '" + heic.string() + "' '" + from.string() + "' 2>&1");
}

std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

}  // namespace tavimond::testing
