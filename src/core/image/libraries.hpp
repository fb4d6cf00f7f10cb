#pragma once

// Internal to the image layer: one-time set-up of the image libraries before any thread uses them.

#include <vips/vips.h>

#include <filesystem>
#include <memory>

namespace tavimond::image::detail {

// libvips, exiv2 (HEIF/BMFF support on, XMP toolkit initialised, console warnings off). Safe to call
// from any thread, any number of times.
void initializeLibraries();

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Opens a file as a libvips source. Unlike libvips' own file-name calls this never reads load options
// out of brackets in the name, so any name on disk is taken as it is.
GObjectPtr<VipsSource> openVipsSource(const std::filesystem::path& path);

}  // namespace tavimond::image::detail
