/*
 * Assigns rotary positions to prompt tokens and turns positions into cosines and sines.
 * promptPositions() walks the tokens once and uses up one grid per image. RotaryTable fixes each
 * pair's frequency and component when built, so angles() only reads shared state and can run on
 * several threads.
 */
#include "vlm/model/positions.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavimond::vlm {

PromptPositions promptPositions(std::span<const TokenId> tokens, TokenId imageTokenId,
                                std::span<const ImageTokenGrid> grids) {
  PromptPositions result;
  result.positions.reserve(tokens.size());
  std::int64_t next = 0;
  std::size_t grid = 0;
  for (std::size_t i = 0; i < tokens.size();) {
    if (tokens[i] != imageTokenId) {
      result.positions.push_back(Position3::text(next++));
      ++i;
      continue;
    }
    if (grid == grids.size())
      throw std::invalid_argument("prompt positions: more image tokens than image grids");
    const ImageTokenGrid g = grids[grid++];
    // An empty grid would cover no tokens and leave i where it is.
    if (g.rows <= 0 || g.columns <= 0) throw std::invalid_argument("prompt positions: empty image grid");
    const auto count = static_cast<std::size_t>(g.rows * g.columns);
    // The length test comes first so that the scan stays inside the prompt.
    if (count > tokens.size() - i || std::any_of(tokens.begin() + i, tokens.begin() + i + count,
                                                 [&](TokenId t) { return t != imageTokenId; }))
      throw std::invalid_argument("prompt positions: an image has fewer image tokens than its grid");
    for (std::int64_t r = 0; r < g.rows; ++r)
      for (std::int64_t c = 0; c < g.columns; ++c) result.positions.push_back({next, next + r, next + c});
    // One text token, a 2 × 3 image and one more text token: the image starts at 1, the last text
    // sits at 1 + 3 = 4, and ropeDelta is 5 - 8 = -3.
    next += std::max(g.rows, g.columns);
    i += count;
  }
  if (grid != grids.size()) throw std::invalid_argument("prompt positions: more image grids than images");
  result.ropeDelta = next - static_cast<std::int64_t>(tokens.size());
  return result;
}

RotaryTable::RotaryTable(const TextConfig& config) {
  const std::int64_t half = config.headDim / 2;
  frequencies_.resize(static_cast<std::size_t>(half));
  component_.resize(static_cast<std::size_t>(half));
  const auto& s = config.mropeSection;
  for (std::int64_t j = 0; j < half; ++j) {
    // Frequencies fall from 1 towards 1/ropeTheta: with theta 10000 and half 4 they are 1, 0.1,
    // 0.01 and 0.001.
    frequencies_[j] = std::pow(config.ropeTheta, -double(j) / double(half));
    std::uint8_t c = 0;
    if (config.mropeInterleaved) {
      // With sections {24, 20, 20}, h takes 1, 4 … 58 and w takes 2, 5 … 59; t keeps the multiples
      // of 3 up to 57 and then 60 to 63, 24 in all.
      if (j % 3 == 1 && j < 3 * s[1]) c = 1;
      if (j % 3 == 2 && j < 3 * s[2]) c = 2;
    } else {
      c = j < s[0] ? 0 : (j < s[0] + s[1] ? 1 : 2);
    }
    component_[j] = c;
  }
}

void RotaryTable::angles(const Position3& position, float* cos, float* sin) const {
  const double components[3] = {double(position.t), double(position.h), double(position.w)};
  for (std::size_t j = 0; j < frequencies_.size(); ++j) {
    // The angle stays in double until after cos and sin, as float would lose its fraction at large
    // positions.
    const double angle = components[component_[j]] * frequencies_[j];
    cos[j] = static_cast<float>(std::cos(angle));
    sin[j] = static_cast<float>(std::sin(angle));
  }
}

}  // namespace tavimond::vlm
