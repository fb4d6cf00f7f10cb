/*
 * Paints the ring and turns clicks and accessibility actions into choices on the model. The model
 * holds the entries, the highlight and the shown flag; its signals start or reset the opening
 * animation and ask for a repaint, and `paintEvent` reads everything afresh. Drawing, hit testing
 * and the accessible rectangles all take their shape from `segment`, so a change to the sectors
 * reaches all three. Accessible objects are made on demand and reach the entries through the view
 * by index, so they check that index against the current list before using it.
 */
#include "ring/ui/ring_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velnora {

namespace {

constexpr double kHiddenScale = 0.86;
constexpr int kOpeningMilliseconds = 120;

// Sizes are logical pixels; the toolkit's font sizes are points, so convert through the screen's dpi.
QFont systemFont(const QWidget& widget, double pixels, QFont::Weight weight) {
  QFont font = widget.font();
  // Pixels become points at 72 per inch: 10.5 pixels on a 96 dpi screen are 7.875 points. The
  // lower bound of 1 keeps a reported dpi of 0 from dividing by zero.
  font.setPointSizeF(pixels * 72.0 / std::max(1, widget.logicalDpiY()));
  font.setWeight(weight);
  return font;
}

// A symbol drawn in one colour, `pixels` high, centred on `centre`.
void paintSymbol(QPainter& painter, const QString& name, QPointF centre, double pixels,
                 const QColor& colour) {
  QSvgRenderer renderer(QStringLiteral(":/velnora/symbols/%1.svg").arg(name));
  if (!renderer.isValid()) return;
  const double dpr = painter.device()->devicePixelRatioF();
  // The image is made in device pixels so the symbol stays sharp on scaled screens, rounded up to
  // a whole pixel: 15 at a ratio of 1.25 is 18.75, hence 19.
  const int side = static_cast<int>(std::ceil(pixels * dpr));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the image is handed to the outer one.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, side, side));
    // SourceIn keeps the alpha already in the image and replaces its colour, so the SVG's own
    // colours do not matter, only its coverage. It must follow the render, since on an empty image
    // it would leave nothing.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
  }
  image.setDevicePixelRatio(dpr);
  painter.drawImage(QRectF(centre.x() - pixels / 2, centre.y() - pixels / 2, pixels, pixels), image);
}

// The title in at most two lines of `width`, shrunk down to 80 % before the second line is cut.
struct FittedTitle {
  QFont font;
  QStringList lines;
};

// Lays the title out anew at 100, 95, 90, 85 and 80 % of the given size and returns the first
// layout with at most two lines and no broken word. The returned font belongs to the returned
// lines: measure and draw them with it.
FittedTitle fitTitle(const QString& title, QFont font, double width) {
  const double full = font.pointSizeF();
  for (int step = 0; step <= 4; ++step) {
    font.setPointSizeF(full * (1.0 - 0.05 * step));
    QTextLayout layout(title, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // Counted apart from `lines`, which stops growing at two, so that a third line is still
    // noticed.
    int lineCount = 0;
    bool fitsWords = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lineCount;
      const QString text = title.mid(line.textStart(), line.textLength());
      if (lines.size() == 2) {
        lines[1] += text;  // the rest, to be cut at the end of the second line
        continue;
      }
      // A break inside a word means the word alone is wider than the line.
      const int end = line.textStart() + line.textLength();
      // Tested for the first two lines only; any further line already rules this size out through
      // the count. Both neighbours of the break must be non-space, since a line may end with the
      // space it broke at.
      if (end < title.size() && !title.at(end - 1).isSpace() && !title.at(end).isSpace()) fitsWords = false;
      lines << text;
    }
    layout.endLayout();
    // Trimmed only after the loop, because the overflow joined to the second line needs the spaces
    // between its words.
    for (auto& line : lines) line = line.trimmed();
    if (lineCount <= 2 && fitsWords) return {font, lines};
    // Smallest size: the result is taken as it is. Overflow is cut with an ellipsis, while a long
    // word broken across the two lines stays broken.
    if (step == 4) {
      if (lines.size() == 2) lines[1] = QFontMetricsF(font).elidedText(lines[1], Qt::ElideRight, width);
      return {font, lines};
    }
  }
  return {font, {title}};
}

