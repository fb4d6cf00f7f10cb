#pragma once

// Internal to the image layer: dc:title, dc:description and dc:subject read from an XMP packet that
// the XMP toolkit refuses as a whole (a property written twice, as some editors do, or a damaged
// tail), so that the photographer's values are still found. Looks only for the elements
// <dc:title>, <dc:description> and <dc:subject> and the <rdf:li> items inside them; the first
// occurrence of each counts.

#include <string_view>

#include "core/image/metadata.hpp"

namespace tavimond::image::detail {

struct FallbackXmp {
  XmpProperty title;
  XmpProperty description;
  XmpProperty subject;
};

FallbackXmp readXmpLeniently(std::string_view packet);

}  // namespace tavimond::image::detail
