/*
 * Shows the state of the application model in one row: activity, a line of text and the model
 * button. The constructor builds the row and subscribes to the model's changes; each relevant
 * change runs one refresh that rereads everything, so no copy of the state is kept besides the
 * widgets themselves.
 */
#include "app/desktop/shell/status_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/shell/batch_commands.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

StatusBar::StatusBar(AppModelQt& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      busy_(new QProgressBar),
      status_(new QLabel),
      modelButton_(new QPushButton) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 7, 14, 7);
  row->setSpacing(10);

  busy_->setRange(0, 0);  // indeterminate
  busy_->setTextVisible(false);
  busy_->setFixedSize(48, 8);
  // Plain text keeps characters such as "<" in a message from being read as markup.
  status_->setTextFormat(Qt::PlainText);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // one line, cut at the edge
  setFontSize(status_, kCalloutPoints);
  makeSecondary(status_);

  modelButton_->setFlat(true);
  modelButton_->setCursor(Qt::PointingHandCursor);
  modelButton_->setToolTip("Choose or download the model");
  setFontSize(modelButton_, kCalloutPoints);
  // The button's text takes the palette's link colour, so it follows the colour scheme instead of
  // a fixed value.
  QPalette link = modelButton_->palette();
  link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
  modelButton_->setPalette(link);
  modelButton_->setStyleSheet("QPushButton { border: none; padding: 0; }");
  connect(modelButton_, &QPushButton::clicked, this, [this] { model_.model().setShowModelSetup(true); });

  // Adding the widgets to the layout also makes them children of the bar, which then deletes them.
  // Only the text stretches, taking the width the other two leave.
  row->addWidget(busy_, 0, Qt::AlignVCenter);
  row->addWidget(status_, 1, Qt::AlignVCenter);
  row->addWidget(modelButton_, 0, Qt::AlignVCenter);

  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos || field == Field::running || field == Field::progressText ||
        field == Field::settings || field == Field::download)
      refresh();
  });
  // Fills the row at once, since `changed` reports only later changes.
  refresh();
}

// Progress text takes precedence; the batch summary appears only while that text is empty.
void StatusBar::refresh() {
  const auto& model = model_.model();
  busy_->setVisible(model.running());
  const auto& progress = model.progressText();
  const QString text =
      QString::fromStdString(progress.empty() ? app::batchSummary(model.photos()) : progress);
  status_->setText(text);
  // The tooltip carries the whole text, as the label may be cut off.
  status_->setToolTip(text);
  modelButton_->setText(model.modelInstalled() ? QString::fromStdString(model.model().name) : "No model yet");
}

QString StatusBar::statusText() const { return status_->text(); }
QString StatusBar::modelButtonText() const { return modelButton_->text(); }
// Tests the indicator's own hidden flag, because `isVisible` would also be false while the window
// itself is not shown.
bool StatusBar::busyShown() const { return !busy_->isHidden(); }

}  // namespace tavimond::desktop