// One segment as an accessible button; object-less, owned by the accessibility cache.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // The index is a position in the model's list, not a tie to one entry: when the list changes,
  // the same object speaks for whatever now stands there.
  SegmentAccessible(RingView* view, int index) : view_(view), index_(index) {}

  // Assistive tools may hold this object after the view is gone or the list has shrunk. The
  // QPointer turns null in the first case, the index test catches the second, and the methods that
  // read an entry ask here first.
  bool isValid() const override { return view_ && index_ < view_->model().actions().size(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(view_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return view_->model().actions()[index_].title;
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const auto n = static_cast<int>(view_->model().actions().size());
    // The box around the sector, in widget coordinates, then moved to the screen. Boxes of
    // neighbouring sectors can overlap, so finding the segment under a point is left to the
    // container's `childAt`.
    const QRect local = view_->segment(index_, n).path(view_->rect()).boundingRect().toAlignedRect();
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.selected = isValid() && view_->model().highlighted() == index_;
    s.invisible = !view_ || !view_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast is needed before the conversion to `void*`: the action interface is a second base,
    // and its address differs from that of the whole object.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The same call as a click makes, so both ways of choosing an entry behave alike.
    if (name == pressAction() && isValid()) view_->model().choose(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<RingView> view_;
  int index_;
};

// The ring as a container of its segments; the centre disc is not an element.
class RingViewAccessible : public QAccessibleWidget {
 public:
  explicit RingViewAccessible(RingView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}
  ~RingViewAccessible() override {
    // The children were registered by hand and have no QObject whose end would remove them, so
    // their ids are released here.
    for (const auto id : ids_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return static_cast<int>(view()->model().actions().size()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Fills the list in order up to the wanted index, so `ids_[i]` always stands for segment i:
    // asking first for child 3 creates 0 to 3. The list never shrinks; after entries go and come
    // back, the old objects serve again.
    while (ids_.size() <= index) {
      ids_ << QAccessible::registerAccessibleInterface(
          new SegmentAccessible(view(), static_cast<int>(ids_.size())));
    }
    return QAccessible::accessibleInterface(ids_[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < ids_.size(); ++i) {
      // An object made for a longer list is still known here but is no longer a child, hence -1.
      if (QAccessible::accessibleInterface(ids_[i]) == child) return i < childCount() ? i : -1;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Screen coordinates become widget coordinates, then the sector shapes decide, so the gaps and
    // the centre give no child.
    const auto index = view()->segmentAt(view()->mapFromGlobal(QPoint(x, y)));
    return index ? child(*index) : nullptr;
  }

 private:
  RingView* view() const { return static_cast<RingView*>(widget()); }
  mutable QList<QAccessible::Id> ids_;
};

// Qt offers each object's class names to the installed factories; null leaves the object to the
// others. The names are compared as text, so renaming a class or its namespace must be followed
// here.
QAccessibleInterface* ringAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("velnora::RingView") ||
      className == QLatin1String("velnora::RingHostingView")) {
    if (auto* view = qobject_cast<RingView*>(object)) return new RingViewAccessible(view);
  }
  return nullptr;
}

}  // namespace

RingAppearance RingAppearance::fromDesktop() {
  RingAppearance appearance;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return appearance;
  const auto read = [&bus](const QString& group, const QString& key) -> QVariant {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << group << key;
    // Blocks the caller for up to 200 ms. With two settings read in turn, a portal that does not
    // answer can cost about 0.4 s.
    const QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 200);
    if (!reply.isValid()) return {};
    QVariant value = reply.value().variant();
    // Older portals wrap the value once more.
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
  };
  // A failed read gives an invalid value, which converts to 0 and so leaves the contrast normal.
  appearance.increasedContrast =
      read(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast")).toUInt() == 1;
  const QVariant animations =
      read(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
  // The validity test matters: a missing setting would convert to false and read as animations
  // turned off.
  appearance.reduceMotion = animations.isValid() && !animations.toBool();
  return appearance;
}

// Keeps a reference to the model, which must therefore outlive the view. The animation is a child
// of the view and is deleted with it.
RingView::RingView(RingModel& model, bool drawsBackground, RingAppearance appearance, QWidget* parent)
    : QWidget(parent),
      model_(model),
      drawsBackground_(drawsBackground),
      appearance_(appearance),
      opening_(new QVariantAnimation(this)) {
  // The static makes the installation happen once per process, however many views are built; the
  // comma expression supplies a value, as `installFactory` returns none.
  static const bool factoryInstalled = (QAccessible::installFactory(ringAccessibleFactory), true);
  (void)factoryInstalled;
  const int side = static_cast<int>(std::lround(model.geometry().diameter()));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  opening_->setDuration(kOpeningMilliseconds);
  opening_->setStartValue(0.0);
  opening_->setEndValue(1.0);
  opening_->setEasingCurve(QEasingCurve::OutCubic);
  // The animation only stores its progress and asks for a repaint; `openness` decides whether that
  // value counts.
  connect(opening_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
  connect(&model_, &RingModel::changed, this, [this] {
    if (!model_.isShown()) {
      opening_->stop();
      progress_ = 0;
    }
    update();
  });
  connect(&model_, &RingModel::shownTurnedOn, this, [this] {
    if (appearance_.reduceMotion) return;
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again from 0.
    opening_->stop();
    opening_->start();
  });
}

void RingView::setAppearance(RingAppearance appearance) {
  appearance_ = appearance;
  update();
}

// Reduce Motion is tested first and answers 1 even while the model is not shown. Once the
// animation has run out the answer is 1 through its state, not through the last stored progress.
double RingView::openness() const {
  if (appearance_.reduceMotion) return 1;
  if (!model_.isShown()) return 0;
  return opening_->state() == QAbstractAnimation::Running ? progress_ : 1;
}

// Segment 0 is centred on straight up, so it begins at a negative angle. With four entries the
// span is 90: segment 0 runs from -43.5 to 43.5, segment 1 from 46.5 to 133.5. A single entry runs
// from -180 to 180 without a gap. `count` must be at least 1, as it divides the full turn.
RingSegment RingView::segment(int index, int count) const {
  const double span = 360.0 / count;
  const double gap = count >= 2 ? 1.5 : 0;
  const auto& g = model_.geometry();
  return {span * index - span / 2 + gap, span * index + span / 2 - gap, g.innerRadius, g.outerRadius};
}

double RingView::labelWidth(int count) const {
  const auto& g = model_.geometry();
  // The chord is 2r·sin(π/count) with r midway between the radii, so 2r is their sum. With radii
  // adding up to 160, eight entries give 61.2 - 10 = 51.2, and four give 103.1, cut to 84. One
  // entry is treated as two, which makes the chord the full diameter.
  const double chord = std::sin(std::numbers::pi / std::max(count, 2)) * (g.innerRadius + g.outerRadius) - 10;
  return std::min(std::max(chord, 48.0), 84.0);
}

// Tests the full-size sectors, whatever the opening animation's present scale. A point in a gap,
// in the centre or outside the ring belongs to none.
std::optional<int> RingView::segmentAt(QPointF point) const {
  const int n = static_cast<int>(model_.actions().size());
  for (int i = 0; i < n; ++i) {
    if (segment(i, n).path(rect()).contains(point)) return i;
  }
  return std::nullopt;
}

QColor RingView::accentColour() const { return palette().color(QPalette::Highlight); }
QColor RingView::primaryColour() const { return palette().color(QPalette::WindowText); }

void RingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double open = openness();
  const QPointF c = QRectF(rect()).center();
  painter.setOpacity(open);
  // Moving the centre to the origin and back makes the scale work around the middle instead of the
  // top left corner. Halfway open, the factor is 0.86 + 0.14 · 0.5 = 0.93.
  painter.translate(c);
  painter.scale(kHiddenScale + (1 - kHiddenScale) * open, kHiddenScale + (1 - kHiddenScale) * open);
  painter.translate(-c);

  painter.fillRect(rect(), QColor(0, 0, 0, 3));  // invisible, but over the whole square
  const auto& g = model_.geometry();
  if (drawsBackground_) {
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.92f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(c, g.outerRadius, g.outerRadius);
  }
  const int n = static_cast<int>(model_.actions().size());
  // Segments and centre are painted over the background disc and inherit the opacity and scale set
  // above, so neither needs to know about the opening.
  for (int i = 0; i < n; ++i) paintSegment(painter, i, n);
  paintCentre(painter);
}

void RingView::paintSegment(QPainter& painter, int index, int count) {
  const auto& g = model_.geometry();
  const auto& action = model_.actions()[index];
  const bool highlighted = model_.highlighted() == index;
  const QPainterPath path = segment(index, count).path(rect());
  QColor fill = highlighted ? accentColour() : primaryColour();
  if (!highlighted) fill.setAlphaF(0.07f);
  painter.fillPath(path, fill);
  QColor outline = primaryColour();
  outline.setAlphaF(appearance_.increasedContrast ? 0.55f : 0.12f);
  const QPen pen(outline, appearance_.increasedContrast ? 1.5 : 0.75);
  if (count == 1) {
    // A full turn: its two circles, without the seam where the outline closes.
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).center(), g.outerRadius, g.outerRadius);
    painter.drawEllipse(QRectF(rect()).center(), g.innerRadius, g.innerRadius);
  } else {
    painter.strokePath(path, pen);
  }

  const QColor label = highlighted ? QColor(Qt::white) : primaryColour();
  const bool small = count >= 7;
  const double symbolSize = small ? 15 : 18;
  const double m = RingGeometry::midAngle(index, count);
  const double r = (g.innerRadius + g.outerRadius) / 2;
  // The angle runs clockwise from the top with y growing downwards, hence sine for x and minus
  // cosine for y: 0 lands above the centre, π/2 to its right.
  const QPointF at = QRectF(rect()).center() + QPointF(r * std::sin(m), -r * std::cos(m));
  const double width = labelWidth(count);
  const auto title = fitTitle(action.title, systemFont(*this, small ? 9.5 : 10.5, QFont::Medium), width);
  const QFontMetricsF metrics(title.font);
  const double textHeight = metrics.height() * title.lines.size();
  // Symbol, a space of 3 and the title lines are centred as one block. An 18 high symbol over two
  // lines of 13 makes 47, so the block starts 23.5 above the label point. The symbol's place is
  // kept even when no symbol is drawn.
  const double top = at.y() - (symbolSize + 3 + textHeight) / 2;
  paintSymbol(painter, action.systemImage, QPointF(at.x(), top + symbolSize / 2), symbolSize, label);
  painter.setFont(title.font);
  painter.setPen(label);
  double y = top + symbolSize + 3;
  for (const auto& line : title.lines) {
    painter.drawText(QRectF(at.x() - width / 2, y, width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     line);
    y += metrics.height();
  }
}

void RingView::paintCentre(QPainter& painter) {
  const auto& g = model_.geometry();
  const QPointF c = QRectF(rect()).center();
  // Leaves a ring 4 wide between the disc and the inner edge of the segments.
  const double radius = g.innerRadius - 4;
  QColor fill = primaryColour();
  fill.setAlphaF(0.06f);
  QColor border = primaryColour();
  border.setAlphaF(appearance_.increasedContrast ? 0.6f : 0.18f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(c, radius, radius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(border, 1));
  painter.drawEllipse(c, radius - 0.5, radius - 0.5);  // inside the disc's edge
  paintSymbol(painter, QStringLiteral("xmark"), c, 12, palette().color(QPalette::PlaceholderText));
}

// Accepting the press keeps it from passing on to a parent widget; nothing is chosen until the
// button is released.
void RingView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void RingView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The place of the release decides, not that of the press: dragging from one segment to another
  // chooses the second, and letting go in the centre or a gap chooses nothing here.
  if (const auto index = segmentAt(event->position())) model_.choose(*index);
}

}  // namespace velnora
