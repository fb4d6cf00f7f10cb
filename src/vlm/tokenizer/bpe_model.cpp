/*
 * Stores a byte-level BPE vocabulary and its merges in flat hash tables, then joins the bytes of
 * one piece into tokens. Tokens must go in before merges, because addMerge looks up both sides and
 * the joined string by text, and finish must run before encodePiece, which starts from the byte
 * ids it caches. Both tables probe linearly over a power-of-two size and stay at most half full,
 * so every search meets a free slot and ends.
 */
#include "vlm/tokenizer/bpe_model.hpp"

#include <queue>

#include "vlm/tokenizer/byte_level.hpp"

namespace tavimond::vlm {

namespace {

// pairKey puts a non-negative id in each half, so the top bit of a real key is clear and no key
// equals this value.
constexpr std::uint64_t kFreeMerge = ~std::uint64_t(0);

std::uint64_t hashText(std::string_view s) {
  // FNV-1a, then a final mix so that the low bits, which pick the slot, depend on every byte.
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h ^ (h >> 29);
}

// The slot comes from the low bits, but the left id sits in the high half. Without the shifts,
// pairs that share a right id would all start at one slot.
std::uint64_t hashKey(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  return k;
}

}  // namespace

// Tables only grow. The slot count doubles from 1024 until it is at least twice the entries:
// 150,000 tokens give 524,288 slots.
void BpeModel::reserve(std::size_t tokens, std::size_t merges, std::size_t textBytes) {
  arena_.reserve(textBytes);
  tokens_.reserve(tokens);
  std::size_t slots = 1024;
  while (slots < tokens * 2) slots *= 2;
  if (slots > vocabSlots_.size()) {
    vocabSlots_.assign(slots, -1);
    // Slots hold only ids, so the new index is rebuilt from tokens_. A length of 0 marks an id
    // without a token.
    for (std::size_t id = 0; id < tokens_.size(); ++id)
      if (tokens_[id].second > 0)
        vocabSlots_[static_cast<std::size_t>(findSlot(text(static_cast<TokenId>(id))))] =
            static_cast<TokenId>(id);
  }
  slots = 1024;
  while (slots < merges * 2) slots *= 2;
  if (slots > mergeSlots_.size()) {
    auto old = std::move(mergeSlots_);
    mergeSlots_.assign(slots, {kFreeMerge, Merge{}});
    for (const auto& entry : old) {
      if (entry.first == kFreeMerge) continue;
      // Positions depend on the table size, so each entry is probed again. Keys are unique here,
      // so the first free slot will do.
      std::size_t i = hashKey(entry.first) & (mergeSlots_.size() - 1);
      while (mergeSlots_[i].first != kFreeMerge) i = (i + 1) & (mergeSlots_.size() - 1);
      mergeSlots_[i] = entry;
    }
  }
}

// The view points into arena_, so adding tokens may invalidate it.
std::string_view BpeModel::text(TokenId id) const {
  const auto& [offset, length] = tokens_[static_cast<std::size_t>(id)];
  return std::string_view(arena_).substr(offset, length);
}

std::int64_t BpeModel::findSlot(std::string_view token) const {
  const std::size_t mask = vocabSlots_.size() - 1;
  for (std::size_t i = hashText(token) & mask;; i = (i + 1) & mask) {
    const TokenId id = vocabSlots_[i];
    if (id < 0 || text(id) == token) return static_cast<std::int64_t>(i);
  }
}

void BpeModel::addToken(std::string_view token, TokenId id) {
  if (id < 0 || token.empty()) return;
  // Growing comes before findSlot because a rebuild moves the slots. It also creates the table for
  // the first token.
  if ((vocabCount_ + 1) * 2 > vocabSlots_.size()) reserve((vocabCount_ + 1) * 2, mergeCount_, arena_.size());
  const auto slot = static_cast<std::size_t>(findSlot(token));
  if (vocabSlots_[slot] >= 0) return;  // the same text twice: the first id stays
  const auto index = static_cast<std::size_t>(id);
  // Ids may come in any order: id 5 first makes six entries, of which 0 to 4 stay empty until they
  // are added.
  if (index >= tokens_.size()) tokens_.resize(index + 1, {0, 0});
  if (tokens_[index].second > 0) return;
  tokens_[index] = {static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(token.size())};
  arena_.append(token);
  vocabSlots_[slot] = id;
  ++vocabCount_;
}

bool BpeModel::addMerge(std::string_view left, std::string_view right) {
  const auto l = id(left);
  const auto r = id(right);
  joinBuffer_.assign(left).append(right);
  const auto result = id(joinBuffer_);
  // A refused merge uses up no rank, and the order of the others is kept.
  if (!l || !r || !result) return false;
  if ((mergeCount_ + 1) * 2 > mergeSlots_.size())
    reserve(tokens_.size(), (mergeCount_ + 1) * 2, arena_.size());
  const std::uint64_t key = pairKey(*l, *r);
  const std::size_t mask = mergeSlots_.size() - 1;
  std::size_t i = hashKey(key) & mask;
  while (mergeSlots_[i].first != kFreeMerge && mergeSlots_[i].first != key) i = (i + 1) & mask;
  if (mergeSlots_[i].first == key) return true;  // a repeated merge keeps its first rank
  mergeSlots_[i] = {key, Merge{static_cast<std::uint32_t>(mergeCount_++), *result}};
  return true;
}

// The pointer leads into mergeSlots_ and holds only until the table is next changed.
const BpeModel::Merge* BpeModel::findMerge(TokenId left, TokenId right) const {
  if (mergeSlots_.empty()) return nullptr;
  const std::uint64_t key = pairKey(left, right);
  const std::size_t mask = mergeSlots_.size() - 1;
  for (std::size_t i = hashKey(key) & mask;; i = (i + 1) & mask) {
    if (mergeSlots_[i].first == key) return &mergeSlots_[i].second;
    if (mergeSlots_[i].first == kFreeMerge) return nullptr;
  }
}

bool BpeModel::finish() {
  const auto& characters = byte_level::byteCharacters();
  for (int byte = 0; byte < 256; ++byte) {
    const auto found = id(characters[static_cast<std::size_t>(byte)]);
    if (!found) return false;
    byteIds_[byte] = *found;
  }
  return true;
}

std::optional<std::string_view> BpeModel::token(TokenId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size() ||
      tokens_[static_cast<std::size_t>(id)].second == 0)
    return std::nullopt;
  return text(id);
}

