#pragma once

// Internal to the image layer: one-time set-up of the image libraries before any thread uses them.

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tavimond::image::detail {

// libvips (only the loaders of photo formats), libheif, exiv2 (HEIF/BMFF support on, XMP toolkit
// initialised, console warnings off).
// Safe to call from any thread, any number of times.
void initializeLibraries();

// exiv2's XMP support may not run on two threads at once: each serialisation registers again every
// namespace exiv2 has met, taking it out of the XMP toolkit for a moment, and parses add namespaces to
// the table that XMP keys are looked up in. Whatever parses or writes XMP with exiv2 (a file's
// readMetadata() and writeMetadata() among them), or makes XMP keys, holds this lock; exiv2 takes it
// around its own registrations. Recursive, so that one holder may call another.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockXmp();

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Opens a file as a libvips source: only a regular file whose structure fits (file_structure.hpp).
// Unlike libvips' own file-name calls this never reads load options out of brackets in the name, so
// any name on disk is taken as it is.
GObjectPtr<VipsSource> openVipsSource(const std::filesystem::path& path);
// The same for a file already opened and judged for decoding, of `size` bytes. A PNG goes to libvips
// without its text chunks (structure_scan.hpp), which it would inflate at every open.
GObjectPtr<VipsSource> vipsSourceOf(int fd, std::uint64_t size);

}  // namespace tavimond::image::detail
