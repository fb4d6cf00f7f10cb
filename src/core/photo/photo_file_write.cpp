#include <system_error>

#include "core/fs/file_access.hpp"
#include "core/fs/temporary_file.hpp"
#include "core/image/content_summary.hpp"
#include "core/photo/format_writers.hpp"
#include "core/photo/heic/heic_error.hpp"
#include "core/photo/photo_file.hpp"

namespace tavimond::PhotoFile {
namespace {

// The file a write replaces: a symbolic link is followed, so that the photo changes and the link
// stays a link. A link that leads nowhere is replaced itself.
std::filesystem::path realTarget(const std::filesystem::path& to) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(to, ec))) return to;
  std::filesystem::path target = std::filesystem::canonical(to, ec);
  return ec ? to : target;
}

}  // namespace

const std::set<image::FileType> writableTypes{image::FileType::jpeg, image::FileType::tiff,
                                              image::FileType::png, image::FileType::heic};

void write(const std::string& title, const std::string& description, const std::vector<std::string>& keywords,
           const std::filesystem::path& from, const std::filesystem::path& to) {
  write(image::MetadataEdit{title, description, keywords}, from, to);
}

void write(const image::MetadataEdit& edit, const std::filesystem::path& from,
           const std::filesystem::path& to) {
  const std::string name = from.filename().string();
  std::optional<image::Source> source;
  try {
    source = image::Source::open(from);
  } catch (const image::DamagedFile& error) {
    throw PhotoFileError::damagedMetadata(name, error.detail());
  }
  if (!source) throw PhotoFileError::unreadable(name);
  if (!writableTypes.contains(source->type())) throw PhotoFileError::unsupported(name);
  const photo::FormatWriter writer = photo::writerFor(source->type());
  if (writer == nullptr) throw PhotoFileError::writeFailed(name);

  const std::filesystem::path target = realTarget(to);
  // A rename needs only the folder's permission: without this a read-only photo would be replaced. A
  // file without any write bit counts as read-only for root too.
  std::error_code ec;
  if (std::filesystem::exists(target, ec) && !fs::userMayWrite(target)) throw PhotoFileError::readOnly(name);
  // What a killed write left in this folder goes before this one adds its own; a write still at work
  // elsewhere holds its file locked and keeps it.
  removeStaleTemporaries(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  try {
    fs::TemporaryFile temporary = fs::TemporaryFile::beside(target);
    // Nothing to write: the new file is the source byte for byte, whatever it holds.
    if (image::isEmpty(edit)) {
      temporary.write(source->bytes());
      temporary.commit(target);
      return;
    }
    const bool written = writer(*source, edit, [&temporary](std::string_view bytes) {
      temporary.write(bytes);
      return true;
    });
    if (!written) throw PhotoFileError::writeFailed(name, "the writer could not make the new file");
    // The check reads the file through its own descriptor; the bytes are all written by now.
    if (!sameContent(*source, temporary.path()))
      throw PhotoFileError::writeFailed(name, "the new file does not hold what the original holds");
    temporary.commit(target);
  } catch (const image::DamagedFile& error) {
    throw PhotoFileError::damagedMetadata(name, error.detail());
  } catch (const heic::HeicError& error) {
    // A layout the editor cannot move safely is a format it cannot write; a broken box structure is
    // damage; a failed self-check is the editor's own failure.
    switch (error.kind()) {
      case heic::HeicError::Kind::unsupported: throw PhotoFileError::unsupported(name, error.detail());
      case heic::HeicError::Kind::malformed: throw PhotoFileError::damagedMetadata(name, error.detail());
      case heic::HeicError::Kind::selfCheckFailed: throw PhotoFileError::writeFailed(name, error.detail());
    }
    throw PhotoFileError::writeFailed(name, error.detail());
  } catch (const std::system_error& error) {
    throw PhotoFileError::writeFailed(name, error.what());
  }
}

bool sameContent(const image::Source& original, const std::filesystem::path& written) {
  // The written file is the writer's own hidden file: mapping it reads only the parts looked at.
  const std::optional<image::Source> copy = image::Source::map(written);
  if (!copy) return false;
  const std::optional<image::ContentSummary> before = image::summarizeContent(original);
  const std::optional<image::ContentSummary> after = image::summarizeContent(*copy);
  if (!before || !after) return false;
  return before->images == after->images && (!before->hasExif || after->hasExif) &&
         (!before->hasGps || after->hasGps) && after->secondaryImages >= before->secondaryImages;
}

}  // namespace tavimond::PhotoFile
