#pragma once

// The settings window: one scroll area of group boxes. Every control writes its setting at once and is
// read again when the window is shown and whenever the application model or the update service
// announces a change, so a value stored elsewhere (the save question's "saveMode") shows here. The model
// rows ask the model store each time they are read. Sections, in order: Keywords, the drag ring's,
// Learning, Saving, Model, the Lightroom Classic section (never on Linux), the assistant's, and Updates
// (shown only while the update service is configured). The drag ring's and the assistant's sections are
// made by their own areas and placed with placeSection(). Escape and Ctrl+W close it. Main thread only;
// the model and the update service must outlive the window.

#include <QWidget>

#include <array>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/updater_service.hpp"

namespace tavimond::desktop {
class AppModelQt;
}

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavimond::desktop {

class SettingsView final : public QWidget {
 public:
  // Places in the window for sections that other areas make.
  enum class Slot { dragRing, lightroom, assistant };

  SettingsView(AppModelQt& model, app::UpdaterService& updater, QWidget* parent = nullptr);
  ~SettingsView() override;
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  // Puts `section` (a complete section; the window adds the heading `title` when it is not empty) at
  // its place. The window owns it from then on.
  void placeSection(Slot slot, QWidget* section, const QString& title);

  // One row per catalog model.
  struct ModelRow {
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QPushButton* remove = nullptr;  // "Delete", shown while the model is installed
  };

  QCheckBox* dropGenericToggle() const { return dropGeneric_; }
  QCheckBox* rankToggle() const { return rank_; }
  QLabel* memoryLabel() const { return memory_; }
  QPushButton* forgetButton() const { return forget_; }
  QPushButton* learnButton() const { return learn_; }
  QLabel* demandLabel() const { return demand_; }
  QPushButton* removeButton() const { return removeDemand_; }
  QPushButton* importButton() const { return import_; }
  QComboBox* saveModePicker() const { return saveMode_; }
  const ModelRow& modelRow(std::size_t position) const { return modelRows_.at(position); }
  QPushButton* chooseModelButton() const { return chooseModel_; }
  QGroupBox* updatesSection() const { return updates_; }
  QCheckBox* automaticToggle() const { return automatic_; }
  QCheckBox* betaToggle() const { return beta_; }

  // Reads every control's value again.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QGroupBox* section(const QString& title);
  void buildKeywords();
  void buildLearning();
  void buildSaving();
  void buildModel();
  void buildUpdates();
  void refreshModels();

  app::AppModel& model_;
  app::UpdaterService& updater_;
  std::uint64_t updaterObserver_ = 0;
  bool refreshing_ = false;

  QVBoxLayout* column_ = nullptr;
  std::array<QWidget*, 3> slots_{};
  QCheckBox* dropGeneric_ = nullptr;
  QCheckBox* rank_ = nullptr;
  QLabel* memory_ = nullptr;
  QPushButton* forget_ = nullptr;
  QPushButton* learn_ = nullptr;
  QLabel* demand_ = nullptr;
  QPushButton* removeDemand_ = nullptr;
  QPushButton* import_ = nullptr;
  QComboBox* saveMode_ = nullptr;
  std::vector<ModelRow> modelRows_;
  QPushButton* chooseModel_ = nullptr;
  QGroupBox* updates_ = nullptr;
  QCheckBox* automatic_ = nullptr;
  QCheckBox* beta_ = nullptr;
};

}  // namespace tavimond::desktop
