/*
 * Wraps child items into rows. One pass, arrange(), both measures and places, so the height
 * reported for a width matches the rows that setGeometry() then makes. The layout owns its items:
 * the destructor deletes those that takeAt() has not handed out.
 */
#include "app/desktop/widgets/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace tavimond::desktop {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const { return {kDefaultWidth, heightForWidth(kDefaultWidth)}; }

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest child, so that a narrow window wraps rather than clips.
  int width = 0;
  for (const QLayoutItem* item : items_) width = std::max(width, item->sizeHint().width());
  return {width, 0};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x();
  int y = rect.y();
  int rowHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    // With width 100 and gap 10, a second item 50 wide would end at 60 + 50 = 110, so it wraps.
    // The test on x keeps an item wider than the row from leaving an empty row above it.
    if (x + size.width() > rect.x() + rect.width() && x > rect.x()) {
      x = rect.x();
      y += rowHeight + gap_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    rowHeight = std::max(rowHeight, size.height());
    x += size.width() + gap_;
  }
  // The last row's height is added here, as only a wrap moves y; without items the result is 0.
  return y + rowHeight - rect.y();
}

}  // namespace tavimond::desktop
