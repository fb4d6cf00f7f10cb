/*
 * Turns upload jobs into display rows, keeps those rows in step with a changing job list, and
 * paints them in a single widget. `sync` compares the new list with the kept one and emits model
 * signals; `JobList` listens to them to keep `heights_`, `advances_` and `tops_` parallel to the
 * rows. `measure` decides where a row's parts lie, and `restack` turns the heights into tops,
 * which painting and hit-testing search by binary search. The mouse state is held by job id and so
 * survives moved rows, while the current row is a number that must be shifted on insert and
 * removal.
 */
#include "app/desktop/upload/job_list.hpp"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/desktop/widgets/desktop_style.hpp"
#include "core/models/byte_count.hpp"

namespace tavimond::desktop {

using Case = UploadJob::State::Case;

namespace {

constexpr int kRowGap = 6;     // between two rows
constexpr int kLineGap = 2;    // between the lines of a row
constexpr int kButtonGap = 8;  // between the lines and the button
constexpr int kBarHeight = 8;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Lays `layout` out in lines of `width`, a word too long for a line broken anywhere; returns the height.
int layOut(QTextLayout& layout, int width) {
  QTextOption option;
  // Breaks at word boundaries first and inside a word only where it would not fit on a line alone.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the height is read, since this call is what fills the line
    // with text.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  // Rounded up, so that a fractional line height does not cut the last line in an integer
  // rectangle.
  return static_cast<int>(std::ceil(height));
}

}  // namespace

// --- JobRow ---

QString JobRow::stateText(const UploadJob& job, bool paused) {
  // `paused` matters to queued jobs alone: a job already sending keeps its byte count. `sync`
  // relies on this when it picks the rows to rebuild after a pause.
  switch (job.state.kind) {
    case Case::uploading:
      return "Sending, " + q(byteCountText(job.state.bytes)) + " of " + q(byteCountText(job.size));
    case Case::queued: return paused ? "Paused" : "Waiting";
    case Case::verified: return "Sent and checked on the server";
    case Case::failed:
    case Case::skipped: return q(job.state.text);
    case Case::cancelled: return "Cancelled";
  }
  return {};
}

QString JobRow::buttonText(Action action) {
  switch (action) {
    case Action::none: return {};
    case Action::cancel: return "Cancel";
    case Action::retry: return "Retry";
  }
  return {};
}

JobRow JobRow::of(const UploadJob& job, bool paused) {
  JobRow row;
  row.name = q(job.fileName()) + QString("  \u2192  ") + q(UploadAgency::named(job.agency).name);
  row.state = stateText(job, paused);
  const Case kind = job.state.kind;
  row.tone = kind == Case::verified ? Tone::green : kind == Case::failed ? Tone::red : Tone::secondary;
  if (kind == Case::uploading) {
    // A job of size 0 gives 0.0 instead of a division by zero, and more bytes than the size stop
    // at a full bar. For example, 500 of 2000 bytes is 0.25, so `progress` becomes 250.
    const double fraction =
        job.size < 1 ? 0.0
                     : std::min(1.0, static_cast<double>(job.state.bytes) / static_cast<double>(job.size));
    row.progress = static_cast<int>(fraction * 1000.0);
  }
  // Verified and skipped jobs match neither branch and keep `Action::none`, so their rows have no
  // button.
  if (kind == Case::failed || kind == Case::cancelled) {
    row.action = Action::retry;
  } else if (kind == Case::uploading || kind == Case::queued) {
    row.action = Action::cancel;
  }
  return row;
}

// --- JobListModel ---

JobListModel::JobListModel(QObject* parent) : QAbstractListModel(parent) {}

int JobListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a question about a row's children; a flat list has none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QColor JobListModel::colour(JobRow::Tone tone, const QPalette& palette) {
  switch (tone) {
    case JobRow::Tone::green: return QColor(0x1f, 0x8a, 0x3a);
    case JobRow::Tone::red: return QColor(Qt::red);
    case JobRow::Tone::secondary: break;
  }
  return palette.color(QPalette::PlaceholderText);
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  // The range is checked here because `shown` indexes the vector without a check.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const JobRow& row = shown(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return row.name;
    case Qt::ForegroundRole: return colour(row.tone, QPalette());
    case stateRole: return row.state;
    case buttonRole: return JobRow::buttonText(row.action);
    case progressRole: return row.progress;
    default: return {};
  }
}

