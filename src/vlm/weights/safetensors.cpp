/*
 * Turns a safetensors file into checked tensor descriptions and aligned data pointers.
 * SafetensorsFile::open maps the file, has a LayoutParser validate the header, then records one
 * pointer per tensor in the order of the name-sorted list. That order carries the rest: find()
 * searches it by halves, and bytes() uses a tensor's position in it to pick the pointer. Within
 * the parser, parse() must set dataSize_ before readTensor measures byte ranges against it.
 */
#include "vlm/weights/safetensors.hpp"

#include "vlm/weights/weights_error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

namespace tavimond::vlm {
namespace {

struct DTypeEntry {
  DType dtype;
  std::string_view name;
  std::size_t size;
};

// One row for each DType. readTensor searches it by name, so a dtype without a row is refused, and
// entryFor goes from the enum back to size and name.
constexpr std::array<DTypeEntry, 13> kDTypes{{
    {DType::boolean, "BOOL", 1},
    {DType::u8, "U8", 1},
    {DType::i8, "I8", 1},
    {DType::u16, "U16", 2},
    {DType::i16, "I16", 2},
    {DType::f16, "F16", 2},
    {DType::bf16, "BF16", 2},
    {DType::u32, "U32", 4},
    {DType::i32, "I32", 4},
    {DType::f32, "F32", 4},
    {DType::u64, "U64", 8},
    {DType::i64, "I64", 8},
    {DType::f64, "F64", 8},
}};

// The fallback is reached only by a value outside the enum, since each enumerator has its row.
const DTypeEntry& entryFor(DType dtype) {
  for (const auto& entry : kDTypes)
    if (entry.dtype == dtype) return entry;
  return kDTypes[0];
}

// Holds views of the file bytes and the file name, so both must outlive it; parseSafetensorsLayout
// uses it as a temporary within one call.
class LayoutParser {
 public:
  LayoutParser(std::span<const std::byte> file, std::string_view fileName)
      : file_(file), fileName_(fileName) {}

  SafetensorsLayout parse() {
    if (file_.size() < 8) fail("file too short for a safetensors header");
    std::uint64_t headerLength = 0;
    // Builds the number from the last byte to the first, whatever the host's byte order: the bytes
    // 10 01 00 00 00 00 00 00 in hex give 0x0110, or 272.
    for (int i = 7; i >= 0; --i)
      headerLength = (headerLength << 8) | std::to_integer<std::uint64_t>(file_[i]);
    if (headerLength > kMaxSafetensorsHeaderBytes)
      fail("header length " + std::to_string(headerLength) + " too large");
    // The size is known to be at least 8 here, so the subtraction cannot wrap.
    if (headerLength > file_.size() - 8)
      fail("header length " + std::to_string(headerLength) + " exceeds the file");
    const std::string_view header(reinterpret_cast<const char*>(file_.data()) + 8, headerLength);
    // Stricter than the JSON parser, which would accept white space before the brace.
    if (header.empty() || header.front() != '{') fail("header is not a JSON object");

    SafetensorsLayout layout;
    layout.dataOffset = 8 + headerLength;
    dataSize_ = file_.size() - layout.dataOffset;

    const nlohmann::json root = parseJson(header);
    if (!root.is_object()) fail("header is not a JSON object");
    for (const auto& [key, value] : root.items()) {
      if (key == "__metadata__") {
        readMetadata(value, layout.metadata);
      } else {
        layout.tensors.push_back(readTensor(key, value));
      }
    }
    checkNoOverlap(layout.tensors);
    // find() relies on this order for its binary search.
    std::sort(layout.tensors.begin(), layout.tensors.end(),
              [](const TensorInfo& a, const TensorInfo& b) { return a.name < b.name; });
    return layout;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw WeightsError(std::string(fileName_) + ": " + what);
  }
  [[noreturn]] void failTensor(const std::string& name, const std::string& what) const {
    fail("tensor '" + name + "': " + what);
  }

