/*
 * Builds a RingController whose ports, settings and entries are members a test can change or read
 * between steps. Entries are fetched through a callback, so editing `actions` affects the next
 * time the controller asks. What it performs is recorded in `performed` and `performedUrls`, once
 * the test has advanced the scheduler.
 */
#pragma once

// A ring controller over the real panel (placed on any platform) with a fake desktop and a virtual
// clock, and a fixed palette so that renders can be checked by their pixels.

#include <QApplication>
#include <QPalette>

#include <memory>

#include "ring/core/ring_controller.hpp"
#include "ring/core/ring_fakes.hpp"
#include "ring/ui/ring_panel.hpp"
#include "support/temp_dir.hpp"

namespace velnora::testing {

inline QPalette testPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Highlight, QColor(0, 90, 220));
  palette.setColor(QPalette::PlaceholderText, QColor(110, 110, 110));
  return palette;
}

// The id doubles as the title, so `performed` reads as titles; the entry refuses an empty list of
// files.
inline RingAction entry(const QString& id, const QString& symbol = QStringLiteral("sparkles")) {
  return RingAction{id, id, symbol, [](const QList<QUrl>& urls) { return !urls.isEmpty(); }};
}

struct RingOnScreen {
  // The callbacks capture `this`, so the object must stay where it was built.
  explicit RingOnScreen(int entries, RingAppearance appearance = {}) {
    QApplication::setPalette(testPalette());
    const QString symbols[] = {"plus.rectangle.on.rectangle", "sparkles", "brain", "list.bullet.rectangle"};
    const QString titles[] = {"Add to Batch", "Add and Describe", "Learn Keywords", "Import Buyer Searches",
                              "Fifth",        "Sixth Entry",      "Seventh",        "Eighth Entry"};
    for (int i = 0; i < entries; ++i) actions << entry(titles[i % 8], symbols[i % 4]);
    controller = std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24}, [this] { return actions; },
        [this](const RingAction& action, const QList<QUrl>& urls) {
          performed << action.id;
          performedUrls = urls;
        },
        RingController::Ports{platform, scheduler, RingWidgetSurface::factory(appearance, nullptr, true)});
  }
  // Searches the whole application, so keep one ring alive at a time; null when there is no panel.
  RingPanel* panel() {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<RingPanel*>(widget)) return p;
    }
    return nullptr;
  }

  // `dir` precedes `settings`, which needs its path, and `controller` comes last so that it is
  // destroyed before what it uses.
  tavimond::testing::TempDir dir;
  RingSettings settings{tavimond::SettingsStore(dir.path() / "settings.json"), "velnora"};
  FakePlatform platform;
  VirtualScheduler scheduler;
  QList<RingAction> actions;
  QStringList performed;
  QList<QUrl> performedUrls;
  std::unique_ptr<RingController> controller;
};

}  // namespace velnora::testing
