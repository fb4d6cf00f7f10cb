#pragma once

// The upload window: every agency of the upload table as a row (tick, login fields, save, forget and
// test), the persistent job list with its controls, and the bottom bar. It decides only what to show:
// every value comes from the window model, and every button but "Done" calls one model operation.
//
// The view follows the model's field notices: a notice refreshes only the widgets that read that field;
// a job row is updated only when its job changed (job_list.hpp); a text field is set only when the model's
// text differs from what it shows. The model may outlive the view (its posted tasks keep it); the view stops
// listening when it goes, so a late answer touches no widget.
//
// Return: the upload button is the default action, the banner's "Resume" while the banner shows; no
// other button takes Return.
//
// The upload button shows what it did where the list is: the job list comes into view (its header and
// summary), and then the first job the click made, once the queue has it.

#include <QDialog>
#include <QFrame>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/desktop/upload/job_list.hpp"
#include "app/upload/upload_model.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavimond::desktop {

class JobsSection;

// One agency: its header and, while ticked, its login fields.
class AgencyRow final : public QFrame {
 public:
  AgencyRow(app::UploadModel& model, const UploadAgency& agency, QWidget* parent = nullptr);

  void refresh(app::UploadModel::Field field);
  UploadAgencyID agencyId() const { return agency_.id; }

  static QString badge(UploadProtocol protocol);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildAccountFields(QVBoxLayout* column);
  app::UploadAccountDraft draft() const;
  void setDraft(const app::UploadAccountDraft& draft);

  app::UploadModel& model_;
  UploadAgency agency_;
  QCheckBox* tick_ = nullptr;
  QWidget* fields_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* certificate_ = nullptr;
  QCheckBox* csv_ = nullptr;
  QPushButton* forget_ = nullptr;
  QPushButton* test_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* note_ = nullptr;
};

// The job list: a divider, the header with the queue controls, the summary and one row per job.
class JobsSection final : public QWidget {
 public:
  explicit JobsSection(app::UploadModel& model, QWidget* parent = nullptr);
  void refresh(app::UploadModel::Field field);
  QPushButton* pauseButton() const { return pause_; }
  const JobListModel& rows() const { return *rows_; }
  JobList* list() const { return list_; }

 private:
  app::UploadModel& model_;
  QPushButton* pause_ = nullptr;
  QLabel* summary_ = nullptr;
  JobListModel* rows_ = nullptr;
  JobList* list_ = nullptr;
};

class UploadView final : public QDialog {
 public:
  // Without `onClose`, "Done" closes the dialog.
  UploadView(std::shared_ptr<app::UploadModel> model, std::function<void()> onClose = nullptr,
             QWidget* parent = nullptr);
  ~UploadView() override;

  app::UploadModel& model() const { return *model_; }
  QPushButton* uploadButton() const { return upload_; }
  QPushButton* resumeButton() const { return resume_; }
  QWidget* banner() const { return banner_; }
  JobsSection* jobs() const { return jobs_; }
  AgencyRow* agencyRow(UploadAgencyID agency) const;

  static QString explanation(std::size_t files);
  static QString bannerText(const std::vector<UploadJob>& jobs);

 private:
  void refresh(app::UploadModel::Field field);
  void syncBanner();
  void uploadClicked();
  // Once the jobs of the last upload are in the list: scrolls it so that the job section shows from its
  // top, as much of it as the view holds, and the first of those jobs with it (the section's top gives
  // way when both do not fit).
  void revealQueued();
  void reveal(std::optional<int> row);

  std::shared_ptr<app::UploadModel> model_;
  std::function<void()> onClose_;
  std::uint64_t listener_ = 0;
  QWidget* banner_ = nullptr;
  QLabel* bannerText_ = nullptr;
  QPushButton* resume_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<AgencyRow*> rows_;
  // The jobs the last upload made, until they are shown.
  std::optional<std::vector<Uuid>> toReveal_;
  JobsSection* jobs_ = nullptr;
  QPushButton* upload_ = nullptr;
};

}  // namespace tavimond::desktop