int JobListModel::rowOf(const Uuid& id) const {
  const auto found = index_.find(id);
  return found == index_.end() ? -1 : found->second;
}

void JobListModel::reindex() {
  index_.clear();
  index_.reserve(jobs_.size());
  // `emplace` keeps the first entry, so if an id occurs twice `rowOf` gives the upper row.
  for (std::size_t row = 0; row < jobs_.size(); ++row) index_.emplace(jobs_[row].id, static_cast<int>(row));
}

// Removes the rows whose ids are missing from `jobs` and leaves the rest in their old order. Going
// from the end keeps the row numbers still to be visited valid after each erase. With rows A B C D
// E and only A and D present, it removes 4..4, passes D, then removes 1..2.
void JobListModel::removeLeft(const std::vector<UploadJob>& jobs) {
  std::unordered_set<Uuid> present;
  present.reserve(jobs.size());
  for (const UploadJob& job : jobs) present.insert(job.id);
  bool removed = false;
  // From the end, one run of neighbouring rows at a time.
  for (int last = static_cast<int>(jobs_.size()) - 1; last >= 0;) {
    if (present.contains(jobs_[static_cast<std::size_t>(last)].id)) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && !present.contains(jobs_[static_cast<std::size_t>(first - 1)].id)) --first;
    // Qt requires the change to lie between the begin and end calls. Both vectors shrink inside
    // this pair, so `rowCount`, `job` and `shown` agree when `rowsRemoved` is emitted.
    beginRemoveRows({}, first, last);
    jobs_.erase(jobs_.begin() + first, jobs_.begin() + last + 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
    removed = true;
    last = first - 1;
  }
  // Until this point `index_` still holds the row numbers from before the removals, so a
  // `rowsRemoved` handler cannot rely on `rowOf`.
  if (removed) reindex();
}

// Works in a fixed order: drop the jobs that left, reset if the order still differs, update the
// kept rows, then append the new ones. From A B C to A C D, B is removed, A and C are compared and
// D is appended. From A B to B A nothing has left, so the model resets.
void JobListModel::sync(const std::vector<UploadJob>& jobs, bool paused) {
  const bool pauseChanged = paused != paused_;
  paused_ = paused;
  // True when the kept ids are the beginning of the new list. It is asked twice, because a removal
  // alone may be enough to make it true.
  const auto keptInOrder = [&] {
    if (jobs_.size() > jobs.size()) return false;
    for (std::size_t row = 0; row < jobs_.size(); ++row) {
      if (jobs_[row].id != jobs[row].id) return false;
    }
    return true;
  };
  if (!keptInOrder()) removeLeft(jobs);
  if (!keptInOrder()) {
    // An order the rows cannot follow by inserting at the end.
    beginResetModel();
    jobs_ = jobs;
    rows_.clear();
    rows_.reserve(jobs_.size());
    for (const UploadJob& job : jobs_) rows_.push_back(JobRow::of(job, paused_));
    reindex();
    endResetModel();
    return;
  }
  // Rows kept: only those whose texts changed tell the view, in runs of neighbouring rows.
  int runStart = -1;
  // `end` is the row after the run. Without an open run nothing is emitted, so it can be called
  // for each unchanged row and once more at the end.
  const auto endRun = [&](int end) {
    if (runStart >= 0) Q_EMIT dataChanged(index(runStart), index(end - 1));
    runStart = -1;
  };
  const int kept = static_cast<int>(jobs_.size());
  for (int row = 0; row < kept; ++row) {
    UploadJob& mine = jobs_[static_cast<std::size_t>(row)];
    const UploadJob& theirs = jobs[static_cast<std::size_t>(row)];
    const bool jobChanged = !(mine == theirs);
    // The job is copied even if its row looks the same, so that `job(row)` returns the current
    // data.
    if (jobChanged) mine = theirs;
    bool shownChanged = false;
    if (jobChanged || (pauseChanged && mine.state.kind == Case::queued)) {
      JobRow fresh = JobRow::of(mine, paused_);
      JobRow& old = rows_[static_cast<std::size_t>(row)];
      // A job can change without a visible effect, such as a few more bytes that alter neither the
      // rounded text nor the per mille value. Such a row causes no repaint.
      shownChanged = !(fresh == old);
      if (shownChanged) old = std::move(fresh);
    }
    if (shownChanged && runStart < 0) runStart = row;
    if (!shownChanged) endRun(row);
  }
  // Closes a run that reaches the last kept row, which no unchanged row has ended.
  endRun(kept);
  if (jobs.size() > jobs_.size()) {
    // Appending leaves the kept rows' numbers alone, so `index_` only gains entries and needs no
    // `reindex`. The last row passed to Qt is inclusive, hence the minus one.
    beginInsertRows({}, kept, static_cast<int>(jobs.size()) - 1);
    for (std::size_t row = jobs_.size(); row < jobs.size(); ++row) {
      jobs_.push_back(jobs[row]);
      rows_.push_back(JobRow::of(jobs[row], paused_));
      index_.emplace(jobs[row].id, static_cast<int>(row));
    }
    endInsertRows();
  }
}

