/*
 * Maps a photo type to the function that embeds its metadata; HEIF and other types give a null
 * pointer, which must be tested before the call.
 */
#include "core/photo/format_writers.hpp"

#include "core/photo/heic/heic_metadata.hpp"

namespace tavimond::photo {

FormatWriter writerFor(image::FileType type) {
  switch (type) {
    case image::FileType::jpeg:
    case image::FileType::tiff:
    case image::FileType::png: return &image::embedMetadata;
    case image::FileType::heic: return &heic::embedHeicMetadata;
    case image::FileType::heif:
    case image::FileType::other: return nullptr;
  }
  return nullptr;
}

}  // namespace tavimond::photo
