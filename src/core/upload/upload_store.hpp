#pragma once

// The queue file uploads.json and the upload log upload-log.jsonl.
//
// - `load` never fails: a missing or unreadable file is an empty list; a file that cannot be decoded
//   is set aside in its folder as "uploads.corrupt-<seconds since 1970>.json" and never replaced:
//   when that name is taken (two damaged files in one second), "-1", "-2", ... is added.
// - `save` writes the whole list atomically; a failure leaves the old file and is logged.
// - `appendLog` adds one line with one write(2) on a descriptor opened with O_APPEND (created 0600
//   when missing); earlier lines are never rewritten, whatever fails.

#include <filesystem>
#include <vector>

#include "core/upload/upload_job.hpp"

namespace tavimond::UploadStore {

std::vector<UploadJob> load(const std::filesystem::path& storeFile, UploadTime now);
void save(const std::filesystem::path& storeFile, const std::vector<UploadJob>& jobs);
void appendLog(const std::filesystem::path& logFile, const UploadLogEntry& entry);

}  // namespace tavimond::UploadStore
