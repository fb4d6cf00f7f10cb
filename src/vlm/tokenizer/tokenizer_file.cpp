/*
 * Parses a tokenizer file as a stream of events, so that vocabulary entries and merges reach the
 * BPE model without first becoming a JSON tree. The parser calls Reader's handlers, which act on
 * the current mode: most values go through put into the innermost open container, while
 * model.vocab and model.merges switch the mode and bypass the tree. A handler that returns false
 * stops the parse, and readTokenizerFile turns the recorded message into a TokenizerError. Merges
 * that arrive before the vocabulary are queued and added once parsing is over.
 */
#include "vlm/tokenizer/tokenizer_file.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "vlm/tokenizer/tokenizer_error.hpp"
#include "vlm/weights/model_file.hpp"

namespace tavimond::vlm {
namespace {

using json = nlohmann::json;

// A SAX reader that builds a tree for everything but two arrays, which it hands over entry by entry.
class Reader final : public nlohmann::json_sax<json> {
 public:
  json root;
  std::vector<std::pair<std::string, std::string>> merges;
  BpeModel& model;
  std::string error;

  explicit Reader(BpeModel& target) : model(target) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override {
    if (mode_ == Mode::vocab) return vocabEntry(v);
    return value(v);
  }
  // The parser reports non-negative integers here and negative ones through number_integer. A
  // value beyond the signed 64-bit range turns negative in the cast, so the range check in
  // vocabEntry still rejects it.
  bool number_unsigned(number_unsigned_t v) override {
    if (mode_ == Mode::vocab) return vocabEntry(static_cast<number_integer_t>(v));
    return value(v);
  }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool binary(binary_t&) override { return fail("binary value"); }

  bool string(string_t& v) override {
    if (mode_ == Mode::merges) {
      // The older form: "left right" in one string.
      const auto space = v.find(' ');
      // The split is at the first space: "th e" gives "th" and "e", and any further space stays in
      // the right part.
      if (space == std::string::npos) return fail("merge without a space: " + v);
      return merge(std::string_view(v).substr(0, space), std::string_view(v).substr(space + 1));
    }
    if (mode_ == Mode::mergePair) {
      pair_.push_back(std::move(v));
      // Checking right after the push stops the parse at the third part, so a long array cannot
      // grow pair_.
      return pair_.size() <= 2 || fail("merge with more than two parts");
    }
    if (mode_ == Mode::vocab) return fail("vocabulary entry that is not a number");
    return value(std::move(v));
  }

  bool key(string_t& k) override {
    // The key outlives this event: put uses it as the member name, vocabEntry as the token text,
    // and open as the path entry.
    key_ = std::move(k);
    return true;
  }

  bool start_object(std::size_t) override {
    if (mode_ != Mode::dom) return fail("unexpected object in the vocabulary or merges");
    // The vocabulary object is not pushed on the stack, so end_object must leave this mode without
    // calling close, which would pop the model object instead.
    if (inModel() && key_ == "vocab") {
      mode_ = Mode::vocab;
      return true;
    }
    return open(json::object());
  }
  bool end_object() override {
    if (mode_ == Mode::vocab) {
      mode_ = Mode::dom;
      vocabularyRead_ = true;
      return true;
    }
    return close();
  }

  bool start_array(std::size_t) override {
    // An array inside the merges is the other form of a merge, ["left", "right"]; string collects
    // its parts and end_array adds it.
    if (mode_ == Mode::merges) {
      mode_ = Mode::mergePair;
      pair_.clear();
      return true;
    }
    if (mode_ != Mode::dom) return fail("unexpected array in the vocabulary or merges");
    if (inModel() && key_ == "merges") {
      mode_ = Mode::merges;
      return true;
    }
    return open(json::array());
  }
  bool end_array() override {
    if (mode_ == Mode::mergePair) {
      if (pair_.size() != 2) return fail("merge with fewer than two parts");
      mode_ = Mode::merges;
      return merge(pair_[0], pair_[1]);
    }
    if (mode_ == Mode::merges) {
      mode_ = Mode::dom;
      return true;
    }
    return close();
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return fail("not valid JSON at byte " + std::to_string(position));
  }

