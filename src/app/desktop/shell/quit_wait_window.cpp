#include "app/desktop/shell/quit_wait_window.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/window_functions.hpp"

namespace tavimond::desktop {

using app::AppModel;

QuitWaitWindow::QuitWaitWindow(AppModelQt& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      model_(model),
      text_(new QLabel),
      bar_(new QProgressBar) {
  setObjectName("quitWait");
  setWindowTitle("Tavimond");
  setWindowModality(Qt::ApplicationModal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(10);
  text_->setTextFormat(Qt::PlainText);
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(280);
  column->addWidget(text_);
  column->addWidget(bar_);
  connect(&model_, &AppModelQt::changed, this, [this](AppModel::Field field) {
    if (field == AppModel::Field::progressText || field == AppModel::Field::savingPhotos) refresh();
  });
  refresh();
}

QString QuitWaitWindow::text() const { return text_->text(); }

void QuitWaitWindow::refresh() {
  // Once the save has ended the program ends too: the last step stays until then.
  const auto progress = model_.model().photoSaveProgress();
  if (!progress) return;
  text_->setText(QString::fromStdString(AppModel::savingText(*progress)));
  bar_->setRange(0, static_cast<int>(progress->total));
  bar_->setValue(static_cast<int>(progress->current - 1));  // the files written before this one
}

void QuitWaitWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void QuitWaitWindow::showEvent(QShowEvent* event) {
  frameWithoutTitleBar(this);  // before the window maps: no close button on its frame
  QDialog::showEvent(event);
}

}  // namespace tavimond::desktop
