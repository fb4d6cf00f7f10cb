/*
 * Builds a scrolling column of group boxes and keeps their controls in step with the application
 * model and the update service. The constructor calls the build functions in display order,
 * because each appends its box to the shared column_, and then fills in the values with refresh().
 * A user's change goes from a control's signal to a setter on the model or the service; stored
 * values come back through refresh(), on construction, on show and after announced changes. The
 * flag refreshing_ keeps the two directions apart, so that a value being read is not written back
 * as if the user had chosen it.
 */
#include "app/desktop/settings/settings_view.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/desktop/sheets/sheet_look.hpp"
#include "app/desktop/sheets/sheet_texts.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/close_keys.hpp"
#include "app/desktop/widgets/wheel_guard.hpp"

namespace tavimond::desktop {
namespace {

using Field = app::AppModel::Field;

// The save modes as the picker lists them: shown text, stored value.
constexpr std::array<std::pair<const char*, const char*>, 3> kSaveModes{{
    {"Ask each time", "ask"},
    {"Save into the originals", "inPlace"},
    {"Save copies to a folder", "copies"},
}};

// A status line with a button at its right end.
QHBoxLayout* statusRow(QLabel* label, QPushButton* button) {
  // The stretch of 1 gives the label all spare width, which pushes the button to the right end.
  // The row has no parent yet; it gets one when the caller adds it to a layout.
  auto* row = new QHBoxLayout;
  row->addWidget(label, 1, Qt::AlignVCenter);
  row->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

// Qt::Window makes this a window of its own even when a parent is given; the parent then still
// owns it.
SettingsView::SettingsView(AppModelQt& model, app::UpdaterService& updater, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model.model()), updater_(updater) {
  setWindowTitle("Settings");
  closeWithEscapeOrCtrlW(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(16);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  buildKeywords();
  // The drag ring's section goes here, after Keywords.
  slots_[static_cast<std::size_t>(Slot::dragRing)] = new QWidget;
  // The enum's values are the indexes: dragRing is 0, lightroom 1 and assistant 2. A new slot
  // needs its value, its place in the column and a larger slots_ array.
  column_->addWidget(slots_[0]);
  buildLearning();
  buildSaving();
  buildModel();
  // The Lightroom Classic section goes here; it is not offered on Linux, so the slot stays empty.
  slots_[static_cast<std::size_t>(Slot::lightroom)] = new QWidget;
  column_->addWidget(slots_[1]);
  // The assistant's section ("Claude and other AI apps") goes here.
  slots_[static_cast<std::size_t>(Slot::assistant)] = new QWidget;
  column_->addWidget(slots_[2]);
  // Each holder gets its layout here because placeSection() adds to holder->layout() without
  // creating one. Holders stay hidden until they are filled, so an unused one takes neither room
  // nor spacing in the column.
  for (auto* slot : slots_) {
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    slot->hide();
  }
  buildUpdates();
  // The stretch takes the height left over, so the boxes stay at the top of a tall window.
  column_->addStretch(1);

  // 520 wide, or as wide as a toggle's text needs: toggles cannot wrap, and a cut one hides its meaning.
  const int width = std::max(520, content->minimumSizeHint().width());
  // A minimum hint of 480 gives 520, one of 560 gives 560. The scroll area is wider by the
  // vertical bar, since with the horizontal bar off anything under it could not be reached.
  content->setFixedWidth(width);
  scroll->setMinimumWidth(width + scroll->verticalScrollBar()->sizeHint().width());
  resize(scroll->minimumWidth(), 640);
  guardWheel(content);
  refresh();

  // Only the fields that some control here displays cause a new read; other announcements are
  // ignored.
  connect(&model, &AppModelQt::changed, this, [this](Field field) {
    switch (field) {
      case Field::settings:
      case Field::memory:
      case Field::demand:
      case Field::models:
      case Field::download:
      case Field::running: refresh(); break;
      default: break;
    }
  });
  // The service announces a change before it makes it: read it once the change has been made.
  updaterObserver_ = updater_.observe([this](app::UpdaterService::Field) {
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  });
}

// The service outlives the window and its observer holds `this`, so it must be removed here. A
// refresh already queued is dropped by Qt together with its receiver.
SettingsView::~SettingsView() { updater_.unobserve(updaterObserver_); }

// Adding the widget to the holder's layout makes it a child of this window. A second call for the
// same slot appends below the first section and does not replace it.
void SettingsView::placeSection(Slot slot, QWidget* sectionWidget, const QString& title) {
  QWidget* holder = slots_.at(static_cast<std::size_t>(slot));
  if (title.isEmpty()) {
    holder->layout()->addWidget(sectionWidget);
  } else {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(sectionWidget);
    holder->layout()->addWidget(box);
  }
  // The constructor's guardWheel() call ran before this section was in the window, so its holder
  // is passed again.
  guardWheel(holder);
  holder->show();
}

QGroupBox* SettingsView::section(const QString& title) {
  auto* box = new QGroupBox(title);
  column_->addWidget(box);
  return box;
}

void SettingsView::buildKeywords() {
  auto* box = section("Keywords");
  auto* layout = new QVBoxLayout(box);
  dropGeneric_ = new QCheckBox("Leave out generic words buyers rarely search (travel, nature, outdoor...)");
  layout->addWidget(dropGeneric_);
  // toggled also fires when refresh() calls setChecked() with a different value, hence the test of
  // refreshing_. The push buttons need no such test, because refresh() only changes their
  // visibility.
  connect(dropGeneric_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.setDropGeneric(on);
  });
}

void SettingsView::buildLearning() {
  auto* box = section("Learning");
  auto* layout = new QVBoxLayout(box);
  rank_ = new QCheckBox("Order keywords by buyer searches and my habits");
  layout->addWidget(rank_);
  connect(rank_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.setRankKeywords(on);
  });

  // The status labels start empty; refresh() writes their text and decides whether the button
  // beside each is shown.
  memory_ = look::wrapping({});
  look::makeSecondary(memory_);
  forget_ = new QPushButton("Forget");
  layout->addLayout(statusRow(memory_, forget_));
  connect(forget_, &QPushButton::clicked, this, [this] { model_.forgetMemory(); });
  learn_ = new QPushButton("Learn from Photos I Keyworded...");
  layout->addWidget(learn_, 0, Qt::AlignLeft);
  connect(learn_, &QPushButton::clicked, this, [this] { model_.learnFromFolderPanel(); });

  demand_ = look::wrapping({});
  look::makeSecondary(demand_);
  removeDemand_ = new QPushButton("Remove");
  layout->addLayout(statusRow(demand_, removeDemand_));
  connect(removeDemand_, &QPushButton::clicked, this, [this] { model_.forgetDemand(); });
  import_ = new QPushButton("Import Buyer Searches...");
  layout->addWidget(import_, 0, Qt::AlignLeft);
  connect(import_, &QPushButton::clicked, this, [this] { model_.importDemandPanel(); });

  auto* note = look::wrapping("For example Alamy Measures' search terms. Everything stays on this computer.");
  look::setFontScale(note, look::kCaption);
  look::makeSecondary(note);
  layout->addWidget(note);
}

void SettingsView::buildSaving() {
  auto* box = section("Saving");
  auto* form = new QFormLayout(box);
  saveMode_ = new QComboBox;
  for (const auto& [text, value] : kSaveModes) saveMode_->addItem(text, QString(value));
  form->addRow("When saving to files", saveMode_);
  // Connected after the entries are added: the first addItem() moves the index from -1 to 0 and
  // would otherwise store "ask" over the user's choice. An index of -1 means no entry is selected
  // and is never stored.
  connect(saveMode_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_ && index >= 0)
      model_.setSaveModeRaw(saveMode_->itemData(index).toString().toStdString());
  });
}

