/*
 * Builds the model setup dialog once and then redraws it from the application model's state. User
 * clicks change either the local choice or the model. The model's change signal then leads back to
 * refresh(), which derives button visibility, progress and error text anew instead of tracking
 * them. The pure rules on wording and button sets come from the sheet_texts functions. The catalog
 * is fixed for the dialog's life, so a position in it also identifies the radio button and detail
 * label made for that entry.
 */
#include "app/desktop/sheets/model_setup_view.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/desktop/sheets/sheet_look.hpp"
#include "app/desktop/sheets/sheet_texts.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "core/models/byte_count.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

ModelSetupView::ModelSetupView(AppModelQt& model, QWidget* parent, std::vector<VisionModel> catalog)
    : QDialog(parent), model_(model.model()), catalog_(std::move(catalog)) {
  setWindowTitle("Download the model");
  // The choice has to be set before refresh(), which checks the matching radio button, and build()
  // has to run before it too, since refresh() writes to the widgets without null checks.
  choice_ = initialChoice(model_.modelInstalled(), model_.modelID(), model_.physicalMemory());
  build();
  refresh();
  // With this as the context object, the connection ends when the sheet is destroyed, so the
  // lambda cannot run on a dead sheet.
  connect(&model, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::download) {
      downloadChanged();
    } else if (field == Field::models || field == Field::settings) {
      refresh();
    }
  });
}

void ModelSetupView::build() {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(16);
  column->setContentsMargins(24, 24, 24, 24);

  auto* heading = new QLabel("Download the model");
  look::setFontScale(heading, look::kTitle2, true);
  column->addWidget(heading);
  auto* intro = look::wrapping(
      "Tavimond describes photos with a vision model that runs on this computer, so your photos never leave "
      "it. The model is downloaded once from Hugging Face and checked against a fixed checksum before it is "
      "used.");
  look::makeSecondary(intro);
  column->addWidget(intro);

  // The labels and radio buttons below are created without a parent; they get the dialog as
  // parent, and so their owner, when this layout joins the column.
  auto* picker = new QHBoxLayout;
  picker->setSpacing(12);
  auto* pickerLabel = new QLabel("Model:");
  picker->addWidget(pickerLabel, 0, Qt::AlignTop);
  auto* entries = new QVBoxLayout;
  entries->setSpacing(8);
  group_ = new QButtonGroup(this);
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    auto* entry = new QVBoxLayout;
    entry->setSpacing(0);
    auto* radio = new QRadioButton(QString::fromStdString(optionTitle(catalog_[i], model_.physicalMemory())));
    radio->setAccessibleName(QString::fromStdString(catalog_[i].name));
    // The button's id is its catalog position, which lets the click handler find the entry again.
    group_->addButton(radio, static_cast<int>(i));
    auto* detail = look::wrapping({});
    look::setFontScale(detail, look::kCaption);
    look::makeSecondary(detail);
    // Under the option's text, past the indicator.
    detail->setIndent(radio->sizeHint().height() + 2);
    entry->addWidget(radio);
    entry->addWidget(detail);
    entries->addLayout(entry);
    options_.push_back(radio);
    details_.push_back(detail);
  }
  picker->addLayout(entries, 1);
  column->addLayout(picker);
  // idClicked comes from user clicks, not from setChecked(), so refresh() can set the buttons
  // without calling choose() again.
  connect(group_, &QButtonGroup::idClicked, this,
          [this](int id) { choose(catalog_.at(static_cast<std::size_t>(id)).id); });

  memory_ = new QLabel(QString::fromStdString(memoryText(model_.physicalMemory())));
  look::setFontScale(memory_, look::kCaption);
  look::makeSecondary(memory_);
  column->addWidget(memory_);

  // Bar and label share one widget so that refresh() hides or shows both together.
  progressBlock_ = new QWidget;
  auto* progress = new QVBoxLayout(progressBlock_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(6);
  progressBar_ = new QProgressBar;
  // Progress is shown in thousandths, finer than whole percents.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressLabel_ = new QLabel;
  look::setFontScale(progressLabel_, look::kCaption);
  look::makeSecondary(progressLabel_);
  progress->addWidget(progressBar_);
  progress->addWidget(progressLabel_);
  column->addWidget(progressBlock_);

  error_ = look::wrapping({});
  look::setTextColor(error_, look::kRed);
  column->addWidget(error_);

  auto* bottom = new QHBoxLayout;
  // It takes the room the buttons leave (the flexible space before them), and wraps rather than being
  // cut when that is too little.
  auto* license = look::wrapping("Model: Qwen3-VL by the Qwen team, Apache 2.0 license.");
  look::setFontScale(license, look::kCaption);
  look::makeSecondary(license);
  bottom->addWidget(license, 1);
  stop_ = new QPushButton("Stop Download");
  close_ = new QPushButton("Close");
  default_ = new QPushButton;
  // Push buttons in a dialog are auto-default and would take Enter while focused; switching that
  // off here leaves the role to default_.
  stop_->setAutoDefault(false);
  close_->setAutoDefault(false);
  bottom->addWidget(stop_);
  bottom->addWidget(close_);
  bottom->addWidget(default_);
  column->addLayout(bottom);
  connect(stop_, &QPushButton::clicked, this, [this] { model_.cancelDownload(); });
  // Closing only dismisses the sheet; cancelDownload() is called from the stop button alone.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(default_, &QPushButton::clicked, this, [this] { defaultAction(); });
}

