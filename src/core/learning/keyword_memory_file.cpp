// memory.json: {"counts":{...},"pairs":{...},"photos":n,"version":1}, sorted keys, no added white space.
// A large memory holds a million pairs, so the file is read event by event straight into the maps
// instead of through a JSON tree.
#include "core/learning/keyword_memory.hpp"

#include "core/learning/keyword_key.hpp"
#include "core/learning/learning_file_error.hpp"
#include "core/learning/learning_json.hpp"

#include <array>
#include <limits>

namespace tavimond {
namespace {

// Fills a KeywordMemory from parser events. `depth_` is 0 outside the root object, 1 among its
// members and 2 inside a member's value; it goes deeper only in members of other names, whose
// content is ignored. key() sets which member the next value belongs to, and the value events
// check and store it. Errors are thrown, so the callbacks return true. Entries go straight into
// the target, which is only partly filled after an exception.
class MemoryReader final : public nlohmann::json_sax<json::Value> {
 public:
  explicit MemoryReader(KeywordMemory& memory) : memory_(memory) {}

  // Throws LearningFileError unless every required member was read.
  void finish() const {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!found_[i]) throw LearningFileError(std::string("member \"") + kNames[i] + "\" is missing");
    }
  }

  bool null() override { return scalar(Kind::null, 0); }
  bool boolean(bool) override { return scalar(Kind::other, 0); }
  bool number_integer(number_integer_t value) override { return scalar(Kind::integer, value); }
  // The parser reports integers without a minus sign here. One above the int64 range is treated as
  // a wrong type instead of wrapping to a negative number.
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Kind::other, 0);
    }
    return scalar(Kind::integer, static_cast<std::int64_t>(value));
  }
  // Even 3.0 arrives as a float and is refused where a count is expected.
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, 0); }
  bool string(string_t&) override { return scalar(Kind::other, 0); }
  bool binary(binary_t&) override { return scalar(Kind::other, 0); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    // Only "counts" and "pairs" have a map, so only they may open an object here.
    if (depth_ == 1 && map_ != nullptr) {
      map_->clear();  // a repeated member replaces the earlier one
      depth_ = 2;
      return true;
    }
    return container();
  }
  bool end_object() override {
    --depth_;
    // Back at depth 1 a member's value is complete. Closing the root object leads to 0 and marks
    // nothing.
    if (depth_ == 1) done();
    return true;
  }
  bool start_array(std::size_t) override { return container(); }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) done();
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      // Cleared for each member, so that a member of another name does not write into the map of
      // the one before it.
      member_ = -1;
      map_ = nullptr;
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) member_ = static_cast<int>(i);
      }
      if (member_ == kCounts) map_ = &memory_.counts;
      if (member_ == kPairs) map_ = &memory_.pairs;
    } else if (depth_ == 2 && map_ != nullptr) {
      // Keys written elsewhere may be decomposed; lookups use the composed form.
      entry_ = learning::composed(name);
    }
    return true;
  }

  // Throwing here means that decode() need not look at the result of the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    throw LearningFileError(std::string("not JSON: ") + error.what());
  }

 private:
  enum class Kind { null, integer, other };
  static constexpr std::array<const char*, 4> kNames{"counts", "pairs", "photos", "version"};
  static constexpr int kCounts = 0;
  static constexpr int kPairs = 1;
  static constexpr int kPhotos = 2;

  // Needs a known member: `member_` is used as an index and must not be -1.
  [[noreturn]] void wrongType(const char* expected) const {
    throw LearningFileError(std::string("\"") + kNames[static_cast<std::size_t>(member_)] + "\" " + expected);
  }

  // `value` counts only for Kind::integer; the other kinds pass 0 as a filler.
  bool scalar(Kind kind, std::int64_t value) {
    if (depth_ == 0) throw LearningFileError("not a JSON object");
    if (depth_ == 2 && map_ != nullptr) {
      if (kind != Kind::integer) wrongType("holds a value that is not an integer");
      (*map_)[entry_] = value;
      return true;
    }
    if (depth_ != 1 || member_ < 0) return true;  // inside a member of another name
    if (kind == Kind::null) {
      // Also undoes an earlier value: "photos":3 followed by "photos":null ends as a missing
      // member in finish().
      found_[static_cast<std::size_t>(member_)] = false;  // a null reads like a missing member
      return true;
    }
    if (map_ != nullptr) wrongType("is not an object");
    if (kind != Kind::integer) wrongType("is not an integer");
    (member_ == kPhotos ? memory_.photos : memory_.version) = value;
    found_[static_cast<std::size_t>(member_)] = true;
    return true;
  }

  // Known members are settled by the first two type checks, so only containers inside members of
  // other names reach the increment.
  bool container() {
    if (depth_ == 0) throw LearningFileError("not a JSON object");
    if (depth_ == 1 && member_ >= 0) wrongType(map_ != nullptr ? "is not an object" : "is not an integer");
    if (depth_ == 2 && map_ != nullptr) wrongType("holds a value that is not an integer");
    ++depth_;
    return true;
  }

  // A member's object or array has ended.
  void done() {
    // A map member counts as read only when its object closes. For other names `map_` is null and
    // nothing is marked.
    if (map_ != nullptr) found_[static_cast<std::size_t>(member_)] = true;
  }

  KeywordMemory& memory_;
  int depth_ = 0;
  int member_ = -1;
  TextMap<std::int64_t>* map_ = nullptr;
  // The composed name from key(), held until scalar() receives its value.
  std::string entry_;
  std::array<bool, 4> found_{};
};

}  // namespace

// The members are written by hand in sorted order; a new one must go in its sorted place.
std::string KeywordMemory::encoded() const {
  std::string out = "{\"counts\":";
  learning::appendObject(out, counts);
  out += ",\"pairs\":";
  learning::appendObject(out, pairs);
  out += ",\"photos\":" + learning::jsonNumber(photos);
  out += ",\"version\":" + learning::jsonNumber(version);
  out += "}";
  return out;
}

KeywordMemory KeywordMemory::decode(std::string_view bytes) {
  KeywordMemory memory;
  MemoryReader reader(memory);
  json::Value::sax_parse(bytes.begin(), bytes.end(), &reader);
  // Must follow the parse: only then is it known which members were missing.
  reader.finish();
  return memory;
}

}  // namespace tavimond
