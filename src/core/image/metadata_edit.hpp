#pragma once

// Writing title, description and keywords into a photo without touching its picture.

#include "core/image/source.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::image {

// Empty values are not written, so the file keeps what it had for them.
struct MetadataEdit {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
};

// Takes the bytes of a new file; false when they could not be stored.
using ByteSink = std::function<bool(std::string_view)>;

// Hands `out` the new file for a JPEG, TIFF or PNG source: XMP dc:title, dc:description, dc:subject
// and photoshop:Headline set, and, where the file already has an IPTC block, its Object Name,
// Caption-Abstract and Keywords too. Every other byte of metadata and picture is carried over as it
// was. False when the library cannot write the file or `out` fails.
bool embedMetadata(const Source& source, const MetadataEdit& edit, const ByteSink& out);

// The XMP packet `existing` (empty for none) with the same four properties set as embedMetadata sets
// and everything else kept; for formats whose XMP is one packet the caller places itself (HEIC). None
// when the existing packet does not parse or the new one cannot be written.
std::optional<std::string> mergeXmpPacket(const std::string& existing, const MetadataEdit& edit);

}  // namespace tavimond::image
