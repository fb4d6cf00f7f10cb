/*
 * Copies the matching entries in one pass, so their order is kept.
 */
#include "ring/core/ring_filter.hpp"

namespace velnora::RingFilter {

QList<RingAction> visibleActions(const QList<RingAction>& actions, const QList<QUrl>& urls, int limit) {
  QList<RingAction> visible;
  if (urls.isEmpty() || limit <= 0) return visible;
  for (const RingAction& action : actions) {
    // An entry without an accept function is skipped, as calling an empty std::function throws.
    if (!action.accepts || !action.accepts(urls)) continue;
    visible.push_back(action);
    if (visible.size() == limit) break;
  }
  return visible;
}

}  // namespace velnora::RingFilter
