#pragma once

// The portfolio window: a row of controls (import a report, add the batch's photos, the currency,
// the busy sign and the status line), the pending report's panel or the last import's result, the
// "Section" picker and the shown tab. It is made once and kept when closed; each time it is shown it
// opens the database (again after a failure) and reloads the analyses. Failures show one "Portfolio"
// alert at a time. Escape is the report panel's Cancel while the panel shows, else it closes the
// window; Ctrl+W closes it.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/portfolio/portfolio_controller.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tavimond::desktop {

class AppModelQt;
class ImportPanel;
class SummaryTab;
class PhotosTab;
class KeywordsTab;
class ShotListTab;
class SubmissionsTab;

class PortfolioWindow final : public QWidget {
 public:
  // The tabs, in the order of the "Section" picker.
  enum class Tab { summary, photos, keywords, shots, submissions };

  PortfolioWindow(AppModelQt& model, app::EventLoop& loop, app::WorkPool& pool, QWidget* parent = nullptr);
  ~PortfolioWindow() override;

  app::PortfolioController& controller() { return controller_; }
  void setTab(Tab tab);
  Tab tab() const { return tab_; }
  std::optional<std::string> activeCurrency() const;

  QPushButton* importButton() const { return importCSV_; }
  QPushButton* addButton() const { return addBatch_; }
  QComboBox* currencyPicker() const { return currency_; }
  QLabel* message() const { return message_; }
  ImportPanel* importPanel() const { return panel_; }
  SummaryTab* summaryTab() const { return summary_; }
  PhotosTab* photosTab() const { return photos_; }
  KeywordsTab* keywordsTab() const { return keywords_; }
  ShotListTab* shotListTab() const { return shots_; }
  SubmissionsTab* submissionsTab() const { return submissions_; }
  QMessageBox* alert() const { return alert_; }
  // The page shown in place of the tab while the analyses or the tab's rows are computed.
  QWidget* workingPage() const { return working_; }
  bool working() const;
  static constexpr const char* kWorkingText = "Computing the figures";

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildToolbar(QVBoxLayout* column);
  void chooseReport();
  void refresh();
  void refreshToolbar();
  void refreshPanel();
  void refreshTab();
  void refreshAlert();
  void showTabOrWorking();

  AppModelQt& model_;
  app::EventLoop& loop_;
  app::WorkPool& pool_;
  app::PortfolioController controller_;
  Tab tab_ = Tab::summary;
  std::optional<std::string> currencyPicked_;

  QPushButton* importCSV_ = nullptr;
  QPushButton* addBatch_ = nullptr;
  QLabel* currencyLabel_ = nullptr;
  QComboBox* currency_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* message_ = nullptr;
  QVBoxLayout* panelHost_ = nullptr;
  QWidget* panelBox_ = nullptr;
  ImportPanel* panel_ = nullptr;
  std::uint64_t panelFor_ = 0;              // the pending report's id the panel shows
  std::optional<ImportSummary> resultFor_;  // the summary the result shows
  QButtonGroup* sections_ = nullptr;
  QStackedWidget* tabs_ = nullptr;
  QWidget* working_ = nullptr;
  bool tabPending_ = false;  // the shown tab's newest rows are being built
  SummaryTab* summary_ = nullptr;
  PhotosTab* photos_ = nullptr;
  KeywordsTab* keywords_ = nullptr;
  ShotListTab* shots_ = nullptr;
  SubmissionsTab* submissions_ = nullptr;
  // The Top keywords tab's controls: kept while the window lives, not saved.
  std::int64_t minPhotos_ = 3;
  bool subjectsOnly_ = false;
  QMessageBox* alert_ = nullptr;
  // What the shown tab was last asked to show; its rows are built on the pool, and only the newest
  // request's rows are shown.
  struct TabRequest {
    std::weak_ptr<const Insights> insights;
    std::optional<std::string> currency;
    Tab tab = Tab::summary;
    std::int64_t minPhotos = 0;
    bool subjectsOnly = false;
  };
  std::optional<TabRequest> tabShown_;
  std::uint64_t tabGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavimond::desktop
