/*
 * Checks the ring's view without a controller: a RingModel is filled by show(), a RingView draws
 * it, and taps or accessible presses come back through the model's `choose` callback into
 * `chosen`. Geometry is tested by numbers, drawing by counting pixels in small boxes of a rendered
 * image. Whether the view exists before or after show() matters: a view that sees the model become
 * shown animates its opening, while one made afterwards is drawn fully open.
 */
#include "ring/ui/ring_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdlib>

#include "ring_ui_fixture.hpp"

namespace velnora {
namespace {

using testing::entry;
using testing::testPalette;

class RingViewTest : public ::testing::Test {
 protected:
  RingViewTest() {
    // Tests clear or read `chosen` directly; it collects the indexes in the order they arrive.
    model.choose = [this](int index) { chosen << index; };
  }

  void show(int entries, std::optional<int> highlighted = {}) {
    QList<RingAction> actions;
    const QString symbols[] = {"plus.rectangle.on.rectangle", "sparkles", "brain", "list.bullet.rectangle"};
    const QString titles[] = {"Add to Batch", "Add and Describe", "Learn Keywords", "Import Buyer Searches",
                              "Fifth",        "Sixth Entry",      "Seventh",        "Eighth Entry"};
    // The titles are not repeated, so `entries` may be 8 at most.
    for (int i = 0; i < entries; ++i) actions << entry(titles[i], symbols[i % 4]);
    model.setActions(actions);
    model.setHighlighted(highlighted);
    model.setShown(true);
  }
  // The rendered view, saved under TAVIMOND_SHOTS when that is set.
  QImage render(RingView& view, const QString& name) {
    // Pixel checks rely on the fixed colours, whatever palette the desktop has.
    view.setPalette(testPalette());
    QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (const char* shots = std::getenv("TAVIMOND_SHOTS")) {
      QDir().mkpath(shots);
      image.save(QDir(shots).filePath(name + ".png"));
    }
    // Checked as seen over a white window.
    QImage flat(image.size(), QImage::Format_RGB32);
    // Transparent pixels become white here, so an undrawn spot has grey 255 and is not mistaken
    // for black.
    flat.fill(Qt::white);
    // The temporary painter ends with this statement, which finishes the drawing before `flat` is
    // returned.
    QPainter(&flat).drawImage(0, 0, image);
    return flat;
  }
  static QPoint at(double radius, double degrees) {
    // Angles run clockwise from the top, as the segments do: at(60, 0) is (136, 76) and at(60, 90)
    // is (196, 136).
    const double a = degrees * M_PI / 180;
    return QPoint(static_cast<int>(std::lround(136 + radius * std::sin(a))),
                  static_cast<int>(std::lround(136 - radius * std::cos(a))));
  }
  // How many pixels of the 16 × 16 box around `centre` are near `colour`.
  static int near(const QImage& image, QPoint centre, QColor colour) {
    int count = 0;
    for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
      for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
        const QColor c = image.pixelColor(x, y);
        // The three channel differences are added and must stay below 60, which lets in slightly
        // blended edges but not another palette colour. The result ranges from 0 to 256.
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                std::abs(c.blue() - colour.blue()) <
            60) {
          ++count;
        }
      }
    }
    return count;
  }
  // How many pixels of the 16 × 16 box around `centre` are darker than `grey`.
  static int dark(const QImage& image, QPoint centre, int grey = 140) {
    int count = 0;
    for (int y = centre.y() - 8; y < centre.y() + 8; ++y) {
      for (int x = centre.x() - 8; x < centre.x() + 8; ++x) count += qGray(image.pixel(x, y)) < grey ? 1 : 0;
    }
    return count;
  }

  RingModel model{RingGeometry{34, 112, 24}};
  QList<int> chosen;
};

