#include "core/photo/heic/heic_metadata.hpp"

#include "core/photo/heic/heic_error.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"

namespace tavimond::heic {

bool embedHeicMetadata(const image::Source& source, const image::MetadataEdit& edit,
                       const image::ByteSink& out) {
  if (image::isEmpty(edit)) return out(source.bytes());
  try {
    const HeicFile file = parseHeic(std::string(source.bytes()));
    const std::optional<std::string> packet =
        image::mergeXmpPacket(readXmp(file).value_or(std::string()), edit);
    return packet && out(writeXmp(file, *packet));
  } catch (const image::DamagedFile&) {
    throw;
  } catch (const HeicError&) {
    throw;                           // the photo writer words it by its kind
  } catch (const std::exception&) {  // no memory for the copy
    return false;
  }
}

}  // namespace tavimond::heic
