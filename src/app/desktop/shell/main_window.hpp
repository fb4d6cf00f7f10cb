#pragma once

// The main window: the photo list in a sidebar, the detail of the selection beside it (the photo for
// one, the multi-selection panel for several, the empty state otherwise), the status bar under both,
// the toolbar and menus with the batch commands, the sheets and the alert, and a drop target for files.
// Everything it shows comes from the application model and every action calls one of its operations.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "app/shell/batch_commands.hpp"

class QAction;
class QStackedWidget;
class QSplitter;
namespace velnora {
class RingController;
}

namespace tavimond::desktop {

class AppModelQt;
class EmptyStateView;
class PhotoGrid;
class SheetHost;
class StatusBar;
class ThumbnailCache;

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // What the window hands to the rest of the program.
  struct Hooks {
    std::function<void()> quit;           // the Quit command
    std::function<void()> openSettings;   // "Settings..."
    std::function<void()> openPortfolio;  // "Portfolio"
    std::function<bool()> updatesConfigured = [] { return false; };
    std::function<void()> checkForUpdates;  // "Check for Updates..."
  };

  MainWindow(AppModelQt& model, Hooks hooks, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The menu item of a command (the toolbar has its own).
  QAction* menuAction(app::BatchCommand command) const;
  // The toolbar's items in order, Describe and Stop both listed (one of them hidden).
  QList<QAction*> toolbarActions() const;
  // The detail shown now.
  QWidget* detail() const;
  StatusBar* statusBar() const { return statusBar_; }
  PhotoGrid* photoList() const { return list_; }
  SheetHost* sheets() const { return sheets_; }
  bool dropHighlighted() const;
  // Drops on the window go through the ring's in-window trigger: a drag with the ring's key held opens
  // the ring, a plain drop adds the files. `start` starts the desktop-wide trigger when the window is
  // first shown.
  void attachRing(velnora::RingController& controller, std::function<void()> start);

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void buildToolbar();
  QAction* addCommand(QMenu* menu, app::BatchCommand command, const QString& title, const QKeySequence& keys,
                      std::function<void()> action);
  void refreshCommands();
  void refreshDetail();
  void setDropping(bool dropping);
  void runStartupTask();

  AppModelQt& model_;
  Hooks hooks_;
  std::function<void()> startRing_;
  std::unique_ptr<ThumbnailCache> thumbnails_;  // the list's, the editor's and the near-duplicates'
  PhotoGrid* list_;
  QStackedWidget* details_;
  EmptyStateView* empty_;
  QPointer<QWidget> multi_;
  QPointer<QWidget> single_;
  StatusBar* statusBar_;
  QWidget* dropFrame_;
  SheetHost* sheets_;
  std::map<app::BatchCommand, QAction*> menu_;
  QAction* toolAdd_ = nullptr;
  QAction* toolStop_ = nullptr;
  QAction* toolDescribe_ = nullptr;
  QAction* toolSave_ = nullptr;
  QAction* toolUpload_ = nullptr;
  QAction* toolExport_ = nullptr;
  QList<QKeySequence> windowKeys_;  // shortcuts that win over text fields
};

}  // namespace tavimond::desktop
