#pragma once

// Rotary positions of the decoder. Every token has three position components (t, h, w): text tokens
// count up with all three equal; the tokens of an image take t = s, h = s + row, w = s + column over the
// merged patch grid, and the text after the image continues at s + max(rows, columns). Generated tokens
// therefore sit at index + ropeDelta, which is negative after an image.

#include "vlm/model/model_config.hpp"
#include "vlm/model/token_id.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tavimond::vlm {

struct Position3 {
  std::int64_t t = 0;
  std::int64_t h = 0;
  std::int64_t w = 0;

  static Position3 text(std::int64_t p) { return {p, p, p}; }
  friend bool operator==(const Position3&, const Position3&) = default;
};

// The image tokens of one picture: rows × columns after the 2 × 2 merge, in row-major order.
struct ImageTokenGrid {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
};

struct PromptPositions {
  std::vector<Position3> positions;  // one per prompt token
  std::int64_t ropeDelta = 0;        // (largest position + 1) − prompt length

  // The position of the token at absolute index `index` after the prompt (all three components equal).
  Position3 next(std::int64_t index) const { return Position3::text(index + ropeDelta); }
};

// Throws std::invalid_argument when the image tokens do not form exactly one block per grid, in order.
PromptPositions promptPositions(std::span<const TokenId> tokens, TokenId imageTokenId,
                                std::span<const ImageTokenGrid> grids);

// cos/sin of the rotary angles of one token: pair j of every head turns by position_{c(j)} · θ^(−j/half).
// With the interleaved layout, frequency j takes the h component when j mod 3 = 1 and j < 3·section[1],
// the w component when j mod 3 = 2 and j < 3·section[2], and t otherwise; the chunked layout gives the
// first section[0] frequencies to t, the next section[1] to h and the rest to w.
class RotaryTable {
 public:
  explicit RotaryTable(const TextConfig& config);

  std::int64_t pairs() const { return static_cast<std::int64_t>(frequencies_.size()); }
  // Writes pairs() values to each of cos and sin.
  void angles(const Position3& position, float* cos, float* sin) const;

 private:
  std::vector<double> frequencies_;
  std::vector<std::uint8_t> component_;  // 0 = t, 1 = h, 2 = w
};

}  // namespace tavimond::vlm
