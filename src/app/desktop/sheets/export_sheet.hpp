#pragma once

// The export sheet: the four CSV agencies as toggles (the setting "exportAgencies"), each with its
// upload hint, the default categories of Shutterstock and Dreamstime, and the rows each agency may
// refuse; "Save CSV Files..." asks for a folder through the prompter, writes one file per chosen agency
// and shows the written files in the file manager. Rows and warnings are computed when the items, the
// agencies or the defaults change, not at each paint. Each save attempt replaces the line of the one
// before it: a new list of saved files or a new error, never both. Main thread only; the model and the
// prompter must outlive the sheet. The sheet is 600 wide and as high as its content, or as the screen
// allows: then the agencies scroll above the buttons.

#include <QDialog>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/prompter.hpp"

namespace tavimond::desktop {
class AppModelQt;
}

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace tavimond::desktop {

class ExportSheet final : public QDialog {
 public:
  // Shows files in the file manager, selected.
  using Reveal = std::function<void(const std::vector<std::filesystem::path>&)>;

  ExportSheet(AppModelQt& model, app::Prompter& prompter, Reveal reveal, QWidget* parent = nullptr);
  ~ExportSheet() override = default;
  ExportSheet(const ExportSheet&) = delete;
  ExportSheet& operator=(const ExportSheet&) = delete;

  // One agency's widgets, in the order of AgencyCSV::all().
  struct AgencyBlock {
    QCheckBox* toggle = nullptr;
    QWidget* details = nullptr;       // shown while the agency is chosen
    QComboBox* category = nullptr;    // Shutterstock and Dreamstime only
    QToolButton* warnings = nullptr;  // the disclosure; hidden without warnings
    QLabel* warningList = nullptr;
  };
  const AgencyBlock& block(AgencyCSV kind) const { return blocks_.at(kind.kind()); }
  QLabel* titleLabel() const { return title_; }
  QLabel* savedLabel() const { return saved_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* closeButton() const { return close_; }
  QScrollArea* scrollArea() const { return scroll_; }

  void save();

 private:
  static constexpr int kWidth = 600;
  static constexpr int kCategoryWidth = 420;

  void build();
  // The height for what shows now, within the screen.
  void fit();
  QWidget* buildAgency(AgencyCSV kind);
  // The items and the warnings again, then what shows.
  void recompute();
  void refresh();
  // The stored default categories, which the rows depend on.
  std::pair<std::string, std::string> defaults() const;

  app::AppModel& model_;
  app::Prompter& prompter_;
  Reveal reveal_;
  std::size_t itemCount_ = 0;
  std::array<std::vector<ExportWarning>, 4> warnings_;
  std::pair<std::string, std::string> defaults_;  // as of the last computation
  bool refreshing_ = false;

  std::array<AgencyBlock, 4> blocks_;
  QScrollArea* scroll_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* saved_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace tavimond::desktop