void SettingsView::buildModel() {
  auto* box = section("Model");
  auto* layout = new QVBoxLayout(box);
  for (const VisionModel& entry : VisionModel::all()) {
    ModelRow row;
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    row.title = new QLabel;
    row.detail = new QLabel;
    look::setFontScale(row.detail, look::kCaption);
    look::makeSecondary(row.detail);
    texts->addWidget(row.title);
    texts->addWidget(row.detail);
    line->addLayout(texts, 1);
    row.remove = new QPushButton("Delete");
    line->addWidget(row.remove, 0, Qt::AlignVCenter);
    layout->addLayout(line);
    // The entry is captured by value, so the handler keeps its own copy of the model description
    // after the loop ends.
    connect(row.remove, &QPushButton::clicked, this, [this, entry] { model_.deleteModel(entry); });
    // Rows are pushed in the order of VisionModel::all(); refreshModels() pairs the two by
    // position.
    modelRows_.push_back(row);
  }
  chooseModel_ = new QPushButton("Choose or Download a Model...");
  layout->addWidget(chooseModel_, 0, Qt::AlignLeft);
  connect(chooseModel_, &QPushButton::clicked, this, [this] { model_.setShowModelSetup(true); });
}

void SettingsView::buildUpdates() {
  updates_ = section("Updates");
  auto* layout = new QVBoxLayout(updates_);
  automatic_ = new QCheckBox("Check for updates automatically");
  beta_ = new QCheckBox("Get beta updates");
  auto* note = look::wrapping(
      "Beta builds arrive before a regular release and may have rough edges. Turn this off to go back to "
      "regular releases from the next one.");
  look::setFontScale(note, look::kCaption);
  look::makeSecondary(note);
  layout->addWidget(automatic_);
  layout->addWidget(beta_);
  layout->addWidget(note);
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) updater_.setAutomaticallyChecksForUpdates(on);
  });
  connect(beta_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) updater_.setGetsBetaUpdates(on);
  });
}

