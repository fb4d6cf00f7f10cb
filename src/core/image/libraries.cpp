#include "core/image/libraries.hpp"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace tavimond::image::detail {

void initializeLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure here leaves every later libvips call failing, which callers report as unreadable.
    (void)VIPS_INIT("tavimond");
    // The operation cache keys on file names: a photo rewritten on disk would come back stale.
    vips_cache_set_max(0);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
  });
}

GObjectPtr<VipsSource> openVipsSource(const std::filesystem::path& path) {
  initializeLibraries();
  GObjectPtr<VipsSource> source(vips_source_new_from_file(path.c_str()));
  if (!source) vips_error_clear();
  return source;
}

}  // namespace tavimond::image::detail
