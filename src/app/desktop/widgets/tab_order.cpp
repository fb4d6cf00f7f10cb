/*
 * Collects the tab stops below a page, parents before their children, then chains each stop to the
 * one before it.
 */
#include "app/desktop/widgets/tab_order.hpp"

#include <QWidget>

#include <vector>

namespace tavimond::desktop {

namespace {

void collect(QWidget* parent, std::vector<QWidget*>& into) {
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow()) continue;
    // A widget with a focus proxy passes its focus on, so it is no stop itself, but its children
    // are still visited.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr) into.push_back(widget);
    collect(widget, into);
  }
}

}  // namespace

void orderTabsDownThePage(QWidget* page) {
  std::vector<QWidget*> stops;
  collect(page, stops);
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace tavimond::desktop
