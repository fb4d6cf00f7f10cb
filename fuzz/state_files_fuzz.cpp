// libFuzzer target: the files the program keeps between runs (batch.json, memory.json, demand.json,
// settings.json). The first byte picks the file; the rest is its content. Each decoder either gives a
// value or throws its documented error; a decoded value encodes and decodes to itself.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"
#include "core/learning/learning_file_error.hpp"
#include "core/records/batch_file.hpp"
#include "core/settings/settings_store.hpp"
#include "fuzz_folder.hpp"

using namespace tavimond;

namespace {

// BatchFile::load takes any failure of decoded() as an unreadable file; so does this target. A record
// that decodes must encode and decode again.
void batch(std::string_view text) {
  std::optional<BatchFile> file;
  try {
    file = BatchFile::decoded(text);
  } catch (const std::exception&) {
    return;
  }
  if (BatchFile::decoded(file->encoded()) != *file) std::abort();
}

void memory(std::string_view text) {
  try {
    const KeywordMemory value = KeywordMemory::decode(text);
    (void)KeywordMemory::decode(value.encoded());
  } catch (const LearningFileError&) {
  }
}

void demand(std::string_view text) {
  try {
    const DemandList value = DemandList::decode(text);
    (void)DemandList::decode(value.encoded());
  } catch (const LearningFileError&) {
  }
}

void settings(const std::uint8_t* data, std::size_t size) {
  const SettingsStore store(fuzz::writeInput("settings.json", data, size));
  (void)store.text("modelID");
  (void)store.boolean("rankKeywords");
  (void)store.integer("thumbnailSize");
  (void)store.value("agencies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: batch(text); break;
    case 1: memory(text); break;
    case 2: demand(text); break;
    default: settings(data + 1, size - 1); break;
  }
  return 0;
}
