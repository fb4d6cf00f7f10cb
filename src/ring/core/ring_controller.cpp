/*
 * Runs the pointer ring from opening to the chosen action. presentForDrag and presentForChoice
 * both open it through present, which fills the model, places the surface and starts the timers.
 * Pointer moves then set the highlight through track, and keys through handleKey; drop and choose
 * turn an entry into an action through finish, and the other ways out go to dismiss. Timers and
 * surface callbacks can arrive after the ring has closed, so presented_ is tested before they
 * change anything.
 */
#include "ring/core/ring_controller.hpp"

#include <QFileInfo>
#include <QStringList>
#include <Qt>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ring/core/ring_filter.hpp"

namespace velnora {

namespace {

constexpr double kButtonPollSeconds = 0.05;
constexpr double kReleaseGraceSeconds = 0.3;
// How far the pointer must move from its starting point before a segment under it counts, when a
// drag opens the ring with the pointer outside the inner circle.
constexpr double kArmingDistance = 6;

// Zero inside the rectangle. For a rectangle from 0 to 100 both ways and the point (130, 50), dx
// is 30 and dy is 0, so the distance is 30.
double distance(QPointF point, const QRectF& rect) {
  const double dx = std::max({rect.left() - point.x(), 0.0, point.x() - rect.right()});
  const double dy = std::max({rect.top() - point.y(), 0.0, point.y() - rect.bottom()});
  return std::hypot(dx, dy);
}

QString joinedTitles(const QList<RingAction>& actions) {
  QStringList titles;
  for (const auto& action : actions) titles << action.title;
  return titles.join(QStringLiteral(", "));
}

}  // namespace

RingController::RingController(RingSettings& settings, RingGeometry geometry, ActionsFunction actions,
                               PerformFunction perform, Ports ports)
    : announcement(joinedTitles),
      settings_(settings),
      model_(geometry),
      actions_(std::move(actions)),
      perform_(std::move(perform)),
      platform_(ports.platform),
      scheduler_(ports.scheduler),
      makeSurface_(std::move(ports.makeSurface)) {
  model_.choose = [this](int index) { choose(index); };
}

RingController::~RingController() {
  for (const auto handle : pending_) scheduler_.cancel(handle);
  model_.choose = [](int) {};
  if (surface_) {
    // The callbacks point at this controller, so they are taken off before hide, which could
    // otherwise call back into an object being destroyed.
    surface_->onKey = nullptr;
    surface_->onCancel = nullptr;
    surface_->onResignKey = nullptr;
    surface_->onOutsideClick = nullptr;
    surface_->hide();
  }
}

RingScheduler::Handle RingController::schedule(double seconds, std::function<void()> work) {
  // The work must erase its own handle, which is known only after the scheduler returns it, so
  // both share this cell. The scheduler must therefore not run the work inside after.
  auto self = std::make_shared<RingScheduler::Handle>(0);
  const auto handle = scheduler_.after(seconds, [this, self, work = std::move(work)] {
    pending_.erase(*self);
    work();
  });
  *self = handle;
  pending_.insert(handle);
  return handle;
}

void RingController::cancel(RingScheduler::Handle& handle) {
  if (handle == 0) return;
  scheduler_.cancel(handle);
  pending_.erase(handle);
  handle = 0;
}

RingSurface& RingController::surface() {
  if (!surface_) {
    surface_ = makeSurface_(*this);
    surface_->onKey = [this](int key) { return handleKey(key); };
    surface_->onCancel = [this] { dismiss(); };
    surface_->onResignKey = [this] {
      if (presented_ && mode() == RingModel::Mode::choice) dismiss();
    };
    surface_->onOutsideClick = [this] { dismiss(); };
  }
  return *surface_;
}

bool RingController::presentForDrag(QPointF point, const QList<QUrl>& urls) {
  const auto count = platform_.dragChangeCount();
  // A drag is known by its change count. One that was closed or found no entry is refused until
  // the count changes, so the ring does not reopen under the same drag.
  if (!settings_.isEnabled() || presented_ || closedDuringDrag_ == count || rejectedDrag_ == count)
    return false;
  if (!surface().canPlace()) return false;
  if (present(RingModel::Mode::drag, point, urls)) return true;
  rejectedDrag_ = count;
  return false;
}

bool RingController::presentForChoice(QPointF point, const QList<QUrl>& urls) {
  if (presented_) dismiss();
  if (!surface().canPlace()) return false;
  return present(RingModel::Mode::choice, point, urls);
}

bool RingController::present(RingModel::Mode ringMode, QPointF point, const QList<QUrl>& urls) {
  const auto visible = visibleActions(urls);
  if (visible.isEmpty()) return false;
  urls_ = urls;
  model_.setActions(visible);
  model_.setHighlighted(std::nullopt);
  model_.setMode(ringMode);
  model_.setShown(false);
  auto& panel = surface();

  const auto& g = model_.geometry();
  const auto screen = RingController::screen(point, platform_.screens());
  const QPointF centre = screen ? g.centre(point, screen->visible) : point;
  // Measured from the centre with y pointing up, while screen y grows downwards: point (100, 200)
  // and centre (110, 190) give (-10, -10).
  startPoint_ = QPointF(point.x() - centre.x(), centre.y() - point.y());
  armed_ =
      ringMode == RingModel::Mode::choice || std::hypot(startPoint_->x(), startPoint_->y()) < g.innerRadius;

  const double side = g.diameter();
  panel.place(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
  presented_ = true;
  if (ringMode == RingModel::Mode::drag) {
    panel.showForDrag();
    watchButton();
  } else {
    panel.showForChoice();
  }
  schedule(0, [this] {
    // dismiss does not cancel this work, so it looks first whether the ring is still open.
    if (presented_) model_.setShown(true);
  });
  panel.announce(announcement ? announcement(visible) : joinedTitles(visible));
  timeout_ = schedule(timeoutSeconds, [this] {
    // This timer is spent, and clearing its handle keeps dismiss from cancelling it. Marking the
    // drag as closed then stops presentForDrag from opening the ring again.
    timeout_ = 0;
    if (presented_ && mode() == RingModel::Mode::drag) closedDuringDrag_ = platform_.dragChangeCount();
    dismiss();
  });
  return true;
}

QList<RingAction> RingController::visibleActions(const QList<QUrl>& urls) const {
  const auto all = actions_();
  QList<QUrl> marked;
  marked.reserve(urls.size());
  for (const auto& url : urls) marked << markingFolders(url);
  if (marked.isEmpty()) return {};
  return RingFilter::visibleActions(all, marked, RingGeometry::maxSegments);
}

QUrl RingController::markingFolders(const QUrl& url) {
  if (!url.isLocalFile()) return url;
  const QString path = url.toLocalFile();
  if (path.endsWith(u'/') || !QFileInfo(path).isDir()) return url;
  QUrl marked = url;
  // The slash is what RingAction::type takes as the sign of a folder.
  marked.setPath(url.path() + u'/');
  return marked;
}

std::optional<RingPlatform::Screen> RingController::screen(QPointF point,
                                                           const QList<RingPlatform::Screen>& screens) {
  if (screens.isEmpty()) return std::nullopt;
  for (const auto& screen : screens) {
    // One unit of slack lets a point just past the edge still count: x = 1920.5 belongs to a
    // screen that ends at 1920.
    if (screen.frame.adjusted(-1, -1, 1, 1).contains(point)) return screen;
  }
  std::optional<RingPlatform::Screen> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& screen : screens) {
    const double d = distance(point, screen.frame);
    if (!best || d < bestDistance) {
      best = screen;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<int> RingController::track(QPointF p) {
  if (!presented_) return std::nullopt;
  const auto& g = model_.geometry();
  if (std::hypot(p.x(), p.y()) > g.outerRadius + g.margin) {
    dragExited();
    return std::nullopt;
  }
  std::optional<int> value;
  if (!armed_) {
    // From a start at (40, 0), the point (45, 0) is 5 away and leaves the ring unarmed; (47, 0) is
    // 7 away and arms it until it is next opened, and the segment is looked up in the same call.
    if (!startPoint_ || std::hypot(p.x() - startPoint_->x(), p.y() - startPoint_->y()) <= kArmingDistance) {
      value = std::nullopt;
    } else {
      armed_ = true;
    }
  }
  if (armed_) value = g.segment(p, static_cast<int>(model_.actions().size()));
  if (value != model_.highlighted()) model_.setHighlighted(value);
  return value;
}

void RingController::dragExited() {
  if (!presented_ || mode() != RingModel::Mode::drag) return;
  closedDuringDrag_ = platform_.dragChangeCount();
  dismiss();
}

void RingController::dragEnded() {
  if (presented_ && mode() == RingModel::Mode::drag) dismiss();
}

bool RingController::drop(const QList<QUrl>& urls) {
  const auto h = model_.highlighted();
  if (presented_ && !urls.isEmpty() && h && *h >= 0 && *h < model_.actions().size()) {
    finish(model_.actions()[*h], urls);
    return true;
  }
  dismiss();
  return false;
}

void RingController::choose(int index) {
  if (!presented_ || index < 0 || index >= model_.actions().size()) return;
  finish(model_.actions()[index], urls_);
}

void RingController::finish(RingAction action, QList<QUrl> urls) {
  // dismiss empties urls_, which choose passes in, so action and urls are taken by value. The
  // action runs in a later turn of the scheduler, with the ring already closed, and is dropped if
  // the controller is destroyed first.
  dismiss();
  schedule(0, [this, action = std::move(action), urls = std::move(urls)] { perform_(action, urls); });
}

bool RingController::handleKey(int key) {
  if (!presented_ || mode() != RingModel::Mode::choice) return false;
  const int n = static_cast<int>(model_.actions().size());
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (const auto h = model_.highlighted()) choose(*h);
      return true;
    case Qt::Key_Escape: dismiss(); return true;
    case Qt::Key_Left:
    case Qt::Key_Up: model_.setHighlighted(RingGeometry::step(model_.highlighted(), false, n)); return true;
    case Qt::Key_Right:
    case Qt::Key_Down: model_.setHighlighted(RingGeometry::step(model_.highlighted(), true, n)); return true;
    default: return false;
  }
}

void RingController::watchButton() {
  cancel(buttonWatch_);
  buttonWatch_ = schedule(kButtonPollSeconds, [this] {
    buttonWatch_ = 0;
    if (!presented_ || mode() == RingModel::Mode::choice) return;
    if (platform_.leftButtonDown()) {
      watchButton();
      return;
    }
    // The button can be up before the drop arrives, and drop performs nothing once the ring is
    // closed, so closing waits a little.
    schedule(kReleaseGraceSeconds, [this] {
      if (presented_ && mode() == RingModel::Mode::drag) dismiss();
    });
  });
}

void RingController::dismiss() {
  if (!presented_) return;
  // Cleared first, so that a callback raised by hide finds the ring closed and does not run this
  // twice.
  presented_ = false;
  cancel(timeout_);
  cancel(buttonWatch_);
  if (surface_) surface_->hide();
  model_.setHighlighted(std::nullopt);
  model_.setShown(false);
  urls_.clear();
}

}  // namespace velnora