TEST_F(RingViewTest, SectorsAndLabelWidthsFollowTheEntryCount) {
  RingView view(model, true, {});
  EXPECT_EQ(view.size(), QSize(272, 272));
  // Four entries take 90 degrees each, less a gap of 3: segment 0 is centred on the top and runs
  // from -43.5 to 43.5.
  const double expectedFour[][2] = {{-43.5, 43.5}, {46.5, 133.5}, {136.5, 223.5}, {226.5, 313.5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(view.segment(i, 4).startDegrees, expectedFour[i][0]);
    EXPECT_DOUBLE_EQ(view.segment(i, 4).endDegrees, expectedFour[i][1]);
  }
  // One entry fills the full circle; taking the gap off here too would leave a slit at the bottom.
  EXPECT_DOUBLE_EQ(view.segment(0, 1).startDegrees, -180);
  EXPECT_DOUBLE_EQ(view.segment(0, 1).endDegrees, 180);
  // From five to seven entries the width equals the chord at the middle radius 73 less 10: for
  // six, 2 × 73 × sin 30° - 10 = 63. For four that would be 93.2, held to 84; for eight 45.9,
  // raised to 48.
  const double widths[][2] = {{1, 84}, {4, 84}, {5, 75.82}, {6, 63}, {7, 53.35}, {8, 48}};
  for (const auto& w : widths) EXPECT_NEAR(view.labelWidth(static_cast<int>(w[0])), w[1], 0.01) << w[0];
}

TEST_F(RingViewTest, TapsLandBySectorShapeOnly) {
  RingView view(model, true, {});
  show(4);
  const struct {
    QPoint point;
    std::optional<int> expected;
  } cases[] = {{at(60, 0), 0},   {at(105, 90), 1}, {at(40, 180), 2}, {at(60, 270), 3}, {at(60, 45), {}},
               {{136, 136}, {}}, {at(20, 0), {}},  {{3, 3}, {}},     {at(125, 0), {}}};
  // The refused points are the gap at 45 degrees (between 43.5 and 46.5), the centre, radius 20
  // inside the inner 34, a corner, and radius 125, which is in the band beyond 112.
  for (const auto& c : cases) {
    chosen.clear();
    QMouseEvent press(QEvent::MouseButtonPress, c.point, view.mapToGlobal(c.point), Qt::LeftButton,
                      Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, c.point, view.mapToGlobal(c.point), Qt::LeftButton, {},
                        {});
    QApplication::sendEvent(&view, &press);
    QApplication::sendEvent(&view, &release);
    // An empty list counts as no choice, so one comparison covers both hits and misses.
    EXPECT_EQ(chosen.isEmpty() ? std::optional<int>() : chosen.first(), c.expected)
        << c.point.x() << "," << c.point.y();
  }
  // A single entry is a closed ring: no gap at the bottom.
  show(1);
  EXPECT_EQ(view.segmentAt(at(70, 180)), 0);
}

TEST_F(RingViewTest, RendersShowHighlightLabelsCentreAndContrast) {
  const QColor accent(0, 90, 220);
  for (const int n : {1, 4, 8}) {
    show(n);  // before the view exists: drawn fully open, not at the start of the opening
    RingView view(model, true, {});
    const QImage plain = render(view, QStringLiteral("ring-%1").arg(n));
    EXPECT_GE(qGray(plain.pixel(1, 1)), 250) << "corners stay clear";
    // Radius 100 lies between the label at 73 and the outer edge at 112, so the box shows the
    // segment's own fill.
    EXPECT_EQ(near(plain, at(100, 0), accent), 0) << n;
    EXPECT_GT(dark(plain, at(73, 0)), 10) << "a dark label on segment 0 of " << n;
    EXPECT_GT(dark(plain, {136, 136}, 200), 5) << "the cancel mark";
  }
  show(4, 2);
  RingView view(model, true, {});
  const QImage lit = render(view, "ring-4-highlight-2");
  // Segment 2 is centred at 180 degrees; more than 150 of the box's 256 pixels must carry the
  // accent.
  EXPECT_GT(near(lit, at(100, 180), accent), 150);
  EXPECT_GT(near(lit, at(73, 180), Qt::white), 3) << "a white label on the accent";
  EXPECT_EQ(near(lit, at(100, 0), accent), 0);

  // Increased contrast: the centre border and the outlines darken.
  const auto border = [](const QImage& image) {
    int darkest = 255;
    // Scans 24 to 32 pixels right of the centre, just inside the inner radius of 34, and keeps the
    // darkest, so the border need not sit at an exact pixel.
    for (int x = 160; x <= 168; ++x) darkest = std::min(darkest, qGray(image.pixel(x, 136)));
    return darkest;
  };
  RingView contrast(model, true, {false, true});
  const QImage strong = render(contrast, "ring-4-increased-contrast");
  EXPECT_LT(border(strong), 150);
  EXPECT_GT(border(lit), 180);
  // At 45 degrees the box straddles the gap between segments 0 and 1, so it catches the outlines
  // of both.
  EXPECT_GT(dark(strong, at(90, 45), 170), dark(lit, at(90, 45), 170) + 10) << "the outlines along a gap";
}

TEST_F(RingViewTest, OpeningAnimatesUnlessReduceMotion) {
  RingView view(model, true, {});
  show(4);
  model.setShown(false);
  // Hiding takes effect at once, without an animation back.
  EXPECT_EQ(view.openness(), 0);
  EXPECT_EQ(qGray(render(view, "hidden").pixel(at(100, 0))), 255);
  model.setShown(true);
  // No events are processed in between, so the animation cannot have finished.
  EXPECT_LT(view.openness(), 1);  // the 0.12 s animation starts at the hidden state
  RingView still(model, true, {true, false});
  model.setShown(false);
  // With reduced motion the openness stays 1 even while the model is hidden.
  EXPECT_EQ(still.openness(), 1);
  EXPECT_LT(qGray(render(still, "reduce-motion").pixel(at(100, 0))), 245);
}

TEST_F(RingViewTest, EachSegmentIsAnAccessibleButton) {
  RingView view(model, true, {});
  show(4, 2);
  // Qt keeps this interface for the widget, so the test does not delete it.
  QAccessibleInterface* ring = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(ring->childCount(), 4);
  for (int i = 0; i < 4; ++i) {
    QAccessibleInterface* segment = ring->child(i);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->role(), QAccessible::Button);
    EXPECT_EQ(segment->text(QAccessible::Name), model.actions()[i].title);
    EXPECT_EQ(segment->state().selected, i == 2) << i;
    EXPECT_EQ(ring->indexOfChild(segment), i);
  }
  auto* press = ring->child(1)->actionInterface();
  ASSERT_NE(press, nullptr);
  // An accessible press has to end in the same `choose` callback as a tap.
  press->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, QList<int>{1});
  show(2);
  // The interface obtained earlier must follow the model, not the entries it first saw.
  EXPECT_EQ(ring->childCount(), 2);
}

}  // namespace
}  // namespace velnora
