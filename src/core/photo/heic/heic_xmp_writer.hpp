#pragma once

#include <string>
#include <string_view>

#include "core/photo/heic/heic_file.hpp"

namespace tavimond::heic {

// The bytes of a copy of `file` whose XMP is `packet`. An existing XMP item keeps its identifier and
// gets the new data; otherwise a new XMP item is added with a 'cdsc' reference to the primary item. The
// packet goes into a new mdat box at the end, the old packet's bytes are removed, every other item's
// data is copied byte for byte, and every offset that moves is rewritten. The copy is parsed again
// and compared item by item before it is returned. Throws HeicError; `file` is never changed.
std::string writeXmp(const HeicFile& file, std::string_view packet);

}  // namespace tavimond::heic
