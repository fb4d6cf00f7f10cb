#pragma once

// A layout that places its children left to right at their preferred sizes and starts a new row when
// the next child would pass the right edge; rows are left-aligned, children top-aligned within a row,
// nothing is stretched. `spacing` is both the gap between neighbours and between rows. A child wider
// than the row sits alone on its row at its full width. Nothing is cached between passes.

#include <QLayout>
#include <QList>

namespace tavimond::desktop {

class FlowLayout final : public QLayout {
 public:
  // The row width assumed when none is given.
  static constexpr int kDefaultWidth = 600;

  explicit FlowLayout(int spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the children in `rect` when `apply`; returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  int gap_;
  QList<QLayoutItem*> items_;
};

}  // namespace tavimond::desktop