// --- JobList ---

JobList::JobList(JobListModel& rows, app::UploadModel& model, QWidget* parent)
    : QWidget(parent), rows_(rows), model_(model) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events arrive only while a mouse button is down and the hover look
  // would not follow the pointer.
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask `heightForWidth`, which they ignore unless the size policy carries this
  // flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(&rows_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last) { remeasure(first.row(), last.row()); });
  connect(&rows_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    // The new entries are placeholders that keep the vectors parallel to the rows until
    // `remeasure` below fills them.
    heights_.insert(heights_.begin() + first, static_cast<std::size_t>(last - first + 1), 0);
    advances_.insert(advances_.begin() + first, static_cast<std::size_t>(last - first + 1), 0);
    // The current row stays on the same job: if it is 4 and rows 1..2 are inserted, it becomes 6.
    if (current_ >= first) current_ += last - first + 1;
    remeasure(first, last);
  });
  connect(&rows_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
    heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
    advances_.erase(advances_.begin() + first, advances_.begin() + last + 1);
    // With rows 1..2 removed, a current row of 5 becomes 3, while a current row of 1 or 2 is gone
    // and leaves none.
    if (current_ > last) {
      current_ -= last - first + 1;
    } else if (current_ >= first) {
      current_ = -1;
    }
    restack();
  });
  connect(&rows_, &QAbstractItemModel::modelReset, this, [this] {
    heights_.assign(static_cast<std::size_t>(rows_.rowCount()), 0);
    advances_.assign(heights_.size(), 0);
    current_ = -1;
    remeasure(0, rows_.rowCount() - 1);
  });
  // Must come before `metricsChanged`, which measures the rows already in the model at `width_`.
  width_ = width();
  metricsChanged();
}

// Recomputes what depends on font and style: the two smaller fonts, the button sizes and then the
// rows. It also gives the row vectors their first size when called from the constructor.
void JobList::metricsChanged() {
  caption_ = font();
  small_ = font();
  // A font set in pixels reports a point size of -1, which cannot be scaled, so it is left as it
  // is.
  if (caption_.pointSizeF() > 0) caption_.setPointSizeF(caption_.pointSizeF() * kCaptionPoints);
  if (small_.pointSizeF() > 0) small_.setPointSizeF(small_.pointSizeF() * kCalloutPoints);
  // The style adds its own frame and margins to the text size, so the size has to be asked again
  // after a style change.
  const auto buttonSize = [this](const QString& text) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.fontMetrics = QFontMetrics(small_);
    option.text = text;
    const QSize content = option.fontMetrics.size(Qt::TextShowMnemonic, text);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
  };
  cancelSize_ = buttonSize(JobRow::buttonText(JobRow::Action::cancel));
  retrySize_ = buttonSize(JobRow::buttonText(JobRow::Action::retry));
  heights_.assign(static_cast<std::size_t>(rows_.rowCount()), 0);
  advances_.assign(heights_.size(), 0);
  remeasure(0, rows_.rowCount() - 1);
}

