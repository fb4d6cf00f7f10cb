#pragma once

// Small questions and moves about files that writers need before and after their temporary file.

#include <filesystem>

namespace tavimond::fs {

// Whether the user may replace this file's content: the system grants write access and the file has
// at least one write permission bit. The second test makes a read-only file read-only for root too.
// False when the file cannot be looked at.
bool userMayWrite(const std::filesystem::path& file);

// Renames `from` to `to` only when no entry of that name exists (a dangling link counts as one).
// False when the name is taken; throws std::system_error naming `to` on any other failure.
bool renameExclusively(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two existing entries (files, folders or links) in one step, so that each name holds the
// other's entry. Throws std::system_error naming `second` when the system cannot.
void exchangeEntries(const std::filesystem::path& first, const std::filesystem::path& second);

// Creates a new hidden folder in `parent` that only this user may enter (mode 0700), named
// kTemporaryPrefix and six random characters. No one else can make an entry inside it. The caller
// removes it; the sweep of stale temporary files never removes a folder. Throws std::system_error
// naming `parent`.
std::filesystem::path createPrivateFolder(const std::filesystem::path& parent);

}  // namespace tavimond::fs
