#pragma once

// The two views between the portfolio window's controls and its tabs: the panel of a report waiting
// for confirmation (its detection or column choices, the default currency, the mapping's error, a
// preview, Cancel and Import) and the result of the last import. The panel keeps no state: each change
// goes to the controller as a new pending value, and update() shows the controller's current one.

#include <QWidget>
#include <optional>
#include <vector>

#include "app/portfolio/portfolio_controller.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavimond::desktop {

class ImportPanel final : public QWidget {
 public:
  ImportPanel(app::PortfolioController& controller, QWidget* parent = nullptr);
  // Shows the controller's pending report (its id stays that of the panel's first one).
  void update();
  QPushButton* importButton() const { return import_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* importNote() const { return importNote_; }

 private:
  void build(const app::PortfolioController::Pending& pending);
  void buildMappingForm(QVBoxLayout* column, const app::PortfolioController::Pending& pending);
  // Imports, after asking whether to replace the earlier import of the same file when the controller
  // has that question.
  void confirm();
  // The mapping form's header row, and its column pickers' choices from that row.
  void fillPickers(const app::PortfolioController::Pending& pending);
  // The preview's choices: which way slashed dates read, and what an undated file's amounts are.
  void addDateOrder(QVBoxLayout* lines, bool dayFirst);
  void addUndatedChoice(QVBoxLayout* lines, std::optional<UndatedAmounts> chosen);
  // Cancel and the line under the file name, by the state of the report's import.
  void showImportState();
  // Copies the pending report, lets `edit` change the copy and hands it to the controller.
  void edit(const std::function<void(app::PortfolioController::Pending&)>& change);

  app::PortfolioController& controller_;
  QPushButton* cancel_ = nullptr;
  QPushButton* import_ = nullptr;
  QLabel* importNote_ = nullptr;  // what became of the import
  QComboBox* currency_ = nullptr;
  QLineEdit* agency_ = nullptr;
  QComboBox* headerRow_ = nullptr;
  std::optional<std::int64_t> pickersRow_;  // the header row the pickers' choices come from
  std::vector<std::pair<QComboBox*, ColumnMap::Column ColumnMap::*>> columns_;
  QLabel* mappingError_ = nullptr;
  QWidget* preview_ = nullptr;
  QVBoxLayout* previewHost_ = nullptr;
  const ParsedFile* shown_ = nullptr;
};

class ImportResult final : public QWidget {
 public:
  ImportResult(const ImportSummary& summary, std::function<void()> dismiss, QWidget* parent = nullptr);
};

// A list that shows and hides below a disclosure button, closed at first: lines in a small
// monospaced font in a scrolling list of at most `maxHeight` pixels.
QWidget* disclosure(const QString& title, const std::vector<std::string>& lines, int maxHeight);

}  // namespace tavimond::desktop