// The one source of row geometry. With `parts` null it only adds up the height and skips the
// eliding. With a 16 pixel name line and a 13 pixel caption, a row without a bar takes 16 + 2 + 13
// = 31, and one with a bar 16 + 2 + 8 + 2 + 13 = 41.
int JobList::measure(int row, int width, Geometry* parts) const {
  const JobRow& shown = rows_.shown(row);
  const QSize button = shown.action == JobRow::Action::none     ? QSize(0, 0)
                       : shown.action == JobRow::Action::cancel ? cancelSize_
                                                                : retrySize_;
  // A width of 400 with an 80 pixel button leaves 400 - 80 - 8 = 312 for the text. At least 1 is
  // kept, so that the layout gets a positive width in a very narrow list.
  const int textWidth = std::max(1, width - (button.width() > 0 ? button.width() + kButtonGap : 0));
  const QFontMetrics body(font());
  const QFontMetrics caption(caption_);
  int y = body.height();
  if (parts) {
    parts->nameRect = QRect(0, 0, textWidth, body.height());
    parts->name = body.elidedText(shown.name, Qt::ElideMiddle, textWidth);
  }
  if (shown.progress >= 0) {
    y += kLineGap;
    if (parts) parts->barRect = QRect(0, y, textWidth, kBarHeight);
    y += kBarHeight;
  }
  y += kLineGap;
  int stateHeight = caption.height();
  // The cached one-line width tells whether the text wraps, so the costly text layout runs only
  // for the lines that need it.
  if (advances_[static_cast<std::size_t>(row)] > textWidth) {
    QTextLayout layout(shown.state, caption_);
    stateHeight = std::max(stateHeight, layOut(layout, textWidth));
  }
  if (parts) parts->stateRect = QRect(0, y, textWidth, stateHeight);
  y += stateHeight;
  if (parts && button.width() > 0) parts->buttonRect = QRect(QPoint(width - button.width(), 0), button);
  // The button stands beside the lines, so a tall button can decide the row's height.
  const int height = std::max(y, button.height());
  if (parts) parts->height = height;
  return height;
}

void JobList::remeasure(int first, int last, bool texts) {
  bool moved = false;
  // The height cached for another width was summed from these rows and no longer holds.
  otherWidth_ = -1;
  const QFontMetrics caption(caption_);
  for (int row = std::max(first, 0); row <= last; ++row) {
    // The one-line width depends on the text and font but not on the list's width, so a resize
    // skips this.
    if (texts) advances_[static_cast<std::size_t>(row)] = caption.horizontalAdvance(rows_.shown(row).state);
    const int height = measure(row, width_, nullptr);
    int& kept = heights_[static_cast<std::size_t>(row)];
    moved = moved || kept != height;
    kept = height;
  }
  // The size test also catches a reset to an empty list, where the loop measures nothing and
  // `moved` stays false.
  if (moved || static_cast<int>(tops_.size()) != rows_.rowCount()) {
    restack();
    return;
  }
  // Same heights: only these rows repaint.
  if (first <= last) update(rowRect(first).united(rowRect(last)));
}

// Heights of 31 and 41 give tops of 0 and 37 and a total of 78, as the gap after the last row is
// taken off again.
void JobList::restack() {
  otherWidth_ = -1;
  tops_.resize(heights_.size());
  int top = 0;
  for (std::size_t row = 0; row < heights_.size(); ++row) {
    tops_[row] = top;
    top += heights_[row] + kRowGap;
  }
  const int total = heights_.empty() ? 0 : top - kRowGap;
  // The layout is told only when the total changes, since each `updateGeometry` makes it lay out
  // the column again.
  if (total != total_) {
    total_ = total;
    updateGeometry();
  }
  update();
}

