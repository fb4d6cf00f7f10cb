#pragma once

// The model setup sheet: the catalog's models as a radio group with the recommendation for this
// computer, the download's progress and error, and the buttons of the download's state. The choice is
// taken when the sheet is made (made anew each time it is shown); the sheet closes itself when a later
// change of the download leaves it idle with the chosen model installed. Main thread only; the model
// must outlive the sheet.

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"

namespace tavimond::desktop {
class AppModelQt;
}

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tavimond::desktop {

class ModelSetupView final : public QDialog {
 public:
  // `catalog`: the entries offered, in order (the program's catalog; tests offer made-up ones).
  explicit ModelSetupView(AppModelQt& model, QWidget* parent = nullptr,
                          std::vector<VisionModel> catalog = VisionModel::all());
  ~ModelSetupView() override = default;
  ModelSetupView(const ModelSetupView&) = delete;
  ModelSetupView& operator=(const ModelSetupView&) = delete;

  const std::string& choice() const { return choice_; }
  void choose(const std::string& id);

  QRadioButton* option(std::size_t position) const { return options_.at(position); }
  QLabel* optionDetail(std::size_t position) const { return details_.at(position); }
  QLabel* memoryLabel() const { return memory_; }
  QWidget* progressBlock() const { return progressBlock_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressLabel() const { return progressLabel_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* defaultButton() const { return default_; }

 private:
  void build();
  void refresh();
  void downloadChanged();
  std::optional<VisionModel> chosenEntry() const;
  void defaultAction();

  app::AppModel& model_;
  const std::vector<VisionModel> catalog_;
  std::string choice_;

  QButtonGroup* group_ = nullptr;
  std::vector<QRadioButton*> options_;
  std::vector<QLabel*> details_;
  QLabel* memory_ = nullptr;
  QWidget* progressBlock_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* default_ = nullptr;
};

}  // namespace tavimond::desktop
