#pragma once

// Files and folders that hold the user's own data (earnings, file paths, unpublished words): made for
// the user alone when this program makes them, and made so when an earlier version left them open.

#include <filesystem>

namespace tavimond::fs {

// Creates every missing folder of `folder` with mode 0700. Throws std::system_error naming the folder
// that could not be made.
void createPrivateFolders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when no entry of that name exists; leaves an existing one as it
// is. Throws std::system_error naming the file on any other failure.
void createPrivateFile(const std::filesystem::path& file);

// Takes the group's and others' permissions away from an existing file or folder (0644 becomes 0600,
// 0755 becomes 0700). A link is never followed and is left as it is, as is a missing entry. Throws
// std::system_error naming the entry when its mode cannot be changed.
void restrictToUser(const std::filesystem::path& entry);

// Whether `folder` is a folder (not a link to one) owned by this user that no one else may use.
bool isPrivateFolder(const std::filesystem::path& folder);

// A folder of this user's own in a place where others may make entries too (the temporary folder):
// creates it 0700 when missing, and takes an existing entry only when isPrivateFolder() holds for it,
// so that a folder, link or file planted there by someone else is never used. Its parent must exist.
// Throws std::system_error naming the folder and what is wrong with it.
void claimPrivateFolder(const std::filesystem::path& folder);

}  // namespace tavimond::fs