// The present width is answered from `total_`. Another width costs a pass over all rows, so the
// last one is remembered, as a layout may ask for it repeatedly.
int JobList::heightForWidth(int width) const {
  if (width == width_) return total_;
  if (width != otherWidth_) {
    int total = 0;
    for (int row = 0; row < rows_.rowCount(); ++row) total += measure(row, width, nullptr) + kRowGap;
    otherWidth_ = width;
    otherHeight_ = std::max(0, total - kRowGap);
  }
  return otherHeight_;
}

QSize JobList::sizeHint() const { return {std::max(width_, 100), total_}; }
QSize JobList::minimumSizeHint() const { return {100, 0}; }

QRect JobList::rowRect(int row) const {
  // An empty rectangle for an unknown row lets callers pass a row that no longer exists.
  if (row < 0 || row >= static_cast<int>(tops_.size())) return {};
  return {0, tops_[static_cast<std::size_t>(row)], width_, heights_[static_cast<std::size_t>(row)]};
}

JobList::Geometry JobList::geometry(int row) const {
  Geometry parts;
  if (row >= 0 && row < rows_.rowCount()) measure(row, width_, &parts);
  return parts;
}

// Finds the last top at or above `y`, then checks that the row reaches that far. With tops 0 and
// 37 and a first row 31 high, `y` = 33 lies in the gap and gives -1, while `y` = 40 gives row 1.
int JobList::rowAt(int y) const {
  const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
  if (after == tops_.begin()) return -1;
  const int row = static_cast<int>(after - tops_.begin()) - 1;
  return rowRect(row).contains(QPoint(0, y)) ? row : -1;
}

int JobList::buttonAt(const QPoint& point) const {
  const int row = rowAt(point.y());
  if (row < 0) return -1;
  // `geometry` counts from the row's corner, so the button is moved to list coordinates. A row
  // without a button has an empty rectangle, which contains no point.
  const QRect button = geometry(row).buttonRect.translated(rowRect(row).topLeft());
  return button.contains(point) ? row : -1;
}

void JobList::updateRow(int row) {
  if (row >= 0) update(rowRect(row));
}

void JobList::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  // The last row starting at or above the area; rows ending above it are skipped below.
  const auto after = std::upper_bound(tops_.begin(), tops_.end(), area.top());
  const int first = std::max(0, static_cast<int>(after - tops_.begin()) - 1);
  for (int row = first; row < rows_.rowCount(); ++row) {
    const QRect place = rowRect(row);
    if (place.top() > area.bottom()) break;
    if (!place.intersects(area)) continue;
    const JobRow& shown = rows_.shown(row);
    const Geometry parts = geometry(row);
    // Paired with `restore` below; otherwise the translation would add up from row to row.
    painter.save();
    painter.translate(place.topLeft());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(parts.nameRect, Qt::AlignLeft | Qt::AlignVCenter, parts.name);
    if (shown.progress >= 0) {
      QStyleOptionProgressBar bar;
      bar.initFrom(this);
      bar.rect = parts.barRect;
      bar.minimum = 0;
      bar.maximum = 1000;
      bar.progress = shown.progress;
      bar.textVisible = false;
      bar.state |= QStyle::State_Horizontal;
      style()->drawControl(QStyle::CE_ProgressBar, &bar, &painter, this);
    }
    painter.setFont(caption_);
    painter.setPen(JobListModel::colour(shown.tone, palette()));
    QTextLayout layout(shown.state, caption_);
    // Laid out at the measured width, so the lines break where `measure` found them to.
    layOut(layout, parts.stateRect.width());
    layout.draw(&painter, parts.stateRect.topLeft());
    if (shown.action != JobRow::Action::none) {
      const Uuid id = rows_.job(row).id;
      QStyleOptionButton button;
      button.initFrom(this);
      button.fontMetrics = QFontMetrics(small_);
      button.rect = parts.buttonRect;
      button.text = JobRow::buttonText(shown.action);
      button.state = QStyle::State_Enabled | QStyle::State_Raised;
      if (hovered_ == id) button.state |= QStyle::State_MouseOver;
      // Sunken only while the pointer is still on the pressed button, which shows that letting go
      // elsewhere does nothing.
      if (pressed_ == id && hovered_ == id) button.state = QStyle::State_Enabled | QStyle::State_Sunken;
      if (hasFocus() && row == current_) button.state |= QStyle::State_HasFocus;
      painter.setFont(small_);
      style()->drawControl(QStyle::CE_PushButton, &button, &painter, this);
    }
    painter.restore();
  }
}

