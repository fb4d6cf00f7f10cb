#pragma once

// The one object that presents the pointer ring. It decides whether a drag may open the ring, picks the
// entries that accept the dragged files, places the panel around the pointer, follows the pointer over
// the ring, and hands the chosen entry and the files to `perform` on the next turn of the event loop,
// after the panel is gone. It closes the ring when the left button is released (0.05 s polls plus a
// 0.3 s grace for the drop), when the pointer leaves the ring, after `timeoutSeconds`, on Escape or
// loss of focus, and after a choice. It remembers the drag during which it closed the ring by leaving
// or timeout, and the drag for which no entry fitted, so that the same drag never opens it again.
//
// Points given to `presentForDrag`/`presentForChoice` are global logical pixels, y down; points given to
// `track` are offsets from the ring centre with y UP. Main thread only. Destroying the controller
// cancels everything it scheduled.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "ring/core/ring_action.hpp"
#include "ring/core/ring_geometry.hpp"
#include "ring/core/ring_model.hpp"
#include "ring/core/ring_ports.hpp"
#include "ring/core/ring_settings.hpp"

namespace velnora {

class RingController {
 public:
  using ActionsFunction = std::function<QList<RingAction>()>;
  using PerformFunction = std::function<void(const RingAction& action, const QList<QUrl>& urls)>;

  struct Ports {
    RingPlatform& platform;
    RingScheduler& scheduler;
    RingSurfaceFactory makeSurface;
  };

  RingController(RingSettings& settings, RingGeometry geometry, ActionsFunction actions,
                 PerformFunction perform, Ports ports);
  ~RingController();
  RingController(const RingController&) = delete;
  RingController& operator=(const RingController&) = delete;

  RingSettings& settings() const { return settings_; }
  RingModel& model() { return model_; }
  RingModel::Mode mode() const { return model_.mode(); }
  std::optional<int> highlightedIndex() const { return model_.highlighted(); }
  bool isPresented() const { return presented_; }
  // The current drag's identity, as the platform counts drags.
  std::uint64_t dragChangeCount() const { return platform_.dragChangeCount(); }

  // The text read out when the ring opens; by default the titles joined by ", ".
  std::function<QString(const QList<RingAction>&)> announcement;
  double timeoutSeconds = 10;

  bool presentForDrag(QPointF point, const QList<QUrl>& urls);
  bool presentForChoice(QPointF point, const QList<QUrl>& urls);
  void dismiss();
  std::optional<int> track(QPointF fromCentre);
  void dragExited();
  void dragEnded();
  bool drop(const QList<QUrl>& urls);
  void choose(int index);
  // A key press in choice mode, as a Qt::Key; answers whether it was consumed.
  bool handleKey(int key);

  QList<RingAction> visibleActions(const QList<QUrl>& urls) const;
  // A local file URL naming a directory, given a trailing slash; every other URL unchanged.
  static QUrl markingFolders(const QUrl& url);
  // The screen to place the ring on for a point: the first whose frame (grown by 1) holds it, else the
  // nearest (the earlier on a tie); none without screens.
  static std::optional<RingPlatform::Screen> screen(QPointF point,
                                                    const QList<RingPlatform::Screen>& screens);

 private:
  bool present(RingModel::Mode mode, QPointF point, const QList<QUrl>& urls);
  RingSurface& surface();
  void watchButton();
  // By value: the stored files are cleared by the dismissal before the action runs.
  void finish(RingAction action, QList<QUrl> urls);
  RingScheduler::Handle schedule(double seconds, std::function<void()> work);
  void cancel(RingScheduler::Handle& handle);

  RingSettings& settings_;
  RingModel model_;
  ActionsFunction actions_;
  PerformFunction perform_;
  RingPlatform& platform_;
  RingScheduler& scheduler_;
  RingSurfaceFactory makeSurface_;
  std::unique_ptr<RingSurface> surface_;

  QList<QUrl> urls_;
  RingScheduler::Handle timeout_ = 0;
  RingScheduler::Handle buttonWatch_ = 0;
  std::set<RingScheduler::Handle> pending_;  // everything scheduled and not yet run or cancelled
  std::optional<std::uint64_t> closedDuringDrag_;
  std::optional<std::uint64_t> rejectedDrag_;
  std::optional<QPointF> startPoint_;
  bool armed_ = false;
  bool presented_ = false;
};

}  // namespace velnora
