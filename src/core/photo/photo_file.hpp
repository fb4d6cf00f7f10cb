#pragma once

// Reading and writing the photo metadata block (title, description, keywords) and the facts a photo
// file gives about itself. No state: every function may run on any thread, several at once.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/image/file_type.hpp"
#include "core/image/metadata_edit.hpp"
#include "core/image/source.hpp"
#include "core/photo/photo_file_error.hpp"
#include "core/photo/photo_info.hpp"

namespace tavimond::PhotoFile {

// Lower-case extensions that count as photos when files and folders are added. read() itself does
// not look at the extension.
extern const std::set<std::string> readableExtensions;

// Throws PhotoFileError (unreadable) when the file cannot be opened as an image. Reads metadata only;
// no pixel is decoded.
PhotoInfo read(const std::filesystem::path& path);

// The day of an Exif date text ("2023:05:06 10:11:12"): the first ten characters split at colons.
std::optional<CaptureDate> parseExifDate(const std::optional<std::string>& text);

// --- Writing ---------------------------------------------------------------------------------------

// The types the writer accepts; any other source, plain HEIF included, is refused as unsupported.
extern const std::set<image::FileType> writableTypes;

// Writes title, description and keywords into `to`, made from `from` (the same path to write in place)
// without decoding the picture; empty values leave the file's own, and a write with all three empty
// copies the file byte for byte. An Exif ImageDescription the file has follows the description;
// nothing else in the file changes. The new file is written beside the
// target as a hidden temporary file (fs::TemporaryFile), checked against the source, and renamed over
// the target in one step, keeping the target's permissions; the temporary files that killed writes
// left in the target's folder are removed first. A target that is a symbolic link is
// followed, so the photo changes and the link stays. Throws PhotoFileError naming `from`: unreadable,
// unsupported, damagedMetadata when the file's own XMP, IPTC or picture data is damaged (the write
// would lose what cannot be read), writeFailed otherwise. The target is then unchanged and no
// temporary file remains.
void write(const std::string& title, const std::string& description, const std::vector<std::string>& keywords,
           const std::filesystem::path& from, const std::filesystem::path& to);
// The same with the edit's remove flags: an empty field whose flag is set is taken out of the file
// (XMP and IPTC alike) instead of left as the file has it.
void write(const image::MetadataEdit& edit, const std::filesystem::path& from,
           const std::filesystem::path& to);

// A free name for the photo's copy in `folder`: its own name, else name-2, name-3, ... before the
// extension. None when `folder`, symbolic links resolved, is the photo's own folder. Creates nothing.
std::optional<std::filesystem::path> copyDestination(const std::filesystem::path& photo,
                                                     const std::filesystem::path& folder);

// Removes the temporary files of writes that never finished (a crash, a kill): regular files in the
// exact name form of the writer's own that no running writer holds, in this process or another; never
// a folder, a link or a user's file of a like name (fs::sweepStaleTemporaries). Never fails.
void removeStaleTemporaries(const std::filesystem::path& folder);

// True when the written file still holds what the original holds: the same images with the same
// sizes, its Exif and GPS blocks, and its secondary pictures where their index says.
bool sameContent(const image::Source& original, const std::filesystem::path& written);

}  // namespace tavimond::PhotoFile
