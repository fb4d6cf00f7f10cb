// write_metadata: the one tool that changes a photo file, in place or as a new copy in another folder.
// It needs an explicit confirmation, refuses a read-only photo and never lets a copy take a name that
// another file holds.

#include "core/agencies/agency.hpp"
#include "core/fs/file_access.hpp"
#include "core/keywords/keywords.hpp"
#include "core/mcp/mcp_server.hpp"
#include "core/photo/photo_file.hpp"
#include "core/text/text.hpp"

namespace tavimond {
namespace {

constexpr const char* kNeedsConfirm =
    "write_metadata changes photo files, so it needs \"confirm\": true in its arguments. Nothing was "
    "changed. Ask "
    "the user to approve the change, then call it again with confirm set to true.";
constexpr const char* kNothingToWrite =
    "Nothing to write: give a title, a description or keywords. Fields left out or empty stay as they are in "
    "the "
    "file.";
constexpr const char* kOwnFolder =
    "copy_to_folder is the photo's own folder, so a copy would replace the original. Choose another folder, "
    "or "
    "leave copy_to_folder out to write into the original. Nothing was changed.";
constexpr const char* kReadOnly = "The photo is read-only. Nothing was changed.";
constexpr const char* kNotWritten = "The metadata could not be written.";
constexpr const char* kUnchanged = " Nothing was changed.";

struct Fields {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;
};

[[noreturn]] void refuseWrite(const std::exception& error) {
  // The sentence may name the file, whose name may hold control characters.
  const std::string sentence =
      dynamic_cast<const PhotoFileError*>(&error) || dynamic_cast<const Error*>(&error)
          ? MCPPaths::shown(error.what())
          : std::string(kNotWritten);
  throw MCPServer::Refused(sentence + kUnchanged);
}

void writeInPlace(const Fields& fields, const std::filesystem::path& photo) {
  try {
    PhotoFile::write(fields.title, fields.description, fields.keywords, photo, photo);
  } catch (const PhotoFileError& error) {
    // The writer refuses a read-only photo (a rename would replace it with the folder's permission).
    if (error.kind() == PhotoFileError::Kind::readOnly) throw MCPServer::Refused(kReadOnly);
    refuseWrite(error);
  } catch (const std::exception& error) {
    refuseWrite(error);
  }
}

// The copy is written inside a private folder of its own beside the target, where no one else can
// plant an entry, then takes the first free name with a rename that never replaces: a file or a link
// that takes the chosen name meanwhile is neither replaced nor followed.
std::filesystem::path writeCopy(const Fields& fields, const std::filesystem::path& photo,
                                const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> target = PhotoFile::copyDestination(photo, folder);
  if (!target) throw MCPServer::Refused(kOwnFolder);
  std::filesystem::path privateFolder;
  try {
    privateFolder = fs::createPrivateFolder(folder);
  } catch (const std::exception&) {
    throw MCPServer::Refused(std::string(kNotWritten) + kUnchanged);
  }
  const auto cleanUp = [&privateFolder] {
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder, ignored);
  };
  const std::filesystem::path written = privateFolder / target->filename();
  try {
    PhotoFile::write(fields.title, fields.description, fields.keywords, photo, written);
  } catch (const std::exception& error) {
    cleanUp();
    refuseWrite(error);
  }
  try {
    for (int attempt = 0; attempt < 1000 && target; ++attempt) {
      if (fs::renameExclusively(written, *target)) {
        cleanUp();
        return *target;
      }
      target = PhotoFile::copyDestination(photo, folder);
    }
  } catch (const std::exception&) {
  }
  cleanUp();
  throw MCPServer::Refused(std::string(kNotWritten) + kUnchanged);
}

std::string count(std::size_t n) { return std::to_string(n); }

json::Value warnings(const Fields& fields, const std::optional<std::vector<std::string>>& given) {
  json::Value list = json::Value::array();
  const std::size_t titleLength = text::characterCount(fields.title);
  if (titleLength > 70) {
    list.push_back("The title is " + count(titleLength) +
                   " characters; Adobe Stock and Vecteezy cut long titles (Tavimond's own limit is 70).");
  }
  const std::size_t descriptionLength = text::characterCount(fields.description);
  if (descriptionLength > 200) {
    list.push_back("The description is " + count(descriptionLength) +
                   " characters; Tavimond's own limit is 200.");
  }
  const std::size_t keywordCount = fields.keywords.size();
  if (keywordCount > 50) {
    list.push_back("There are " + count(keywordCount) + " keywords; no agency takes more than 50.");
  }
  const Agency& adobe = Agency::named(Agency::ID::adobe);
  if (adobe.max && static_cast<std::int64_t>(keywordCount) > *adobe.max) {
    list.push_back("Adobe Stock takes " + std::to_string(*adobe.max) +
                   " keywords; the rest would be cut there.");
  }
  if (given && given->size() != keywordCount) {
    const std::size_t left =
        given->size() > keywordCount ? given->size() - keywordCount : keywordCount - given->size();
    list.push_back(count(left) + " duplicate or empty keyword" + (left == 1 ? " was" : "s were") +
                   " left out.");
  }
  return list;
}

}  // namespace

json::Value MCPServer::writeMetadata(const json::Value& arguments) {
  const std::string path = requiredString(arguments, "path");
  Fields fields;
  fields.title = text::trimWhitespaceAndNewlines(optionalString(arguments, "title").value_or(""));
  fields.description = text::trimWhitespaceAndNewlines(optionalString(arguments, "description").value_or(""));
  const std::optional<std::vector<std::string>> given = keywordInput(arguments, "keywords");
  const std::optional<std::string> copyFolder = optionalString(arguments, "copy_to_folder");

  const auto confirm = arguments.find("confirm");
  if (confirm == arguments.end() || !confirm->is_boolean() || !confirm->get<bool>())
    throw Refused(kNeedsConfirm);
  if (given) fields.keywords = Keywords::clean(*given, false).keywords;
  if (fields.title.empty() && fields.description.empty() && fields.keywords.empty())
    throw Refused(kNothingToWrite);

  const MCPPhoto photo = photos({path}).front();
  json::Value answer = json::Value::object();
  std::filesystem::path target;
  if (!copyFolder) {
    writeInPlace(fields, photo.url);
    target = photo.url;
    answer["mode"] = "in_place";
  } else {
    auto folder = MCPPaths::folder(*copyFolder);
    if (auto* error = std::get_if<MCPPathError>(&folder)) throw Refused("copy_to_folder: " + error->message);
    target = writeCopy(fields, photo.url, std::get<std::filesystem::path>(folder));
    answer["mode"] = "copy";
  }
  answer["original"] = photo.path;
  answer["path"] = target.string();
  try {
    const PhotoInfo written = PhotoFile::read(target);
    answer["title"] = written.title;
    answer["description"] = written.description;
    answer["keywords"] = written.keywords;
  } catch (const std::exception&) {
    // What was written stands; the answer just cannot show it.
  }
  answer["warnings"] = warnings(fields, given);
  return answer;
}

}  // namespace tavimond