  // Duplicate keys would make the file mean two things; the JSON library keeps only one, so catch them
  // while parsing.
  nlohmann::json parseJson(std::string_view header) const {
    std::set<std::string> topLevelKeys;
    std::string duplicate;
    // Depth 1 holds the keys of the root object; repeated keys further down are not looked for.
    // Returning true keeps each parsed value.
    const auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event == nlohmann::json::parse_event_t::key && depth == 1 && duplicate.empty()) {
        std::string key = parsed.get<std::string>();
        if (!topLevelKeys.insert(key).second) duplicate = std::move(key);
      }
      return true;
    };
    nlohmann::json root;
    try {
      root = nlohmann::json::parse(header.begin(), header.end(), callback, /*allow_exceptions=*/true);
    } catch (const nlohmann::json::exception& error) {
      fail(std::string("header is not valid JSON: ") + error.what());
    }
    // Checked after parsing, so a header that is both malformed and repetitive is reported as
    // invalid JSON.
    if (!duplicate.empty()) fail("header names '" + duplicate + "' twice");
    return root;
  }

  void readMetadata(const nlohmann::json& value, std::map<std::string, std::string>& metadata) const {
    if (!value.is_object()) fail("__metadata__ is not an object");
    for (const auto& [key, entry] : value.items()) {
      if (!entry.is_string()) fail("__metadata__ entry '" + key + "' is not a string");
      metadata[key] = entry.get<std::string>();
    }
  }

  // Works out from dtype and shape how many bytes the tensor needs, then demands a range of
  // exactly that length inside the data block: F32 with shape [2, 3] needs 24 bytes, so [0, 24)
  // fits and [0, 20) does not.
  TensorInfo readTensor(const std::string& name, const nlohmann::json& value) const {
    if (!value.is_object()) failTensor(name, "entry is not an object");
    TensorInfo info;
    info.name = name;

    const auto dtype = value.find("dtype");
    if (dtype == value.end() || !dtype->is_string()) failTensor(name, "missing dtype");
    const auto& dtypeText = dtype->get_ref<const std::string&>();
    const auto known = std::find_if(kDTypes.begin(), kDTypes.end(),
                                    [&](const DTypeEntry& e) { return e.name == dtypeText; });
    if (known == kDTypes.end()) failTensor(name, "unsupported dtype '" + dtypeText + "'");
    info.dtype = known->dtype;

    const auto shape = value.find("shape");
    if (shape == value.end() || !shape->is_array()) failTensor(name, "missing shape");
    // Starting at 1 gives a scalar, whose shape is [], one element.
    std::uint64_t elements = 1;
    bool overflow = false;
    for (const auto& dim : *shape) {
      // The library stores negative integers as signed and 2.0 as a float, so both are refused
      // here.
      if (!dim.is_number_unsigned())
        failTensor(name, "shape holds something other than a non-negative integer");
      const std::uint64_t extent = dim.get<std::uint64_t>();
      if (extent > static_cast<std::uint64_t>(INT64_MAX)) failTensor(name, "shape dimension too large");
      info.shape.push_back(static_cast<std::int64_t>(extent));
      // Keep multiplying after an overflow only to validate the remaining entries; a zero extent makes
      // the tensor empty whatever the other extents are.
      if (extent == 0) {
        elements = 0;
        // For [2^40, 2^40, 0] the second extent sets the flag and the zero clears it; elements
        // then stays 0 for the remaining extents.
        overflow = false;
      } else if (elements != 0 && !overflow) {
        overflow = __builtin_mul_overflow(elements, extent, &elements);
      }
    }
    std::uint64_t bytes = 0;
    // The last test catches a count that fits 64 unsigned bits but not the signed type: U8 with
    // shape [2^62, 2] has 2^63 elements.
    if (overflow || __builtin_mul_overflow(elements, known->size, &bytes) ||
        elements > static_cast<std::uint64_t>(INT64_MAX))
      failTensor(name, "shape too large");

    const auto offsets = value.find("data_offsets");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned())
      failTensor(name, "data_offsets is not a pair of non-negative integers");
    info.begin = (*offsets)[0].get<std::uint64_t>();
    info.end = (*offsets)[1].get<std::uint64_t>();
    // Must precede the length check, where end - begin would otherwise wrap.
    if (info.begin > info.end) failTensor(name, "data_offsets end before they begin");
    if (info.end > dataSize_)
      failTensor(name, "data_offsets [" + std::to_string(info.begin) + ", " + std::to_string(info.end) +
                           ") leave the file's data block of " + std::to_string(dataSize_) + " bytes");
    if (info.end - info.begin != bytes)
      failTensor(name, "holds " + std::to_string(info.end - info.begin) +
                           " bytes but its dtype and shape need " + std::to_string(bytes));
    return info;
  }

  void checkNoOverlap(const std::vector<TensorInfo>& tensors) const {
    // Empty tensors own no bytes, so they may lie anywhere in the block, even inside another
    // tensor's range.
    std::vector<const TensorInfo*> byOffset;
    for (const auto& tensor : tensors)
      if (tensor.begin != tensor.end) byOffset.push_back(&tensor);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const TensorInfo* a, const TensorInfo* b) { return a->begin < b->begin; });
    // Comparing neighbours is enough: sorted by begin, and with no overlap so far, the ends rise
    // as well. [0, 8) and [4, 12) fail because 4 < 8. Gaps between tensors are accepted.
    for (std::size_t i = 1; i < byOffset.size(); ++i)
      if (byOffset[i]->begin < byOffset[i - 1]->end)
        fail("tensors '" + byOffset[i - 1]->name + "' and '" + byOffset[i]->name + "' overlap");
  }

  std::span<const std::byte> file_;
  std::string_view fileName_;
  std::uint64_t dataSize_ = 0;
};

}  // namespace

