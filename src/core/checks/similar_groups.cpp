/*
 * Finds photos that look alike by comparing their stored prints. A print is restored from its
 * bytes before use, and one that cannot be restored has no distance and joins no group. The
 * grouping compares all pairs of restored prints and links the close ones in a union-find forest,
 * so likeness passes along a chain.
 */
#include "core/checks/feature_print.hpp"
#include "core/checks/photo_checks.hpp"

#include <unordered_map>

namespace tavimond::PhotoChecks {

std::optional<float> distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  auto first = detail::restore(a);
  if (!first) return std::nullopt;
  auto second = detail::restore(b);
  if (!second) return std::nullopt;
  return detail::printDistance(*first, *second);
}

namespace detail {

std::vector<std::vector<std::size_t>> similarIndexGroups(
    std::span<const std::span<const std::uint8_t>> prints, float threshold) {
  // Each print is restored once; those that do not restore take no part.
  std::vector<std::size_t> inputIndex;
  std::vector<FeaturePrint> restored;
  for (std::size_t i = 0; i < prints.size(); ++i) {
    if (auto print = restore(prints[i])) {
      inputIndex.push_back(i);
      restored.push_back(*print);
    }
  }
  const std::size_t n = restored.size();
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  auto root = [&](std::size_t i) {
    while (parent[i] != i) {
      // Path halving: each step points an entry at its grandparent, which keeps later walks to the
      // root short.
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  // Written as a + 1 < n because n is unsigned: n - 1 would wrap round when nothing was restored.
  for (std::size_t a = 0; a + 1 < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      // Strictly below the threshold. If 0 is close to 1 and 1 to 2, all three share a root even
      // when 0 and 2 are far apart.
      if (printDistance(restored[a], restored[b]) < threshold) parent[root(a)] = root(b);
    }
  }
  // Groups in the order of their first member, members in input order.
  std::unordered_map<std::size_t, std::size_t> groupOfRoot;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    // groups.size() is read before a group is added, so it is the index the new group will get.
    auto [it, added] = groupOfRoot.try_emplace(root(i), groups.size());
    if (added) groups.emplace_back();
    // Back to positions in prints: if print 1 did not restore, i = 1 stands for input 2.
    groups[it->second].push_back(inputIndex[i]);
  }
  std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
  return groups;
}

}  // namespace detail
}  // namespace tavimond::PhotoChecks
