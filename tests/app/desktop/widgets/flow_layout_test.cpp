#include "app/desktop/widgets/flow_layout.hpp"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWidgetItem>
#include <vector>

namespace tavimond::desktop {
namespace {

// A child of a fixed preferred size.
class Block final : public QWidget {
 public:
  Block(int width, int height, QWidget* parent) : QWidget(parent), size_(width, height) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

TEST(FlowLayout, WrapsWhenTheNextChildWouldPassTheEdge) {
  QWidget host;
  auto* flow = new FlowLayout(6, &host);
  // No children: the proposed width (600 without one) and no height.
  EXPECT_EQ(flow->sizeHint(), QSize(600, 0));
  EXPECT_EQ(flow->heightForWidth(100), 0);

  std::vector<Block*> blocks;
  for (const auto& [w, h] :
       std::vector<std::pair<int, int>>{{40, 20}, {50, 30}, {10, 10}, {150, 12}, {5, 5}}) {
    blocks.push_back(new Block(w, h, &host));
    flow->addWidget(blocks.back());
  }
  flow->setGeometry(QRect(0, 0, 100, 200));
  // 40 and 50 share the first row (46 + 50 = 96); 10 starts the next (102 + 10 > 100); the child wider
  // than the row sits alone at full width; the last starts a row of its own after it.
  EXPECT_EQ(blocks[0]->geometry(), QRect(0, 0, 40, 20));
  EXPECT_EQ(blocks[1]->geometry(), QRect(46, 0, 50, 30));
  EXPECT_EQ(blocks[2]->geometry(), QRect(0, 36, 10, 10));
  EXPECT_EQ(blocks[3]->geometry(), QRect(0, 52, 150, 12));
  EXPECT_EQ(blocks[4]->geometry(), QRect(0, 70, 5, 5));
  EXPECT_EQ(flow->heightForWidth(100), 75);
  // Top-aligned rows, nothing stretched.
  EXPECT_EQ(blocks[0]->height(), 20);
}

}  // namespace
}  // namespace tavimond::desktop
