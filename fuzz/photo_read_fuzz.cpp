// libFuzzer target: reading a photo as the program first meets it, its metadata and properties
// (PhotoFile::read) and a small thumbnail such as the photo list shows, from JPEG, PNG, TIFF, HEIC,
// WebP and GIF files. Any input ends in the photo's information or a PhotoFileError, and a thumbnail
// or none. Run with -malloc_limit_mb to hold every decoder to a bounded allocation.

#include <cstdint>
#include <cstdlib>

#include "core/image/thumbnail.hpp"
#include "core/photo/photo_file.hpp"
#include "core/photo/photo_file_error.hpp"
#include "fuzz_folder.hpp"

// libvips warns on standard error about every damaged header; the fuzzer's log is for findings.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VIPS_WARNING", "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = tavimond::fuzz::writeInput("photo", data, size);
  try {
    (void)tavimond::PhotoFile::read(path);
  } catch (const tavimond::PhotoFileError&) {
  }
  (void)tavimond::image::thumbnail(path, 64);
  return 0;
}
