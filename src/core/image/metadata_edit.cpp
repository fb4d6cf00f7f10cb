#include "core/image/metadata_edit.hpp"

#include "core/image/exiv2_access.hpp"
#include "core/image/iptc_edit.hpp"
#include "core/image/jpeg_metadata.hpp"
#include "core/image/libraries.hpp"
#include "core/image/png_metadata.hpp"
#include "core/image/tiff_structure.hpp"
#include "core/image/xmp_packet.hpp"

namespace tavimond::image {
namespace {

// A TIFF keeps its IPTC block also inside Photoshop's resources, with the block's digest beside it;
// exiv2 puts the new block there on writing but leaves the digest. The digest is that of the block as
// the IPTC tag holds it, padded with zeros to whole 32-bit values, as readers compute it.
void updateTiffIptcDigest(Exiv2::ExifData& exif, const Exiv2::IptcData& iptc) {
  auto resources = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
  if (resources == exif.end()) return;
  Exiv2::DataBuf bytes(resources->value().size());
  resources->value().copy(bytes.pData_, Exiv2::invalidByteOrder);
  const Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
  std::string block(reinterpret_cast<const char*>(encoded.pData_), static_cast<std::size_t>(encoded.size_));
  block.resize((block.size() + 3) / 4 * 4, '\0');
  const std::string updated = detail::withIptcDigest(
      std::string_view(reinterpret_cast<const char*>(bytes.pData_), static_cast<std::size_t>(bytes.size_)),
      block);
  Exiv2::DataValue value(Exiv2::unsignedByte);
  value.read(reinterpret_cast<const Exiv2::byte*>(updated.data()), static_cast<long>(updated.size()),
             Exiv2::invalidByteOrder);
  resources->setValue(&value);
}

// The first directory's ImageDescription, where the file has one, follows the description written.
void setImageDescription(Exiv2::ExifData& exif, const MetadataEdit& edit) {
  auto description = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription"));
  if (description == exif.end()) return;
  if (!edit.description.empty()) {
    Exiv2::AsciiValue value(edit.description);
    description->setValue(&value);
  } else if (edit.removeDescription) {
    exif.erase(description);
  }
}

// A TIFF whose strips or tiles reach past its end has lost part of its picture; exiv2 would lay the
// missing bytes out over others.
void checkPictureData(std::string_view file) {
  std::optional<detail::TiffReader> reader = detail::TiffReader::open(file);
  std::optional<std::vector<detail::TiffDirectory>> chain = reader ? reader->chain() : std::nullopt;
  if (!chain) throw DamagedFile("TIFF: the directory chain does not parse");
  for (const detail::TiffDirectory& directory : *chain) {
    for (auto [offsetsTag, countsTag] : {std::pair{273, 279}, std::pair{324, 325}}) {
      const detail::TiffEntry* offsets = directory.find(static_cast<std::uint16_t>(offsetsTag));
      const detail::TiffEntry* counts = directory.find(static_cast<std::uint16_t>(countsTag));
      if (offsets == nullptr && counts == nullptr) continue;
      if (offsets == nullptr || counts == nullptr || offsets->count != counts->count)
        throw DamagedFile("TIFF: picture data without its offsets or sizes");
      for (std::uint32_t i = 0; i < offsets->count; ++i) {
        const std::optional<std::uint32_t> offset = reader->arrayValue(*offsets, i);
        const std::optional<std::uint32_t> count = reader->arrayValue(*counts, i);
        if (!offset || !count || *offset > file.size() || file.size() - *offset < *count)
          throw DamagedFile("TIFF: picture data cut short");
      }
    }
  }
}

bool embedTiff(const Source& source, const MetadataEdit& edit, const ByteSink& out) {
  checkPictureData(source.bytes());
  std::unique_ptr<Exiv2::Image> image = detail::openExiv2Memory(source.bytes());
  if (!image) return false;
  {
    const auto lock = detail::lockXmp();
    image->readMetadata();
    // exiv2 reads a packet it cannot parse as none and would write one without its properties.
    (void)detail::decodeXmp(image->xmpPacket());
    detail::applyEdit(image->xmpData(), edit);
    setImageDescription(image->exifData(), edit);
    // Older readers look at the IPTC block first; a file that has one must not keep stale values there.
    if (!image->iptcData().empty() && detail::updateIptc(image->iptcData(), edit))
      updateTiffIptcDigest(image->exifData(), image->iptcData());
    image->writeMetadata();
  }

  // exiv2 built the new file in memory; it goes to `out` from there without another copy.
  Exiv2::BasicIo& io = image->io();
  if (io.open() != 0) return false;
  const long size = io.size();
  const Exiv2::byte* data = io.mmap(false);
  const bool written =
      size > 0 && data != nullptr &&
      out(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
  io.munmap();
  io.close();
  return written;
}

}  // namespace

bool isEmpty(const MetadataEdit& edit) {
  return edit.title.empty() && edit.description.empty() && edit.keywords.empty() && !edit.removeTitle &&
         !edit.removeDescription && !edit.removeKeywords;
}

std::optional<std::string> mergeXmpPacket(std::string_view existing, const MetadataEdit& edit) {
  const auto lock = detail::lockXmp();
  Exiv2::XmpData xmp = detail::decodeXmp(existing);
  try {
    detail::applyEdit(xmp, edit);
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  }
  std::optional<std::string> packet = detail::encodeXmp(xmp);
  if (!packet || packet->size() > kMaxXmpPacketBytes) return std::nullopt;
  return packet;
}

bool embedMetadata(const Source& source, const MetadataEdit& edit, const ByteSink& out) {
  const FileType type = source.type();
  if (type != FileType::jpeg && type != FileType::tiff && type != FileType::png) return false;
  if (isEmpty(edit)) return out(source.bytes());
  try {
    if (type == FileType::tiff) return embedTiff(source, edit, out);
    const std::optional<detail::ByteParts> written = type == FileType::jpeg
                                                         ? detail::writeJpegMetadata(source.bytes(), edit)
                                                         : detail::writePngMetadata(source.bytes(), edit);
    return written && written->sendTo(out);
  } catch (const DamagedFile&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tavimond::image
