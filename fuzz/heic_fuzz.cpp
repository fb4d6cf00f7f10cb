// libFuzzer target for the HEIC box parser and XMP editor (built by scripts/fuzz.sh heic).
// Beyond memory safety it checks what the editor promises: any file it accepts can be given a new XMP
// packet without failing its own read-back check, and doing it again with the same packet gives the
// same bytes; and the Exif description edited in place leaves the file its size and its structure.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/photo/heic/heic_error.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_metadata.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"

using namespace tavimond::heic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HeicFile file;
  try {
    file = parseHeic(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const HeicError&) {
    return 0;
  }
  for (const ItemLocation& item : file.locations.items) {
    try {
      (void)itemPayload(file, item.itemId);
    } catch (const HeicError&) {
    }
  }
  try {
    (void)readXmp(file);
  } catch (const HeicError&) {
  }

  for (const char* description : {"A", "A description longer than any room a camera leaves for one"}) {
    HeicFile described = file;
    try {
      keepDescriptionInStep(
          described, tavimond::image::MetadataEdit{
                         .title = "", .description = description, .keywords = {}, .removeDescription = true});
    } catch (const HeicError&) {
      continue;
    }
    if (described.bytes.size() != file.bytes.size()) std::abort();
    try {
      (void)parseHeic(described.bytes);
    } catch (const HeicError&) {
      std::abort();
    }
  }

  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  try {
    const std::string edited = writeXmp(file, packet);
    if (writeXmp(parseHeic(edited), packet) != edited) std::abort();
  } catch (const HeicError& error) {
    if (error.kind() == HeicError::Kind::selfCheckFailed) std::abort();
  }
  return 0;
}