void SettingsView::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

// The flag is raised before the first setter and lowered after the last, so each signal sent by
// these setters finds it set. Code added here that sets a control belongs between the two.
void SettingsView::refresh() {
  refreshing_ = true;
  dropGeneric_->setChecked(model_.dropGeneric());
  rank_->setChecked(model_.rankKeywords());
  const auto& memory = model_.memory();
  memory_->setText(QString::fromStdString(memoryStatus(memory)));
  forget_->setVisible(memory.photos >= 1);
  const auto& demand = model_.demand();
  demand_->setText(QString::fromStdString(demandStatus(demand)));
  removeDemand_->setVisible(!demand.terms.empty());
  // A stored text that names no mode shows no entry.
  saveMode_->setCurrentIndex(saveMode_->findData(QString::fromStdString(model_.saveModeRaw())));
  refreshModels();
  updates_->setVisible(updater_.isConfigured());
  automatic_->setChecked(updater_.automaticallyChecksForUpdates());
  beta_->setChecked(updater_.getsBetaUpdates());
  refreshing_ = false;
}

void SettingsView::refreshModels() {
  const std::string chosen = model_.modelID();
  const auto& store = model_.store();
  for (std::size_t i = 0; i < modelRows_.size(); ++i) {
    const VisionModel& entry = VisionModel::all()[i];
    const bool installed = store.isInstalled(entry);
    modelRows_[i].title->setText(QString::fromStdString(modelRowTitle(entry, chosen)));
    // The size on disk is asked for only when the model is installed; otherwise 0 is passed.
    modelRows_[i].detail->setText(
        QString::fromStdString(modelRowDetail(installed, installed ? store.bytesOnDisk(entry) : 0)));
    modelRows_[i].remove->setVisible(installed);
  }
}

}  // namespace tavimond::desktop
