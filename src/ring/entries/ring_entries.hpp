#pragma once

// The application's four pointer-ring entries as the ring takes them: titles, symbols, and accept
// functions over the toolkit-free rules (ring/actions). The four functions of one list share the dragged
// items' paths: the filter hands each of them the same list, which is turned into paths once.

#include <QList>
#include <QString>

#include "ring/actions/ring_actions.hpp"
#include "ring/core/ring_action.hpp"

namespace tavimond::ring {

// "Add", "Add and describe", "Learn keywords", "Import buyer searches".
QString title(RingActions::ID id);

// The entries in ring order, made anew at every call.
QList<velnora::RingAction> entries();

}  // namespace tavimond::ring
