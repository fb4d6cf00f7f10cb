#pragma once

// The portfolio window's Photos, Top keywords, Shot list and Submissions tabs. Each shows rows built
// by the window from the analyses (app/portfolio/tab_rows.hpp) in a table over the row list, with
// uniform row heights and long texts cut on one line, or its empty note. The Top keywords tab's
// controls belong to the window: the tab reports their changes and shows the values it is given.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/portfolio/tab_rows.hpp"

class QAbstractButton;
class QLabel;
class QListWidget;
class QSpinBox;
class QStackedLayout;
class QTableView;

namespace tavimond::desktop {

class EmptyNote;
class RowsModel;

// A table over rows of cells, or a note when there is none.
class RowsPage final : public QWidget {
 public:
  // How a column shows its cells.
  enum class Look { text, number, medium, secondary };
  struct Column {
    QString title;
    Look look = Look::text;
  };
  RowsPage(std::vector<Column> columns, const QString& note, QWidget* parent = nullptr);
  void setRows(std::vector<QStringList> rows);
  QTableView* table() const { return table_; }
  EmptyNote* note() const { return note_; }

 private:
  QStackedLayout* pages_ = nullptr;
  EmptyNote* note_ = nullptr;
  QTableView* table_ = nullptr;
  RowsModel* model_ = nullptr;
};

class PhotosTab final : public QWidget {
 public:
  explicit PhotosTab(QWidget* parent = nullptr);
  void setRows(const std::vector<app::PhotoRow>& rows);
  RowsPage* page() const { return page_; }

 private:
  RowsPage* page_ = nullptr;
};

class KeywordsTab final : public QWidget {
 public:
  struct Controls {
    std::int64_t minPhotos = 3;
    bool subjectsOnly = false;
  };
  KeywordsTab(std::function<void(Controls)> changed, QWidget* parent = nullptr);
  void setRows(const std::vector<app::KeywordRow>& rows, Controls controls);
  RowsPage* page() const { return page_; }
  QSpinBox* stepper() const { return stepper_; }
  QLabel* stepperLabel() const { return stepperLabel_; }
  QAbstractButton* subjectsButton() const { return subjects_; }

 private:
  Controls controls_;
  QAbstractButton* all_ = nullptr;
  QAbstractButton* subjects_ = nullptr;
  QSpinBox* stepper_ = nullptr;
  QLabel* stepperLabel_ = nullptr;
  RowsPage* page_ = nullptr;
};

class ShotListTab final : public QWidget {
 public:
  explicit ShotListTab(QWidget* parent = nullptr);
  void setRows(const std::vector<app::ShotRow>& rows);
  RowsPage* page() const { return page_; }

 private:
  RowsPage* page_ = nullptr;
};

class SubmissionsTab final : public QWidget {
 public:
  explicit SubmissionsTab(QWidget* parent = nullptr);
  void setRows(const app::SubmissionRows& rows);
  QTableView* table() const { return rates_->table(); }
  QListWidget* ideas() const { return ideas_; }

 private:
  QStackedLayout* pages_ = nullptr;
  EmptyNote* note_ = nullptr;
  QWidget* content_ = nullptr;
  RowsPage* rates_ = nullptr;
  QListWidget* ideas_ = nullptr;
  QLabel* noIdeas_ = nullptr;
};

}  // namespace tavimond::desktop
