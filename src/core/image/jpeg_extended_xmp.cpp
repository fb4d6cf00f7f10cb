/*
 * Splits XMP that is too large for one JPEG segment into a standard and an extended packet, and
 * joins the two again on reading. When writing, splitJpegXmp picks the properties that move out,
 * and extendedXmpSegments cuts the extended packet into APP1 segments. When reading,
 * extendedXmpGuid gives the GUID to look for, ExtendedXmpJoiner collects the portions that carry
 * it, and mergeExtendedXmp combines the decoded packets. The joiner's state must be complete
 * before its packet is taken.
 */
#include "core/image/jpeg_extended_xmp.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/md5.hpp"
#include "core/image/libraries.hpp"
#include "core/image/metadata_edit.hpp"
#include "core/image/xmp_packet.hpp"

namespace tavimond::image::detail {
namespace {

constexpr const char* kNoteKey = "Xmp.xmpNote.HasExtendedXMP";
// The signature takes 35 bytes, so the header is 35 + 32 + 4 + 4 = 75 bytes. Of the 65533 bytes a
// segment can carry, that leaves 65458 for a portion, and 65504 for a standard packet after its
// 29-byte signature.
constexpr std::size_t kPortionHeader = kExtendedXmpSignature.size() + 32 + 4 + 4;
constexpr std::size_t kPortionBytes = kMaxSegmentPayload - kPortionHeader;
constexpr std::size_t kStandardBytes = kMaxSegmentPayload - kStandardXmpSignature.size();

std::uint32_t bigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  // The cast to unsigned char matters: a byte of 0x80 or more could otherwise be sign-extended and
  // set all the higher bits. The caller must pass at least four bytes.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void appendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// "Xmp.prefix.Name" of a key that may go on into the property's items and fields.
std::string topLevel(const std::string& key) {
  // The search starts at 4 to skip "Xmp." and find the dot after the prefix.
  // "Xmp.dc.title[1]/?xml:lang" gives "Xmp.dc.title", so the items and qualifiers of a property
  // are grouped, moved and replaced with it.
  const std::size_t prefixEnd = key.find('.', 4);
  if (prefixEnd == std::string::npos) return key;
  return key.substr(0, key.find_first_of("[/", prefixEnd + 1));
}

void eraseNote(Exiv2::XmpData& xmp) {
  auto note = xmp.findKey(Exiv2::XmpKey(kNoteKey));
  if (note != xmp.end()) xmp.erase(note);
}

std::optional<std::string> encodeStandard(const Exiv2::XmpData& xmp) { return encodeXmp(xmp); }

// The extended packet is written without the packet wrapper, as the XMP standard asks.
std::optional<std::string> encodeExtended(const Exiv2::XmpData& xmp) {
  return encodeXmp(xmp, static_cast<std::uint16_t>(Exiv2::XmpParser::useCompactFormat |
                                                   Exiv2::XmpParser::omitPacketWrapper));
}

// Two digits a byte give the 32 characters of the GUID field. The case counts, because the joiner
// compares GUIDs byte for byte.
std::string upperHex(const std::array<unsigned char, 16>& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

// The datums of one top-level property, in their order, and what they weigh written on their own.
struct Property {
  std::string name;
  std::vector<const Exiv2::Xmpdatum*> datums;
  std::size_t bytes = 0;
  int rank = 1;  // moved to the extended packet in rank order: 0 first, 2 last
};

// The result points into `xmp`, which must outlive it and stay unmodified while it is in use.
std::vector<Property> propertiesOf(const Exiv2::XmpData& xmp) {
  static const std::set<std::string> ours{"Xmp.dc.title", "Xmp.dc.description", "Xmp.dc.subject",
                                          "Xmp.photoshop.Headline"};
  std::vector<Property> properties;
  for (const Exiv2::Xmpdatum& datum : xmp) {
    const std::string name = topLevel(datum.key());
    auto it = std::find_if(properties.begin(), properties.end(),
                           [&](const Property& property) { return property.name == name; });
    if (it == properties.end()) {
      properties.push_back({name, {}, 0, name == "Xmp.photoshop.History" ? 0 : ours.contains(name) ? 2 : 1});
      it = std::prev(properties.end());
    }
    it->datums.push_back(&datum);
  }
  for (Property& property : properties) {
    Exiv2::XmpData alone;
    for (const Exiv2::Xmpdatum* datum : property.datums) alone.add(*datum);
    // Written alone, a property also carries the packet's fixed overhead, so this is more than it
    // adds to a shared packet. One that cannot be encoded weighs 0 and goes last in its rank.
    property.bytes = encodeStandard(alone).value_or(std::string()).size();
  }
  std::stable_sort(properties.begin(), properties.end(), [](const Property& a, const Property& b) {
    // Rank outweighs size: a 300-byte property of rank 1 moves before a 5000-byte description of
    // rank 2. Equal ones keep their order in the XMP.
    return a.rank != b.rank ? a.rank < b.rank : a.bytes > b.bytes;
  });
  return properties;
}

// The datums whose top-level property is (or, with `inNames` false, is not) among `names`, in order.
Exiv2::XmpData gathered(const Exiv2::XmpData& xmp, const std::set<std::string>& names, bool inNames) {
  Exiv2::XmpData out;
  for (const Exiv2::Xmpdatum& datum : xmp)
    if (names.contains(topLevel(datum.key())) == inNames) out.add(datum);
  return out;
}

}  // namespace

// The size check comes first, so the fixed offsets below lie inside the payload. A payload of just
// the header is accepted and gives empty `bytes`, which readExtendedXmp uses to look at the GUID
// first.
std::optional<ExtendedXmpPortion> extendedXmpPortion(std::string_view payload) {
  if (payload.size() < kPortionHeader ||
      payload.substr(0, kExtendedXmpSignature.size()) != kExtendedXmpSignature)
    return std::nullopt;
  ExtendedXmpPortion portion;
  portion.guid = payload.substr(kExtendedXmpSignature.size(), 32);
  portion.fullLength = bigEndian32(payload.substr(kExtendedXmpSignature.size() + 32));
  portion.offset = bigEndian32(payload.substr(kExtendedXmpSignature.size() + 36));
  portion.bytes = payload.substr(kPortionHeader);
  return portion;
}

void ExtendedXmpJoiner::add(const ExtendedXmpPortion& portion) {
  if (portion.guid != guid_) return;
  const bool first = !seen_;
  // Set before the checks, so that a bad first portion counts as broken and not as none.
  seen_ = true;
  if (broken_) return;
  // The first portion fixes the full length, and later ones must agree with it. The room left is
  // found by subtraction after the offset is checked, since offset plus size could overflow 32
  // bits.
  if (portion.fullLength == 0 || portion.fullLength > kMaxXmpPacketBytes ||
      (!first && portion.fullLength != packet_.size()) || portion.offset > portion.fullLength ||
      portion.bytes.size() > portion.fullLength - portion.offset) {
    broken_ = true;
    packet_.clear();
    return;
  }
  // The whole packet is allocated at once, so portions can arrive in any order. Zeros left in a
  // gap are never handed out as data, because state() finds the gap from `covered_`.
  if (first) packet_.assign(portion.fullLength, '\0');
  packet_.replace(portion.offset, portion.bytes.size(), portion.bytes);
  covered_.emplace_back(portion.offset, portion.offset + static_cast<std::uint32_t>(portion.bytes.size()));
}

ExtendedXmpJoiner::State ExtendedXmpJoiner::state() const {
  if (!seen_) return State::none;
  if (broken_) return State::broken;
  // Sorted by start, the ranges must join up from 0. [0,100), [60,150), [150,200) reach 200 and
  // complete a 200-byte packet, overlap included; [0,100), [120,200) leave a gap at 100 and are
  // broken.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = covered_;
  std::sort(ranges.begin(), ranges.end());
  std::uint32_t reached = 0;
  for (const auto& [begin, end] : ranges) {
    if (begin > reached) return State::broken;
    reached = std::max(reached, end);
  }
  return reached == packet_.size() ? State::complete : State::broken;
}

std::optional<std::string> extendedXmpGuid(const Exiv2::XmpData& standard) {
  // editedXmp already holds this lock when it calls here, so lockXmp must allow the same thread to
  // take it again. The same goes for mergeExtendedXmp and splitJpegXmp.
  const auto lock = lockXmp();
  auto note = standard.findKey(Exiv2::XmpKey(kNoteKey));
  if (note == standard.end()) return std::nullopt;
  return note->toString();
}

void mergeExtendedXmp(Exiv2::XmpData& standard, const Exiv2::XmpData& extended) {
  const auto lock = lockXmp();
  std::set<std::string> replaced;
  // Names are collected first so that a property is replaced whole; otherwise items of an array
  // held by both packets would be mixed.
  for (const Exiv2::Xmpdatum& datum : extended) replaced.insert(topLevel(datum.key()));
  for (auto it = standard.begin(); it != standard.end();)
    it = replaced.contains(topLevel(it->key())) ? standard.erase(it) : std::next(it);
  eraseNote(standard);
  for (const Exiv2::Xmpdatum& datum : extended) standard.add(datum);
}

std::optional<std::string> readExtendedXmp(std::string_view file, const std::string& guid) {
  const auto readAt = [&](std::uint64_t at, std::size_t count) -> std::optional<std::string_view> {
    // Testing `at` first keeps the subtraction from wrapping below zero.
    if (at > file.size() || file.size() - at < count) return std::nullopt;
    return file.substr(at, count);
  };

  ExtendedXmpJoiner joiner(guid);
  const std::optional<std::string_view> start = readAt(0, 2);
  if (!start || *start != "\xFF\xD8") return std::nullopt;
  // Where readLayout throws on damage, this walk just stops, and the joiner's state decides
  // whether the portions found so far are enough.
  for (std::size_t at = 2;;) {
    const std::optional<std::string_view> head = readAt(at, 2);
    if (!head || static_cast<unsigned char>((*head)[0]) != 0xFF) break;
    const auto marker = static_cast<unsigned char>((*head)[1]);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the picture, or the end: no metadata after
    // These markers stand alone, with no length field to read.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::optional<std::string_view> lengthBytes = readAt(at + 2, 2);
    if (!lengthBytes) break;
    const std::size_t length = (std::size_t{static_cast<unsigned char>((*lengthBytes)[0])} << 8) |
                               static_cast<unsigned char>((*lengthBytes)[1]);
    if (length < 2) break;
    if (marker == 0xE1 && length - 2 >= kPortionHeader) {
      const std::optional<std::string_view> header = readAt(at + 4, kPortionHeader);
      const std::optional<ExtendedXmpPortion> fields = header ? extendedXmpPortion(*header) : std::nullopt;
      if (fields && fields->guid == guid) {
        // A segment cut off by the end of the bytes gives no payload here, so its portion is
        // missed and the packet stays incomplete.
        const std::optional<std::string_view> payload = readAt(at + 4, length - 2);
        if (const std::optional<ExtendedXmpPortion> portion =
                payload ? extendedXmpPortion(*payload) : std::nullopt)
          joiner.add(*portion);
      }
    }
    // The length counts its own two bytes but not the marker: a length of 256 means 254 bytes of
    // payload and the next marker 258 bytes on.
    at += 2 + length;
  }
  if (joiner.state() != ExtendedXmpJoiner::State::complete) return std::nullopt;
  return joiner.take();
}

std::optional<JpegXmp> splitJpegXmp(Exiv2::XmpData xmp) {
  const auto lock = lockXmp();
  // An old note would name a packet that is no longer written, and would count towards the size.
  eraseNote(xmp);
  std::optional<std::string> whole = encodeStandard(xmp);
  if (!whole) return std::nullopt;
  if (whole->size() <= kStandardBytes) return JpegXmp{std::move(*whole), {}, {}};

  // The note's own weight, with a GUID of its final length, counts in every trial.
  const std::string placeholder(32, '0');
  std::set<std::string> moved;
  std::size_t estimate = whole->size();
  std::optional<std::string> standard;
  for (const Property& property : propertiesOf(xmp)) {
    moved.insert(property.name);
    // The weights include overhead and can add up to more than the whole, so the subtraction stops
    // at 0.
    estimate -= std::min(estimate, property.bytes);
    // Saves an encoding while the estimate is still too large. From 200000 bytes, moving 100000
    // leaves 100000 and is skipped; moving 50000 more leaves 50000 and is tried. The real size
    // decides, and if it is too large the next property moves as well.
    if (estimate > kStandardBytes) continue;
    Exiv2::XmpData kept = gathered(xmp, moved, false);
    kept[kNoteKey] = placeholder;
    standard = encodeStandard(kept);
    if (standard && standard->size() <= kStandardBytes) break;
    standard.reset();
  }
  if (!standard) return std::nullopt;

  JpegXmp out;
  std::optional<std::string> extended = encodeExtended(gathered(xmp, moved, true));
  if (!extended || extended->size() > kMaxXmpPacketBytes) return std::nullopt;
  out.extended = std::move(*extended);
  // The digest covers the extended packet exactly as written, so the standard packet can name it
  // only after this. The placeholder had the same length, so the size found in the trial should
  // hold.
  out.guid = upperHex(md5Of(out.extended));
  Exiv2::XmpData kept = gathered(xmp, moved, false);
  kept[kNoteKey] = out.guid;
  std::optional<std::string> final = encodeStandard(kept);
  if (!final || final->size() > kStandardBytes) return std::nullopt;
  out.standard = std::move(*final);
  return out;
}

std::string extendedXmpSegments(const JpegXmp& xmp) {
  std::string out;
  const auto full = static_cast<std::uint32_t>(xmp.extended.size());
  // An extended packet of 100000 bytes gives portions of 65458 and 34542 bytes at offsets 0 and
  // 65458, with segment lengths 65535 and 34619. An empty one gives no segments, so the caller can
  // append the result either way.
  for (std::size_t at = 0; at < xmp.extended.size(); at += kPortionBytes) {
    const std::string_view portion = std::string_view(xmp.extended).substr(at, kPortionBytes);
    const std::size_t length = 2 + kPortionHeader + portion.size();
    out.push_back('\xFF');
    out.push_back('\xE1');
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out.append(kExtendedXmpSignature);
    out.append(xmp.guid);
    appendBigEndian32(out, full);
    appendBigEndian32(out, static_cast<std::uint32_t>(at));
    out.append(portion);
  }
  return out;
}

}  // namespace tavimond::image::detail