// Returns a copy, or nothing when choice_ matches no catalog entry, as can happen when the
// installed model's id is not in the catalog passed in.
std::optional<VisionModel> ModelSetupView::chosenEntry() const {
  const auto found =
      std::find_if(catalog_.begin(), catalog_.end(), [&](const VisionModel& m) { return m.id == choice_; });
  if (found == catalog_.end()) return std::nullopt;
  return *found;
}

// Changes only the sheet's own selection; the model learns of it in defaultAction().
void ModelSetupView::choose(const std::string& id) {
  choice_ = id;
  refresh();
}

void ModelSetupView::refresh() {
  const auto& download = model_.download();
  const auto& store = model_.store();
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    // The group is exclusive: checking the chosen button clears the previous one, while unchecking
    // the currently checked button has no effect by itself.
    options_[i]->setChecked(catalog_[i].id == choice_);
    details_[i]->setText(
        QString::fromStdString(desktop::optionDetail(catalog_[i], store.isInstalled(catalog_[i]))));
  }
  // Progress is shown only for a model of this catalog. A failed download that still carries its
  // id keeps the block visible beside the error.
  const bool known =
      download.modelID && std::any_of(catalog_.begin(), catalog_.end(),
                                      [&](const VisionModel& m) { return m.id == *download.modelID; });
  progressBlock_->setVisible(known);
  // The clamp keeps the value inside the bar's range: a fraction of 0.4567 becomes 457, and 1.2
  // becomes 1000.
  progressBar_->setValue(static_cast<int>(std::lround(std::clamp(download.fraction(), 0.0, 1.0) * 1000)));
  progressLabel_->setText(QString::fromStdString(progressText(download.done, download.total)));
  error_->setVisible(download.error.has_value());
  error_->setText(QString::fromStdString(download.error.value_or("")));

  // The lookup can be empty, so the installed test below checks the entry before dereferencing it.
  const auto entry = chosenEntry();
  const SetupButtons buttons =
      setupButtons(download.modelID, download.error, entry, entry && store.isInstalled(*entry));
  stop_->setVisible(buttons == SetupButtons::stop);
  close_->setVisible(buttons != SetupButtons::stop);
  default_->setVisible(buttons == SetupButtons::closeAndUse || buttons == SetupButtons::closeAndDownload);
  default_->setDefault(default_->isVisible());
  if (buttons == SetupButtons::closeAndUse) default_->setText("Use This Model");
  // Dereferencing entry is valid here because setupButtons() gives closeAndDownload only when an
  // entry was passed.
  if (buttons == SetupButtons::closeAndDownload)
    default_->setText(QString::fromStdString("Download " + byteCountText(entry->totalBytes())));
  // Must come last: the height depends on the texts and on which parts are visible, both set
  // above.
  look::fitHeight(this, 540);
}

// Closes the sheet once the download has neither id nor error and the model reports itself
// installed. That last test asks the application model, not choice_. An error keeps the sheet
// open, so the message can be read and the download tried again.
void ModelSetupView::downloadChanged() {
  refresh();
  const auto& download = model_.download();
  if (!download.modelID && !download.error && model_.modelInstalled()) accept();
}

// Asks the store again at the click rather than relying on the button's text. An installed entry
// becomes the model in use and the sheet closes; otherwise the download starts and the sheet stays
// open, to be closed by downloadChanged().
void ModelSetupView::defaultAction() {
  const auto entry = chosenEntry();
  if (!entry) return;
  if (model_.store().isInstalled(*entry)) {
    model_.setModelID(entry->id);  // announced to the model's observers as a settings change
    accept();
  } else {
    model_.startDownload(*entry);
  }
}

}  // namespace tavimond::desktop
