#pragma once

// Photo fixtures made on the spot: small pictures saved by libvips, metadata set with exiv2, HEIC
// made by heif-enc. Only the core test programs link this.

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavimond::testing {

// A width × height picture: left half red, right half blue, so orientation shows. The file's suffix
// picks the format; libvips save options may follow in brackets ("[Q=90]").
void makePicture(const std::filesystem::path& path, int width, int height, const std::string& options = "");

// Reads the file's metadata with exiv2, lets `edit` change it, and writes it back.
void editMetadata(const std::filesystem::path& path, const std::function<void(Exiv2::Image&)>& edit);

// The file's metadata as exiv2 reads it.
struct Exiv2Snapshot {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
};
Exiv2Snapshot readWithExiv2(const std::filesystem::path& path);

// A dc:subject-like bag of texts.
void setXmpBag(Exiv2::XmpData& xmp, const std::string& key, const std::vector<std::string>& items);

// Encodes a JPEG or PNG as HEIC with heif-enc; the JPEG's Exif and XMP go along.
void makeHeic(const std::filesystem::path& from, const std::filesystem::path& heic);

// A JPEG with a multi-picture index: `primary` with an APP2 "MPF" segment, followed by `secondary` (a
// gain map, say), which the index points to. The segment follows the first `after` APP0/APP1 segments
// of `primary` (all of them by default, where cameras put it).
std::string withMultiPicture(const std::string& primary, const std::string& secondary, int after = -1);

// The picture's coded bytes without any metadata: a JPEG's segments other than APPn and COM with its
// entropy-coded data, a PNG's chunks other than text and Exif, a TIFF's first-page strips.
std::string codedPicture(const std::filesystem::path& path);

// Runs a shell command and returns its standard output; throws when it fails.
std::string runCommand(const std::string& command);

// Keys and values as the exiv2 command prints them for the groups named by `groups` (its -P letters:
// E for Exif, I for IPTC, X for XMP), in its order.
std::multimap<std::string, std::string> exiv2Tool(const std::filesystem::path& photo,
                                                  const std::string& groups = "EIX");

}  // namespace tavimond::testing