void JobList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Row heights depend on the width alone, so a change of height needs no measuring.
  if (width() == width_) return;
  width_ = width();
  remeasure(0, rows_.rowCount() - 1, false);
  update();
}

void JobList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) metricsChanged();
}

bool JobList::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = rowAt(help->pos().y());
    const QRect name = row < 0 ? QRect() : geometry(row).nameRect.translated(rowRect(row).topLeft());
    if (name.contains(help->pos())) {
      // The rectangle makes Qt hide the tooltip once the pointer leaves the name line.
      QToolTip::showText(help->globalPos(), rows_.shown(row).name, this, name);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  // No move event follows once the pointer is outside, so the hover is cleared here.
  if (event->type() == QEvent::Leave && hovered_) {
    const int row = rows_.rowOf(*hovered_);
    hovered_.reset();
    updateRow(row);
  }
  return QWidget::event(event);
}

void JobList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPoint point = event->position().toPoint();
  const int row = rowAt(point.y());
  if (row >= 0) setCurrent(row);
  if (buttonAt(point) >= 0) {
    // The id is kept instead of the row, because rows may be inserted or removed before the button
    // is released.
    pressed_ = rows_.job(row).id;
    // Painting draws a button sunken only if it is pressed and hovered, and there may have been no
    // move event before this press.
    hovered_ = pressed_;
    updateRow(row);
  }
}

void JobList::mouseMoveEvent(QMouseEvent* event) {
  const int row = buttonAt(event->position().toPoint());
  const std::optional<Uuid> over = row < 0 ? std::nullopt : std::optional(rows_.job(row).id);
  // Most moves stay on the same button or on none and end here without a repaint.
  if (over == hovered_) return;
  if (hovered_) updateRow(rows_.rowOf(*hovered_));
  hovered_ = over;
  updateRow(row);
}

void JobList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  const int row = rows_.rowOf(*pressed_);
  pressed_.reset();
  updateRow(row);
  // Acts only if the mouse goes up on the button of the job it went down on. If that job left
  // meanwhile, `rowOf` gave -1 and nothing happens.
  if (row >= 0 && buttonAt(event->position().toPoint()) == row) press(row);
}

void JobList::keyPressEvent(QKeyEvent* event) {
  const int count = rows_.rowCount();
  switch (event->key()) {
    case Qt::Key_Up:
      // With no current row (-1), Up and Down both land on row 0; at either end they stay put.
      if (count > 0) setCurrent(std::max(0, current_ - 1));
      return;
    case Qt::Key_Down:
      if (count > 0) setCurrent(std::min(count - 1, current_ + 1));
      return;
    case Qt::Key_Space:
      if (current_ >= 0 && current_ < count) press(current_);
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void JobList::setCurrent(int row) {
  if (row == current_) return;
  updateRow(current_);
  current_ = row;
  updateRow(current_);
  // The window's scroll area brings the row into view.
  for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
    auto* scroll = qobject_cast<QScrollArea*>(above);
    if (!scroll || !scroll->widget()) continue;
    const QRect place = rowRect(row);
    // `mapTo` needs an ancestor of this widget, which the scroll area's content is.
    const QPoint centre = mapTo(scroll->widget(), place.center());
    // The margin reaches from the centre past the row's edge: a 40 pixel row gets 20 + 6, so the
    // whole row and its gap come into view.
    scroll->ensureVisible(centre.x(), centre.y(), 0, place.height() / 2 + kRowGap);
    break;
  }
}

void JobList::press(int row) {
  // A copy, because the calls below can lead to a `sync` that moves or drops the row.
  const Uuid id = rows_.job(row).id;
  switch (rows_.shown(row).action) {
    case JobRow::Action::retry: model_.retry(id); break;
    case JobRow::Action::cancel: model_.cancel(id); break;
    case JobRow::Action::none: break;
  }
}

}  // namespace tavimond::desktop
