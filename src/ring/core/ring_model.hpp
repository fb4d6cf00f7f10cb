#pragma once

// What the ring view draws: the entries, the highlighted segment, how the ring was opened and whether it
// is to be seen. The controller owns one model for its whole life and is the only writer; every write
// of a field is signalled by `changed` (a write of an unchanged value too). Main thread only.

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

#include "ring/core/ring_action.hpp"
#include "ring/core/ring_geometry.hpp"

namespace velnora {

class RingModel : public QObject {
  Q_OBJECT

 public:
  enum class Mode { drag, choice };

  explicit RingModel(RingGeometry geometry, QObject* parent = nullptr)
      : QObject(parent), geometry_(geometry) {}

  const RingGeometry& geometry() const { return geometry_; }
  const QList<RingAction>& actions() const { return actions_; }
  std::optional<int> highlighted() const { return highlighted_; }
  Mode mode() const { return mode_; }
  bool isShown() const { return shown_; }

  void setActions(QList<RingAction> actions) {
    actions_ = std::move(actions);
    Q_EMIT changed();
  }
  void setHighlighted(std::optional<int> highlighted) {
    highlighted_ = highlighted;
    Q_EMIT changed();
  }
  void setMode(Mode mode) {
    mode_ = mode;
    Q_EMIT changed();
  }
  void setShown(bool shown) {
    const bool turnedOn = shown && !shown_;
    shown_ = shown;
    Q_EMIT changed();
    if (turnedOn) Q_EMIT shownTurnedOn();
  }

  // Called for a tap on a segment or its accessible press; the controller sets it once.
  std::function<void(int index)> choose = [](int) {};

 Q_SIGNALS:
  void changed();
  // The opening animation starts here.
  void shownTurnedOn();

 private:
  RingGeometry geometry_;
  QList<RingAction> actions_;
  std::optional<int> highlighted_;
  Mode mode_ = Mode::drag;
  bool shown_ = false;
};

}  // namespace velnora