std::optional<TokenId> BpeModel::id(std::string_view token) const {
  // findSlot needs a table: with no slots its mask would wrap round to all ones.
  if (vocabSlots_.empty()) return std::nullopt;
  const TokenId found = vocabSlots_[static_cast<std::size_t>(findSlot(token))];
  if (found < 0) return std::nullopt;
  return found;
}

// With one merge "a" + "a", the piece "aaa" queues positions 0 and 1 at equal rank. Position 0
// wins and absorbs symbol 1, whose own candidate is then skipped as dead, leaving "aa", "a".
void BpeModel::encodePiece(std::string_view bytes, std::vector<TokenId>& out) const {
  if (bytes.empty()) return;
  // Symbols form a linked list over the piece; a heap holds candidate merges by (rank, position).
  // A candidate is stale when either symbol was merged away or changed since it was queued.
  struct Symbol {
    TokenId id;
    int prev;
    int next;
    bool alive;
  };
  struct Candidate {
    std::uint32_t rank;
    int position;
    TokenId result;
    bool operator>(const Candidate& other) const {
      return rank != other.rank ? rank > other.rank : position > other.position;
    }
  };

  const int n = static_cast<int>(bytes.size());
  std::vector<Symbol> symbols(bytes.size());
  for (int i = 0; i < n; ++i)
    symbols[static_cast<std::size_t>(i)] =
        Symbol{byteIds_[static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])], i - 1,
               i + 1 < n ? i + 1 : -1, true};

  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  auto consider = [&](int left) {
    if (left < 0) return;
    const Symbol& a = symbols[static_cast<std::size_t>(left)];
    if (a.next < 0) return;
    if (const Merge* merge = findMerge(a.id, symbols[static_cast<std::size_t>(a.next)].id))
      queue.push(Candidate{merge->rank, left, merge->result});
  };
  for (int i = 0; i + 1 < n; ++i) consider(i);

  while (!queue.empty()) {
    const Candidate top = queue.top();
    queue.pop();
    Symbol& left = symbols[static_cast<std::size_t>(top.position)];
    if (!left.alive || left.next < 0) continue;
    Symbol& right = symbols[static_cast<std::size_t>(left.next)];
    // Each rank belongs to one pair, so an equal rank proves that the pair is still the queued one
    // and top.result fits it.
    const Merge* merge = findMerge(left.id, right.id);
    if (merge == nullptr || merge->rank != top.rank) continue;
    // The joined symbol keeps the left index, so symbol 0 is never removed and the output walk can
    // start there.
    left.id = top.result;
    right.alive = false;
    left.next = right.next;
    if (left.next >= 0) symbols[static_cast<std::size_t>(left.next)].prev = top.position;
    // Only the pairs on either side of the joined symbol are new; their outdated candidates stay
    // queued and are dropped when popped.
    consider(left.prev);
    consider(top.position);
  }
  for (int i = 0; i >= 0; i = symbols[static_cast<std::size_t>(i)].next)
    out.push_back(symbols[static_cast<std::size_t>(i)].id);
}

}  // namespace tavimond::vlm
