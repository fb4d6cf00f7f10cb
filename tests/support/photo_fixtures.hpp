#pragma once

// Photo fixtures made on the spot: small pictures saved by libvips, metadata set with exiv2, HEIC
// made by heif-enc. Only the core test programs link this.

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <functional>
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

// Runs a shell command and returns its standard output; throws when it fails.
std::string runCommand(const std::string& command);

}  // namespace tavimond::testing
