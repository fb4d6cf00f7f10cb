#pragma once

// Internal to the image layer: XMP larger than one JPEG segment, laid out as part 3 of the XMP
// standard lays it out. The standard packet, in the first APP1 segment "http://ns.adobe.com/xap/1.0/",
// names the extended packet in xmpNote:HasExtendedXMP by a GUID: the upper-case hexadecimal MD5
// digest of the extended packet. That packet follows in APP1 segments
// "http://ns.adobe.com/xmp/extension/\0", each holding the GUID, the packet's full length and the
// offset of its portion (both 32-bit, big-endian) and the portion, in any order. The two packets
// together are the file's XMP; where both hold a property, the extended one counts.

#include <exiv2/exiv2.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::image::detail {

inline constexpr std::string_view kStandardXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
// The most a JPEG segment carries after its length field.
inline constexpr std::size_t kMaxSegmentPayload = 0xFFFF - 2;

// One extended segment's fields, viewing into its payload; none for a payload that is not one.
struct ExtendedXmpPortion {
  std::string_view guid;
  std::uint32_t fullLength = 0;
  std::uint32_t offset = 0;
  std::string_view bytes;
};
std::optional<ExtendedXmpPortion> extendedXmpPortion(std::string_view payload);

// Gathers the portions of one extended packet. Memory is bounded by kMaxXmpPacketBytes whatever the
// segments claim.
class ExtendedXmpJoiner {
 public:
  explicit ExtendedXmpJoiner(std::string guid) : guid_(std::move(guid)) {}

  // Portions of other packets are passed over.
  void add(const ExtendedXmpPortion& portion);

  enum class State {
    none,      // no portion of this packet
    complete,  // every byte of the full length came
    broken,    // bytes missing, lengths that disagree, or a packet larger than the bound
  };
  State state() const;
  // The packet, once complete.
  std::string take() { return std::move(packet_); }

 private:
  std::string guid_;
  bool seen_ = false;
  bool broken_ = false;
  std::string packet_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered_;  // [begin, end) of each portion
};

// The GUID the standard packet names; none when it names none.
std::optional<std::string> extendedXmpGuid(const Exiv2::XmpData& standard);

// The standard packet's properties with the extended packet's added, replacing any of the same name, and
// without the xmpNote:HasExtendedXMP that joined them.
void mergeExtendedXmp(Exiv2::XmpData& standard, const Exiv2::XmpData& extended);

// The extended packet that `guid` names, gathered from the segments of a JPEG's bytes (its segments
// before the picture are enough); none unless every portion is there.
std::optional<std::string> readExtendedXmp(std::string_view file, const std::string& guid);

// XMP written out for a JPEG: the standard packet for the first APP1 segment, and the extended packet
// with its GUID when the whole does not fit in one segment (both empty otherwise). Properties move to
// the extended packet in the order the XMP standard gives: photoshop:History first, then the largest
// first; title, description, keywords and headline stay in the standard packet while anything else
// can go, so that readers that know only one segment still find them. None when it cannot be written.
struct JpegXmp {
  std::string standard;
  std::string extended;
  std::string guid;
};
std::optional<JpegXmp> splitJpegXmp(Exiv2::XmpData xmp);

// The APP1 segments, with their markers and lengths, that carry an extended packet.
std::string extendedXmpSegments(const JpegXmp& xmp);

}  // namespace tavimond::image::detail
