#pragma once

// The upload window's job rows as a user meets them: the row's button clicked where it is drawn.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include "app/desktop/upload/job_list.hpp"

namespace tavimond::desktop {

// Scrolls the row's button into view and clicks it.
inline void clickRowButton(JobList* list, int row) {
  const QRect button = list->geometry(row).buttonRect.translated(list->rowRect(row).topLeft());
  ASSERT_TRUE(button.isValid()) << "row " << row << " has a button";
  for (QWidget* above = list->parentWidget(); above; above = above->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(above)) {
      const QPoint centre = list->mapTo(scroll->widget(), button.center());
      scroll->ensureVisible(centre.x(), centre.y());
    }
  }
  QTest::mouseClick(list, Qt::LeftButton, {}, button.center());
}

}  // namespace tavimond::desktop
