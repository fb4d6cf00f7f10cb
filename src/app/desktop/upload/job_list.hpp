#pragma once

// The upload window's job rows, drawn rather than built from widgets, so that a list of thousands of
// jobs costs only the rows that change and the rows on screen.
//
// `JobListModel` mirrors the window model's job list: one row per job id, in the model's order. A new
// list updates only the rows whose job changed (dataChanged), removes the rows of jobs that left and
// inserts new ones; only an order it cannot follow resets the model. The pause state changes only the
// queued rows' texts.
//
// `JobRow` is what one row shows: the name line (file name, arrow, agency), the state line with its
// colour, the progress bar's value and the row's button. `JobList` paints the rows one under the other
// at its full height (it sits in the window's scroll area, which does the scrolling) and paints only
// the rows in the region asked for. A row's height follows its texts at the list's width: the name
// takes one line, shortened in the middle (the full text as the tooltip); the state line wraps, and a
// word too long for the row breaks anywhere. The row's button ("Cancel" or "Retry") answers the mouse,
// and Space while its row is the current one (Up and Down move between rows).

#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/upload/upload_model.hpp"

namespace tavimond::desktop {

struct JobRow {
  enum class Tone { secondary, green, red };
  enum class Action { none, cancel, retry };

  QString name;   // "<file>  →  <agency>"
  QString state;  // the state line
  Tone tone = Tone::secondary;
  int progress = -1;  // per mille while sending; -1 without a bar
  Action action = Action::none;

  static JobRow of(const UploadJob& job, bool paused);
  static QString stateText(const UploadJob& job, bool paused);
  static QString buttonText(Action action);
  friend bool operator==(const JobRow&, const JobRow&) = default;
};

class JobListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { stateRole = Qt::UserRole, buttonRole, progressRole };

  explicit JobListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  // Display and tooltip: the name line; foreground: the state line's colour.
  QVariant data(const QModelIndex& index, int role) const override;

  void sync(const std::vector<UploadJob>& jobs, bool paused);
  const UploadJob& job(int row) const { return jobs_[static_cast<std::size_t>(row)]; }
  const JobRow& shown(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  int rowOf(const Uuid& id) const;

  static QColor colour(JobRow::Tone tone, const QPalette& palette);

 private:
  void removeLeft(const std::vector<UploadJob>& jobs);
  void reindex();

  std::vector<UploadJob> jobs_;
  std::vector<JobRow> rows_;
  std::unordered_map<Uuid, int> index_;
  bool paused_ = false;
};

class JobList final : public QWidget {
 public:
  // Where the parts of one row lie, relative to the row's top left corner.
  struct Geometry {
    QString name;  // the name line as it fits
    QRect nameRect, barRect, stateRect, buttonRect;
    int height = 0;
  };

  JobList(JobListModel& rows, app::UploadModel& model, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The row's rectangle in the list, and its parts at the list's present width.
  QRect rowRect(int row) const;
  Geometry geometry(int row) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The row's height at `width`, and its parts when `parts` is given.
  int measure(int row, int width, Geometry* parts) const;
  // Rows [first, last] at the present width; `texts`: their texts changed too.
  void remeasure(int first, int last, bool texts = true);
  void restack();  // the tops after heights changed
  void metricsChanged();
  int rowAt(int y) const;
  int buttonAt(const QPoint& point) const;
  void press(int row);
  void setCurrent(int row);
  void updateRow(int row);

  JobListModel& rows_;
  app::UploadModel& model_;
  int width_ = 0;
  std::vector<int> heights_;
  std::vector<int> advances_;  // the state lines' widths on one line
  std::vector<int> tops_;
  mutable int otherWidth_ = -1;  // the last width other than the present one asked for
  mutable int otherHeight_ = 0;
  int total_ = 0;
  QFont caption_, small_;
  QSize cancelSize_, retrySize_;
  int current_ = -1;
  std::optional<Uuid> pressed_;  // the job whose button the mouse went down on
  std::optional<Uuid> hovered_;  // the job whose button is under the mouse
};

}  // namespace tavimond::desktop
