#pragma once

// Files and folders that hold the user's own data (earnings, file paths): made for the user alone when
// this program makes them. Entries that exist already keep their mode unless made private on purpose.

#include <filesystem>

namespace tavimond::fs {

// Creates every missing folder of `folder` with mode 0700. Throws std::system_error naming the folder
// that could not be made.
void createPrivateFolders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when no entry of that name exists; leaves an existing one as it
// is. Throws std::system_error naming the file on any other failure.
void createPrivateFile(const std::filesystem::path& file);

// Takes every permission of the group and of others from an existing entry (a link's target), so that
// 0644 becomes 0600; the user's own bits stay. Nothing happens when no entry of that name exists.
// Throws std::system_error naming the entry when it cannot be looked at or changed (another user's).
void makePrivate(const std::filesystem::path& entry);

}  // namespace tavimond::fs
