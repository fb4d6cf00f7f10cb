#pragma once

// The tokenizer of a model folder: byte-level BPE from tokenizer.json, the special tokens named in
// tokenizer_config.json, and the chat template. Loads from the folder alone, never from the network.
// A loaded tokenizer is immutable; every operation is const and safe to call from several threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vlm/tokenizer/bpe_model.hpp"
#include "vlm/tokenizer/tokenizer_error.hpp"

namespace tavimond::vlm {

class ChatTemplate;
class PreTokenizer;

struct SpecialToken {
  std::string text;
  TokenId id = -1;
};

// The tokens the model configuration names; each may be absent.
struct SpecialTokens {
  std::optional<SpecialToken> begin;    // bos_token
  std::optional<SpecialToken> end;      // eos_token
  std::optional<SpecialToken> unknown;  // unk_token
  std::optional<SpecialToken> padding;  // pad_token
};

struct ChatTemplateOptions {
  bool addGenerationPrompt = true;
  nlohmann::ordered_json tools;  // an array of tool descriptions, or null for none
  nlohmann::ordered_json extra;  // more template variables (an object), e.g. {"add_vision_id": true}
};

class Tokenizer {
 public:
  // Reads tokenizer.json, tokenizer_config.json (optional) and the chat template (optional, from
  // chat_template.jinja, chat_template.json or tokenizer_config.json, in that order).
  // Throws TokenizerError, or jinja::TemplateError for a chat template that does not parse.
  static Tokenizer load(const std::filesystem::path& folder);

  ~Tokenizer();
  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;

  // Token ids of the text. Added tokens written in the text ("<|im_start|>") become their ids; no
  // token is added around the text. Ill-formed UTF-8 is read as U+FFFD.
  std::vector<TokenId> encode(std::string_view text) const;

  // Text of the ids; ill-formed UTF-8 across them becomes U+FFFD. With skipSpecialTokens the special
  // added tokens are left out. Ids outside the vocabulary are skipped.
  std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens = false) const;

  // The raw bytes one id stands for: its UTF-8 part, which may be an incomplete sequence. Empty for a
  // skipped special token or an unknown id.
  std::string tokenBytes(TokenId id, bool skipSpecialTokens = false) const;

  std::optional<TokenId> tokenToId(std::string_view token) const;
  // The vocabulary entry of an id (in the byte alphabet, "Ġthe"), or an added token's text.
  std::optional<std::string> idToToken(TokenId id) const;
  bool isSpecial(TokenId id) const;

  const SpecialTokens& specialTokens() const { return special_; }
  // Every id below this is a token or a gap in the vocabulary.
  std::size_t vocabularySize() const;

  bool hasChatTemplate() const { return chatTemplate_ != nullptr; }
  // Renders the chat template: `messages` is an array of {"role", "content"} objects whose content is
  // a text or a list of items ({"type": "image"}, {"type": "text", "text": ...}). Throws TokenizerError
  // (missingChatTemplate) when the folder has no template, jinja::TemplateError when rendering fails.
  std::string applyChatTemplate(const nlohmann::ordered_json& messages,
                                const ChatTemplateOptions& options = {}) const;

 private:
  struct AddedToken {
    std::string text;
    TokenId id;
    bool special;
  };

  Tokenizer();
  void encodeOrdinary(std::string_view text, std::vector<TokenId>& out) const;
  const AddedToken* addedToken(TokenId id) const;
  const AddedToken* addedTokenAt(std::string_view text, std::size_t at) const;

  BpeModel model_;
  std::unique_ptr<PreTokenizer> preTokenizer_;
  bool nfc_ = false;
  std::vector<AddedToken> added_;                     // longest text first
  std::vector<std::uint32_t> addedByFirstByte_[256];  // indexes into added_
  std::unordered_map<TokenId, std::uint32_t> addedById_;
  SpecialTokens special_;
  std::unique_ptr<ChatTemplate> chatTemplate_;
};

}  // namespace tavimond::vlm
