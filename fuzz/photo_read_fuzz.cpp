// libFuzzer target: reading a photo's metadata and properties (PhotoFile::read) from JPEG, PNG, TIFF
// and HEIC files. Any input ends in the photo's information or a PhotoFileError.

#include <cstdint>
#include <cstdlib>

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
  return 0;
}