 private:
  enum class Mode { dom, vocab, merges, mergePair };
  Mode mode_ = Mode::dom;
  // Pointers into root, outermost container first. Values are added to the last one only, so a
  // parent array cannot grow and move a child that is still open.
  std::vector<json*> stack_;
  std::vector<std::string> path_;  // the key under which each open container was entered
  std::string key_;
  std::vector<std::string> pair_;

  bool vocabularyRead_ = false;
  std::size_t treeValues_ = 0;

  // Merges name vocabulary entries; the few that come before the vocabulary wait for it.
  bool merge(std::string_view left, std::string_view right) {
    // The queue copies both parts, since the views refer to strings that do not outlive the parser
    // event.
    if (!vocabularyRead_) {
      merges.emplace_back(left, right);
      return true;
    }
    return model.addMerge(left, right) ||
           fail("a merge of unknown tokens: " + std::string(left) + " " + std::string(right));
  }

  // Exactly two open containers, the second entered by "model": a "vocab" or "merges" key at any
  // other depth is ordinary tree data.
  bool inModel() const { return stack_.size() == 2 && path_[1] == "model"; }

  // Keeps the first message and returns false, so a handler can record the reason and stop the
  // parser in one return.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  json* put(json&& v) {
    // Containers count as well as plain values. A repeated key counts again, although its later
    // value replaces the earlier one.
    if (++treeValues_ > kMaxTokenizerTreeValues) {
      fail("more than " + std::to_string(kMaxTokenizerTreeValues) +
           " values outside the vocabulary and merges");
      return nullptr;
    }
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool value(json&& v) {
    if (mode_ != Mode::dom) return fail("unexpected value in the vocabulary or merges");
    return put(std::move(v)) != nullptr;
  }
  bool open(json&& container) {
    if (stack_.size() >= kMaxTokenizerNesting)
      return fail("nested deeper than " + std::to_string(kMaxTokenizerNesting) + " levels");
    // Inside an array key_ is left over from an earlier member, so a blank is stored. In
    // [{"model": 1}, {"vocab": {}}] the second object would otherwise pass for the model.
    const std::string enteredBy = !stack_.empty() && stack_.back()->is_object() ? key_ : std::string();
    json* opened = put(std::move(container));
    if (opened == nullptr) return false;
    stack_.push_back(opened);
    path_.push_back(enteredBy);
    return true;
  }
  bool close() {
    stack_.pop_back();
    path_.pop_back();
    return true;
  }
  bool vocabEntry(number_integer_t id) {
    // Ids index a table: a far-off id in a damaged file must not make it huge.
    constexpr number_integer_t kMaxId = 1 << 24;
    if (id < 0 || id >= kMaxId) return fail("vocabulary id out of range: " + key_);
    model.addToken(key_, static_cast<TokenId>(id));
    return true;
  }
};

}  // namespace

TokenizerFile readTokenizerFile(const std::filesystem::path& path) {
  std::optional<std::string> read;
  try {
    read = readModelFile(path.parent_path(), path.filename(), kMaxTokenizerFileBytes);
  } catch (const ModelFileError& error) {
    throw TokenizerError(TokenizerError::Kind::malformedFile, error.what(), error.detail());
  }
  if (!read)
    throw TokenizerError(TokenizerError::Kind::missingFile,
                         "The model folder has no tokenizer file: " + path.string());
  const std::string& bytes = *read;

  TokenizerFile file;
  // Capacities are estimated from the file length before the first entry arrives: 11,000,000 bytes
  // give 171,875 twice and 1,833,333.
  file.model.reserve(bytes.size() / 64, bytes.size() / 64, bytes.size() / 6);
  Reader reader(file.model);
  // Well-formed JSON whose root is an array or a plain value parses without an error message,
  // hence the separate object test and its fallback text.
  if (!json::sax_parse(bytes, &reader) || !reader.root.is_object())
    throw TokenizerError(TokenizerError::Kind::malformedFile,
                         "The tokenizer file " + path.string() + " is not valid: " +
                             (reader.error.empty() ? std::string("not a JSON object") : reader.error));
  for (const auto& [left, right] : reader.merges) {
    if (!file.model.addMerge(left, right))
      throw TokenizerError(
          TokenizerError::Kind::malformedFile,
          "The tokenizer file " + path.string() + " has a merge of unknown tokens: " + left + " " + right);
  }
  file.rest = std::move(reader.root);
  return file;
}

}  // namespace tavimond::vlm