std::size_t dtypeSize(DType dtype) { return entryFor(dtype).size; }
std::string_view dtypeName(DType dtype) { return entryFor(dtype).name; }

std::int64_t TensorInfo::elementCount() const {
  std::int64_t count = 1;
  for (const auto extent : shape) count *= extent;
  return count;
}

SafetensorsLayout parseSafetensorsLayout(std::span<const std::byte> file, std::string_view fileName) {
  return LayoutParser(file, fileName).parse();
}

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path) {
  SafetensorsFile result;
  result.path_ = path;
  result.mapping_ = MappedFile(path);
  const auto file = result.mapping_.bytes();
  result.layout_ = parseSafetensorsLayout(file, path.string());
  result.data_.reserve(result.layout_.tensors.size());
  for (const auto& tensor : result.layout_.tensors) {
    const std::byte* data = file.data() + result.layout_.dataOffset + tensor.begin;
    // In a mapping that starts on a page boundary, a 13-byte header puts the data block at offset
    // 21, so an F32 tensor at begin 0 has remainder 1 and is copied.
    if (reinterpret_cast<std::uintptr_t>(data) % dtypeSize(tensor.dtype) != 0) {
      auto copy = std::make_unique<std::byte[]>(tensor.byteCount());
      std::memcpy(copy.get(), data, tensor.byteCount());
      // Taken before the move. The heap block stays where it is when the unique_ptr moves, so the
      // pointer holds as realigned_ grows or the whole object is moved.
      data = copy.get();
      result.realigned_.push_back(std::move(copy));
    }
    result.data_.push_back(data);
  }
  return result;
}

const TensorInfo* SafetensorsFile::find(std::string_view name) const {
  const auto& tensors = layout_.tensors;
  const auto it = std::lower_bound(tensors.begin(), tensors.end(), name,
                                   [](const TensorInfo& t, std::string_view n) { return t.name < n; });
  return it != tensors.end() && it->name == name ? &*it : nullptr;
}

const TensorInfo& SafetensorsFile::tensor(std::string_view name) const {
  if (const auto* found = find(name)) return *found;
  throw WeightsError(path_.string() + ": no tensor named '" + std::string(name) + "'");
}

std::span<const std::byte> SafetensorsFile::bytes(const TensorInfo& tensor) const {
  // The index comes from the address, so the argument must be an element of this file's own
  // tensors(), as find() and tensor() return it, not a copy.
  const auto index = static_cast<std::size_t>(&tensor - layout_.tensors.data());
  return {data_.at(index), tensor.byteCount()};
}

}  // namespace tavimond::vlm
