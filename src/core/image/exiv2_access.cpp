/*
 * Opens images with exiv2 from a path or from memory, each time after initializeLibraries and with
 * the image moved from exiv2's auto_ptr to a unique_ptr, and turns metadata bytes into UTF-8.
 */
#include "core/image/exiv2_access.hpp"

#include "core/image/libraries.hpp"
#include "core/text/text.hpp"
#include "core/text/windows1252.hpp"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavimond::image::detail {

std::unique_ptr<Exiv2::Image> openExiv2File(const std::filesystem::path& path) {
  initializeLibraries();
  // A FileIo of our own: exiv2's path-based open would treat a name that looks like a URL as one.
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
  return std::unique_ptr<Exiv2::Image>(image.release());
}

std::unique_ptr<Exiv2::Image> openExiv2Memory(std::string_view bytes) {
  initializeLibraries();
  // The length goes to exiv2 as a signed long; a larger size would not survive the cast below, so
  // it is refused first.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
    throw Exiv2::Error(Exiv2::kerFileOpenFailed);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                                          static_cast<long>(bytes.size()));
  return std::unique_ptr<Exiv2::Image>(image.release());
}

std::string toUtf8(std::string_view bytes) {
  // The stricter test comes first: a lone E9 fails it and is recoded to C3 A9, while C3 A9 passes
  // unchanged.
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  return text::windows1252ToUtf8(bytes);
}

}  // namespace tavimond::image::detail
