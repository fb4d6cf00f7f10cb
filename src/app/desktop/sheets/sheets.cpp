#include "app/desktop/sheets/sheets.hpp"

#include <algorithm>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/desktop/sheets/export_sheet.hpp"
#include "app/desktop/sheets/model_setup_view.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/file_manager.hpp"
#include "app/desktop/widgets/close_keys.hpp"
#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

namespace {
// The widest the alert's message gets before its lines wrap.
constexpr int kAlertTextWidth = 420;
}  // namespace

SheetHost::SheetHost(AppModelQt& model, QWidget* window) : QObject(window), model_(model), window_(window) {
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::showModelSetup || field == Field::showExport || field == Field::showUpload) sync();
    if (field == Field::lastError) syncAlert();
  });
}

bool SheetHost::flag(Sheet kind) const {
  const auto& model = model_.model();
  switch (kind) {
    case Sheet::modelSetup: return model.showModelSetup();
    case Sheet::exportCSV: return model.showExport();
    case Sheet::upload: return model.showUpload();
    case Sheet::none: break;
  }
  return false;
}

void SheetHost::clearFlag(Sheet kind) {
  auto& model = model_.model();
  if (kind == Sheet::modelSetup) model.setShowModelSetup(false);
  if (kind == Sheet::exportCSV) model.setShowExport(false);
  if (kind == Sheet::upload) model.setShowUpload(false);
}

void SheetHost::sync() {
  if (sheet_) {
    // The flag was cleared elsewhere: the sheet goes.
    if (!flag(shownKind_)) sheet_->close();
    return;
  }
  // Shown but not yet on screen (from inside the window's first show): the sheet waits for it.
  if (window_->isVisible() && !window_->testAttribute(Qt::WA_Mapped)) {
    if (!waitingForWindow_) window_->installEventFilter(this);
    waitingForWindow_ = true;
    return;
  }
  for (const Sheet kind : {Sheet::modelSetup, Sheet::exportCSV, Sheet::upload}) {
    if (!flag(kind)) continue;
    QDialog* dialog = make(kind);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = dialog;
    shownKind_ = kind;
    connect(dialog, &QDialog::finished, this, [this, kind] {
      sheet_ = nullptr;
      shownKind_ = Sheet::none;
      clearFlag(kind);
      sync();  // a flag set meanwhile
    });
    present(dialog);
    return;
  }
}

void SheetHost::present(QDialog* dialog) {
  closeWithCtrlW(dialog);  // Escape is the dialog's own
  dialog->winId();         // the native window, so that its transient parent is set before it maps
  if (QWindow* handle = dialog->windowHandle(); handle && window_->windowHandle())
    handle->setTransientParent(window_->windowHandle());
  dialog->open();  // window-modal
  dialog->raise();
  dialog->activateWindow();
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && waitingForWindow_ && window_->testAttribute(Qt::WA_Mapped)) {
    waitingForWindow_ = false;
    window_->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { sync(); });
  }
  return QObject::eventFilter(watched, event);
}

namespace {

// A stand-in sheet: a title, a line on what it is for, and a button that closes it.
QDialog* standIn(QWidget* window, const QString& title, const QString& text, const QString& button) {
  auto* dialog = new QDialog(window);
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title);
  setFontSize(heading, kTitle3Points, true);
  column->addWidget(heading);
  auto* body = new QLabel(text);
  body->setWordWrap(true);
  makeSecondary(body);
  column->addWidget(body);
  column->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(button, QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  column->addWidget(buttons);
  return dialog;
}

}  // namespace

QDialog* SheetHost::make(Sheet kind) {
  switch (kind) {
    case Sheet::modelSetup: return new ModelSetupView(model_, window_);
    case Sheet::exportCSV:
      // The files are written side by side: the first, selected, shows them all.
      return new ExportSheet(
          model_, model_.model().prompter(),
          [](const std::vector<std::filesystem::path>& files) { showInFileManager(files.front().string()); },
          window_);
    case Sheet::upload:
    case Sheet::none: break;
  }
  return makeUpload();
}

// The upload window's content is made from the photos and rows of this moment: the files the model
// chose (what a save before the upload wrote), else the selected photos in batch order, else the whole
// batch. Later changes of the batch do not reach it.
QDialog* SheetHost::makeUpload() {
  auto& model = model_.model();
  const auto records = model.selection().empty() ? model.photos() : model.selected();
  auto rows = model.exportItems();
  auto chosen = model.takeUploadFiles();
  if (uploadMaker_) {
    std::vector<std::filesystem::path> files;
    if (chosen) {
      files = std::move(*chosen);
    } else {
      files.reserve(records.size());
      for (const auto& record : records) files.emplace_back(record.path);
    }
    return uploadMaker_(window_, std::move(files), std::move(rows));
  }
  auto* dialog = standIn(window_, "Upload to Agencies",
                         QString::number(records.size()) + (records.size() == 1 ? " photo" : " photos") +
                             " and " + QString::number(rows.size()) + " CSV rows to send.",
                         "Done");
  dialog->setMinimumSize(720, 520);
  auto* files = new QListWidget;
  for (const auto& record : records) files->addItem(QString::fromStdString(record.path));
  static_cast<QVBoxLayout*>(dialog->layout())->insertWidget(2, files, 1);
  return dialog;
}

void SheetHost::syncAlert() {
  const auto& message = model_.model().lastError();
  if (!message) {
    if (alert_) alert_->close();
    return;
  }
  if (alert_) {
    // A new message gets a box of its own, sized for it (a box keeps the size of its first message);
    // the old one goes without clearing the message.
    QObject::disconnect(alert_, nullptr, this, nullptr);
    alert_->close();
    alert_ = nullptr;
  }
  // The headline is the alert's title; the title bar names the program, a name short enough for any
  // title bar of the alert's width (the headline there came out cut short, "Somethi...").
  auto* box = new QMessageBox(QMessageBox::Warning, "Tavimond", "Something needs attention", QMessageBox::Ok,
                              window_);
  box->setObjectName("alert");
  const QString text = QString::fromStdString(*message);
  box->setInformativeText(text);
  // As wide as the message's longest line, up to a limit: the toolkit makes the box as narrow as its
  // longest word, and every line of a longer message wraps there.
  if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
    int widest = 0;
    for (const QString& line : text.split('\n'))
      widest = std::max(widest, label->fontMetrics().horizontalAdvance(line) + 1);
    label->setMinimumWidth(std::min(widest, kAlertTextWidth));
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  alert_ = box;
  // Dismissed in any way: the message is cleared.
  connect(box, &QMessageBox::finished, this, [this] {
    alert_ = nullptr;
    model_.model().setLastError(std::nullopt);
  });
  box->open();
}

}  // namespace tavimond::desktop
