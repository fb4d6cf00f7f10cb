/*
 * Loads a tokenizer from a model folder and converts between text and token ids. Loading takes
 * over the vocabulary and the added tokens first, since the special tokens of
 * tokenizer_config.json are then looked up among them. Encoding cuts out added tokens and passes
 * the text between them through normalizing, splitting and BPE; decoding joins the bytes of all
 * ids and repairs invalid UTF-8 once at the end. The chat template, when the folder has one,
 * receives the messages together with the special token texts.
 */
#include "vlm/tokenizer/tokenizer.hpp"

#include <algorithm>
#include <system_error>

#include "core/text/text.hpp"
#include "vlm/chat_template/chat_template.hpp"
#include "vlm/tokenizer/byte_level.hpp"
#include "vlm/tokenizer/pre_tokenizer.hpp"
#include "vlm/tokenizer/tokenizer_file.hpp"
#include "vlm/weights/model_file.hpp"

namespace tavimond::vlm {
namespace {

using json = nlohmann::json;

[[noreturn]] void malformed(const std::string& message, std::string detail = {}) {
  throw TokenizerError(TokenizerError::Kind::malformedFile, message, std::move(detail));
}

// tokenizer_config.json and chat_template.json are small, but may carry a long chat template.
constexpr std::size_t kMaxSideFileBytes = std::size_t{4} << 20;

// A file of the folder, or none when it is absent. Throws TokenizerError for a file that is there but
// cannot be used (not a regular file inside the folder, too large, unreadable).
std::optional<std::string> readOptional(const std::filesystem::path& folder, const char* name,
                                        std::size_t maxBytes) {
  // File errors are rethrown as TokenizerError, so that callers of load see them as problems of
  // the tokenizer files.
  try {
    return readModelFile(folder, name, maxBytes);
  } catch (const ModelFileError& error) {
    throw TokenizerError(TokenizerError::Kind::malformedFile, error.what(), error.detail());
  }
}

// A JSON file of the folder, or null when it is absent.
json readOptionalJson(const std::filesystem::path& folder, const char* name) {
  const std::optional<std::string> text = readOptional(folder, name, kMaxSideFileBytes);
  // Null is not an object, so the readers below treat an absent file like one without the wanted
  // entries.
  if (!text) return nullptr;
  const std::string path = (folder / name).string();
  // The depth is checked on the raw text, before the parser builds any nested values.
  if (!jsonNestingWithin(*text, static_cast<int>(kMaxTokenizerNesting)))
    malformed("The file " + path + " is nested deeper than " + std::to_string(kMaxTokenizerNesting) +
              " levels.");
  try {
    return json::parse(*text);
  } catch (const json::exception& e) {
    malformed("The file " + path + " is not valid JSON.", e.what());
  }
}

// A token entry of tokenizer_config.json: a text, an object with "content", or null.
std::optional<std::string> tokenText(const json& config, const char* key) {
  if (!config.is_object() || !config.contains(key)) return std::nullopt;
  const json& entry = config[key];
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object() && entry.contains("content") && entry["content"].is_string())
    return entry["content"].get<std::string>();
  // Null and other types count as "not set" rather than as an error.
  return std::nullopt;
}

// The first source that yields a template wins: chat_template.jinja, then chat_template.json, then
// tokenizer_config.json. A chat_template.json without a usable string falls through to the config.
std::optional<std::string> chatTemplateSource(const std::filesystem::path& folder, const json& config) {
  if (auto jinja = readOptional(folder, "chat_template.jinja", ChatTemplate::kMaxSourceBytes)) return jinja;
  const json wrapped = readOptionalJson(folder, "chat_template.json");
  if (wrapped.is_object() && wrapped.contains("chat_template") && wrapped["chat_template"].is_string())
    return wrapped["chat_template"].get<std::string>();
  if (config.is_object() && config.contains("chat_template")) {
    const json& entry = config["chat_template"];
    if (entry.is_string()) return entry.get<std::string>();
    // A list of named templates: the one called "default".
    if (entry.is_array()) {
      // A list without a usable "default" entry gives no template, which matters only once
      // applyChatTemplate is called.
      for (const auto& item : entry)
        if (item.is_object() && item.value("name", "") == "default" && item.contains("template") &&
            item["template"].is_string())
          return item["template"].get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

// These are defaulted here because a unique_ptr needs the full type it points to where it is
// destroyed, and this file includes PreTokenizer and ChatTemplate.
Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;

// Everything is built in a local object, so a failure throws and no half-loaded tokenizer reaches
// the caller.
Tokenizer Tokenizer::load(const std::filesystem::path& folder) {
  TokenizerFile file = readTokenizerFile(folder / "tokenizer.json");
  const json& rest = file.rest;
  Tokenizer tokenizer;

  // A missing model becomes null and fails the object test below; a missing type counts as BPE.
  const json model = rest.contains("model") ? rest["model"] : json();
  if (!model.is_object() || model.value("type", "BPE") != "BPE")
    throw TokenizerError(TokenizerError::Kind::unsupported, "The tokenizer model is not byte-level BPE.");
  // These options would change the tokens or their text in ways that encodePiece and tokenBytes do
  // not handle. Absent ones count as off.
  if (model.value("byte_fallback", false) || !model.value("continuing_subword_prefix", "").empty() ||
      !model.value("end_of_word_suffix", "").empty() || model.value("ignore_merges", false))
    throw TokenizerError(TokenizerError::Kind::unsupported,
                         "The BPE options of tokenizer.json are not supported.");
  // Only file.model is moved out; `rest` refers to file.rest, which is still read below.
  tokenizer.model_ = std::move(file.model);
  if (!tokenizer.model_.finish()) malformed("The vocabulary of tokenizer.json lacks single-byte entries.");

  const json normalizer = rest.contains("normalizer") ? rest["normalizer"] : json();
  // A null or absent normalizer leaves the text as it is.
  if (normalizer.is_object()) {
    if (normalizer.value("type", "") != "NFC")
      throw TokenizerError(TokenizerError::Kind::unsupported,
                           "Unsupported normalizer in tokenizer.json: " + normalizer.dump());
    tokenizer.nfc_ = true;
  }
  tokenizer.preTokenizer_ = std::make_unique<PreTokenizer>(
      PreTokenizer::fromConfig(rest.contains("pre_tokenizer") ? rest["pre_tokenizer"] : json()));

  if (rest.contains("added_tokens") && rest["added_tokens"].is_array()) {
    for (const auto& entry : rest["added_tokens"]) {
      // The id is read as 64 bits and limited to 0 to 16,777,215 before it is narrowed to TokenId.
      // Empty content must be refused: it has no first byte to index by, and a match of length 0
      // would keep encode at the same place for ever.
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer() ||
          entry["id"].get<std::int64_t>() < 0 || entry["id"].get<std::int64_t>() >= (1 << 24) ||
          !entry.contains("content") || !entry["content"].is_string() ||
          entry["content"].get_ref<const std::string&>().empty())
        malformed("An added token of tokenizer.json lacks its id or content.");
      if (entry.value("lstrip", false) || entry.value("rstrip", false) || entry.value("single_word", false))
        throw TokenizerError(
            TokenizerError::Kind::unsupported,
            "Added tokens that absorb whitespace are not supported: " + entry["content"].get<std::string>());
      tokenizer.added_.push_back(AddedToken{entry["content"].get<std::string>(), entry["id"].get<TokenId>(),
                                            entry.value("special", false)});
    }
  }
  // Longest first, so that the longest added token wins where several start at one place.
  std::stable_sort(tokenizer.added_.begin(), tokenizer.added_.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.text.size() > b.text.size(); });
  // Both indexes store positions in added_, so they must be filled after the sort. Each first-byte
  // list thereby inherits the longest-first order, and for a repeated id emplace keeps the earlier
  // entry, which is the longer text.
  for (std::uint32_t i = 0; i < tokenizer.added_.size(); ++i) {
    const AddedToken& token = tokenizer.added_[i];
    tokenizer.addedByFirstByte_[static_cast<unsigned char>(token.text[0])].push_back(i);
    tokenizer.addedById_.emplace(token.id, i);
  }

  const json config = readOptionalJson(folder, "tokenizer_config.json");
  // An unset token is fine, but a named one must resolve to an id, so this has to run after the
  // added tokens are in place.
  auto special = [&](const char* key) -> std::optional<SpecialToken> {
    auto text = tokenText(config, key);
    if (!text) return std::nullopt;
    auto id = tokenizer.tokenToId(*text);
    if (!id)
      malformed(std::string("tokenizer_config.json names a ") + key + " that is not a token: " + *text);
    return SpecialToken{*text, *id};
  };
  tokenizer.special_ =
      SpecialTokens{special("bos_token"), special("eos_token"), special("unk_token"), special("pad_token")};

  if (auto source = chatTemplateSource(folder, config))
    tokenizer.chatTemplate_ = std::make_unique<ChatTemplate>(*source);
  return tokenizer;
}

const Tokenizer::AddedToken* Tokenizer::addedToken(TokenId id) const {
  auto it = addedById_.find(id);
  return it == addedById_.end() ? nullptr : &added_[it->second];
}

// `at` must lie inside the text. With added tokens "ab" and "abc", the text "abcd" gives "abc" at
// 0, since the longer one is tried first. Near the end compare sees only the bytes left, so a
// longer token does not match.
const Tokenizer::AddedToken* Tokenizer::addedTokenAt(std::string_view text, std::size_t at) const {
  for (std::uint32_t index : addedByFirstByte_[static_cast<unsigned char>(text[at])]) {
    const AddedToken& token = added_[index];
    if (text.compare(at, token.text.size(), token.text) == 0) return &token;
  }
  return nullptr;
}

void Tokenizer::encodeOrdinary(std::string_view text, std::vector<TokenId>& out) const {
  if (text.empty()) return;
  // The pieces are views into this string, so it has to live until split returns.
  const std::string normalized = nfc_ ? text::nfc(text) : std::string(text);
  preTokenizer_->split(normalized, [&](std::string_view piece) { model_.encodePiece(piece, out); });
}

std::vector<TokenId> Tokenizer::encode(std::string_view input) const {
  // Declared outside the block because `input` may become a view of it for the rest of the method.
  std::string repaired;
  if (!text::isValidUtf8(input)) {
    repaired = byte_level::lossyUtf8(input);
    input = repaired;
  }
  std::vector<TokenId> out;
  // One token per three bytes is only a starting capacity; the vector grows when there are more.
  out.reserve(input.size() / 3 + 4);
  // Added tokens are cut out first, whole, before any normalizing or splitting.
  std::size_t start = 0;
  // For "hi<x>yo" with the added token "<x>", the match at 2 first encodes "hi", then appends the
  // token's id and moves both `at` and `start` to 5; "yo" is encoded after the loop. Between
  // adjacent added tokens the stretch is empty and adds nothing.
  for (std::size_t at = 0; at < input.size();) {
    if (const AddedToken* token = addedTokenAt(input, at)) {
      encodeOrdinary(input.substr(start, at - start), out);
      out.push_back(token->id);
      at += token->text.size();
      start = at;
    } else {
      ++at;
    }
  }
  encodeOrdinary(input.substr(start), out);
  return out;
}

// The text of an added token is already plain, so it is returned unmapped. Vocabulary entries are
// turned back from the byte alphabet, so "Ġa" gives " a". An unknown id gives an empty string.
std::string Tokenizer::tokenBytes(TokenId id, bool skipSpecialTokens) const {
  if (const AddedToken* token = addedToken(id))
    return skipSpecialTokens && token->special ? std::string() : token->text;
  const auto entry = model_.token(id);
  if (!entry) return {};
  auto bytes = byte_level::toBytes(*entry);
  // An entry with characters outside the alphabet stands for no bytes, so its own text is used.
  return bytes ? *bytes : std::string(*entry);
}

std::string Tokenizer::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
  // Bytes are joined before the repair because one character may span tokens: E2 82 in one and AC
  // in the next make "€", but repaired one by one they would become U+FFFD.
  std::string bytes;
  for (TokenId id : ids) bytes += tokenBytes(id, skipSpecialTokens);
  return byte_level::lossyUtf8(bytes);
}

// Added tokens take precedence over the vocabulary, as they do in idToToken and tokenBytes.
std::optional<TokenId> Tokenizer::tokenToId(std::string_view token) const {
  for (const AddedToken& added : added_)
    if (added.text == token) return added.id;
  return model_.id(token);
}

// Vocabulary entries keep their byte-alphabet form here, so a space shows as "Ġ", unlike in
// decode.
std::optional<std::string> Tokenizer::idToToken(TokenId id) const {
  if (const AddedToken* token = addedToken(id)) return token->text;
  if (const auto entry = model_.token(id)) return std::string(*entry);
  return std::nullopt;
}

bool Tokenizer::isSpecial(TokenId id) const {
  const AddedToken* token = addedToken(id);
  return token != nullptr && token->special;
}

// This is the highest id plus one, not a count: a model of size 100 with an added token at id 105
// gives 106. Gaps between ids are included.
std::size_t Tokenizer::vocabularySize() const {
  std::size_t size = model_.size();
  for (const AddedToken& token : added_) size = std::max(size, static_cast<std::size_t>(token.id) + 1);
  return size;
}

std::string Tokenizer::applyChatTemplate(const nlohmann::ordered_json& messages,
                                         const ChatTemplateOptions& options) const {
  if (!chatTemplate_)
    throw TokenizerError(TokenizerError::Kind::missingChatTemplate,
                         "The model folder has no chat template (chat_template.jinja, chat_template.json or "
                         "tokenizer_config.json), so the conversation cannot be written as a prompt.");
  // The caller's extra variables go in first, so that the ones set below replace any of the same
  // name.
  nlohmann::ordered_json variables = nlohmann::ordered_json::object();
  if (options.extra.is_object())
    for (const auto& [key, value] : options.extra.items()) variables[key] = value;
  variables["messages"] = messages;
  variables["add_generation_prompt"] = options.addGenerationPrompt;
  // Without tools the variable is left alone, so it is undefined unless the extras set it.
  if (!options.tools.is_null()) variables["tools"] = options.tools;
  // A token the config does not name is not written, so a value from the extras remains.
  auto put = [&](const char* key, const std::optional<SpecialToken>& token) {
    if (token) variables[key] = token->text;
  };
  put("bos_token", special_.begin);
  put("eos_token", special_.end);
  put("unk_token", special_.unknown);
  put("pad_token", special_.padding);
  return chatTemplate_->render(variables);
}

}  // namespace tavimond::vlm
