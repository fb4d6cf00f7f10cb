#pragma once

// Title, description and keywords into a HEIC file's XMP, at the level of bytes: nothing is decoded
// and every image item is carried over unchanged.

#include <string>
#include <vector>

namespace tavimond::heic {

// Empty values are not written, so the file keeps what it had for them.
struct XmpFields {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
};

// The XMP packet `existing` (empty for none) with dc:title and photoshop:Headline set to the title,
// dc:description to the description (each alternative replaced whole by an x-default entry) and
// dc:subject to the keywords; everything else in the packet is kept. Throws HeicError (unsupported)
// when the existing packet cannot be parsed, rather than drop what it holds.
std::string mergeXmp(const std::string& existing, const XmpFields& fields);

// The bytes of a copy of the HEIC file `bytes` with the fields merged into its XMP. Throws HeicError.
std::string embedXmpFields(std::string bytes, const XmpFields& fields);

}  // namespace tavimond::heic
