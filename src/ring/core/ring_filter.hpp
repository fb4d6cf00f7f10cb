#pragma once

// Which ring entries are shown for a drag: the first `limit` entries, in the given order, that accept
// the whole list of URLs. No URLs or a limit of 0 or less: none, and no accept function is asked. The
// walk stops at the first accepted entry past the limit, so entries further down are never asked.

#include <QList>
#include <QUrl>

#include "ring/core/ring_action.hpp"

namespace velnora::RingFilter {

QList<RingAction> visibleActions(const QList<RingAction>& actions, const QList<QUrl>& urls, int limit);

}  // namespace velnora::RingFilter
