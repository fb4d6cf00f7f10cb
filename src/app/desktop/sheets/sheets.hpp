#pragma once

// The main window's sheets and its alert. They keep no state: each follows its flag of the application
// model (showModelSetup, showExport, showUpload; lastError for the alert). A sheet is a window-modal
// dialog opened with open(); however it closes, its flag goes back to false. One sheet shows at a time,
// the model setup first, then export, then upload; a flag set while another sheet shows waits for it.
//
// A sheet stays above its window on every window manager: it is opened only once the window is on
// screen (a dialog mapped before its window, as from the window's first show, comes out behind it under
// openbox, and the window then takes no input), with its transient parent set before it shows, and it
// is raised and activated.
//
// Ctrl+W closes a sheet as Escape does, however it was made.
//
// The upload sheet is the upload window the program's maker builds; a host without a maker (a window
// made without the upload services) shows a stand-in that lists the files.

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/model/app_model.hpp"

class QWidget;

namespace tavimond::desktop {

class AppModelQt;

class SheetHost final : public QObject {
  Q_OBJECT

 public:
  enum class Sheet { none, modelSetup, exportCSV, upload };
  // Makes the upload sheet for the photo files and their CSV rows, as a child of `window`.
  using UploadMaker = std::function<QDialog*(QWidget* window, std::vector<std::filesystem::path> files,
                                             std::vector<ExportItem> rows)>;

  SheetHost(AppModelQt& model, QWidget* window);

  Sheet shown() const { return shownKind_; }
  QDialog* sheet() const { return sheet_; }
  QMessageBox* alert() const { return alert_; }
  void setUploadMaker(UploadMaker maker) { uploadMaker_ = std::move(maker); }

 private:
  void sync();
  void syncAlert();
  // Shows the dialog above the window (see above).
  void present(QDialog* dialog);
  bool eventFilter(QObject* watched, QEvent* event) override;
  QDialog* make(Sheet kind);
  QDialog* makeUpload();
  bool flag(Sheet kind) const;
  void clearFlag(Sheet kind);

  AppModelQt& model_;
  QWidget* window_;
  QPointer<QDialog> sheet_;
  Sheet shownKind_ = Sheet::none;
  QPointer<QMessageBox> alert_;
  UploadMaker uploadMaker_;
  bool waitingForWindow_ = false;  // a sheet waits for the window to be on screen
};

}  // namespace tavimond::desktop
