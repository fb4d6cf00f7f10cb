#pragma once

// Byte-level BPE: a vocabulary of byte-alphabet strings and a ranked list of merges. A piece of text
// starts as one symbol per byte; the adjacent pair with the lowest merge rank is joined, the leftmost
// first among equals, until no pair of the piece has a merge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::vlm {

using TokenId = std::int32_t;

class BpeModel {
 public:
  // Adds a vocabulary entry; a later entry with the same text or id replaces nothing and is ignored.
  void addToken(std::string_view token, TokenId id);
  // Adds the merge of two entries with the next rank. False when either side or the joined string is
  // not in the vocabulary (such a merge can never apply).
  bool addMerge(std::string_view left, std::string_view right);
  // Checks that every byte has its entry; call once after the vocabulary is complete. False otherwise.
  bool finish();

  // Appends the ids of one pre-tokenized piece (raw bytes, not the byte alphabet).
  void encodePiece(std::string_view bytes, std::vector<TokenId>& out) const;

  std::optional<std::string_view> token(TokenId id) const;  // the byte-alphabet text
  std::optional<TokenId> id(std::string_view token) const;
  std::size_t size() const { return tokens_.size(); }
  std::size_t mergeCount() const { return mergeCount_; }

  void reserve(std::size_t tokens, std::size_t merges, std::size_t textBytes);

 private:
  struct Merge {
    std::uint32_t rank;
    TokenId result;
  };
  static std::uint64_t pairKey(TokenId left, TokenId right) {
    return (std::uint64_t(std::uint32_t(left)) << 32) | std::uint32_t(right);
  }
  std::string_view text(TokenId id) const;
  std::int64_t findSlot(std::string_view token) const;  // a slot of vocabSlots_: its entry or the free one
  const Merge* findMerge(TokenId left, TokenId right) const;

  // Open-addressing tables: loading 150,000 entries of each kind must stay far below a second, which
  // node-based maps do not manage.
  std::string arena_;                                            // every token's text, back to back
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tokens_;  // by id: offset and length in arena_
  std::vector<TokenId> vocabSlots_;                              // -1 where free
  std::size_t vocabCount_ = 0;
  std::vector<std::pair<std::uint64_t, Merge>> mergeSlots_;  // key ~0 where free
  std::size_t mergeCount_ = 0;
  std::string joinBuffer_;  // reused by addMerge
  TokenId byteIds_[256] = {};
};

}  // namespace tavimond::vlm
