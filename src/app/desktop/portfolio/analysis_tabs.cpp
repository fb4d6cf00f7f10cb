/*
 * Lays out the four analysis tabs of the portfolio window and turns prepared rows into string
 * cells. A tab's setRows formats its rows in column order and hands them to a RowsPage, which
 * stores them in a RowsModel and picks between table and note; the model styles a cell by its
 * column's look. The submissions tab wraps a further stack around its table, so that its note
 * replaces the ideas too. In the keywords tab data also flows back: the user's edits reach the
 * window through a callback.
 */
#include "app/desktop/portfolio/analysis_tabs.hpp"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

#include "app/desktop/portfolio/summary_tab.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/portfolio/summary_rows.hpp"

namespace tavimond::desktop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

// The rows as they are: no selection, no sorting, one line per row.
class RowsModel final : public QAbstractTableModel {
 public:
  RowsModel(std::vector<RowsPage::Column> columns, QObject* parent)
      : QAbstractTableModel(parent), columns_(std::move(columns)) {
    // In a fixed-width font the digits of the right-aligned number columns line up from row to
    // row.
    fixed_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    medium_.setWeight(QFont::Medium);
  }
  // The reset makes an attached view drop its old indexes and read the counts and cells again; the
  // columns stay as constructed.
  void setRows(std::vector<QStringList> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  // The look of the column alone decides alignment, font and colour; only the text depends on the
  // row.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto look = columns_[static_cast<std::size_t>(index.column())].look;
    switch (role) {
      case Qt::DisplayRole: return rows_[static_cast<std::size_t>(index.row())].value(index.column());
      case Qt::TextAlignmentRole:
        return look == RowsPage::Look::number ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                              : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      case Qt::FontRole:
        if (look == RowsPage::Look::number) return fixed_;
        if (look == RowsPage::Look::medium) return medium_;
        return {};
      case Qt::ForegroundRole:
        if (look == RowsPage::Look::secondary) return secondary_;
        return {};
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
      return columns_[static_cast<std::size_t>(section)].title;
    return {};
  }
  void setSecondary(const QColor& color) { secondary_ = color; }

 private:
  std::vector<RowsPage::Column> columns_;
  std::vector<QStringList> rows_;
  QFont fixed_;
  QFont medium_;
  QColor secondary_;
};

// The note is added first and so is the page shown until setRows brings rows. The model is owned
// by the page, not by the table.
RowsPage::RowsPage(std::vector<Column> columns, const QString& note, QWidget* parent) : QWidget(parent) {
  pages_ = new QStackedLayout(this);
  note_ = new EmptyNote(note);
  pages_->addWidget(note_);
  table_ = new QTableView;
  // Counted before the move below, after which `columns` can no longer be relied on.
  const auto count = static_cast<int>(columns.size());
  model_ = new RowsModel(std::move(columns), this);
  model_->setSecondary(palette().color(QPalette::PlaceholderText));
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(28);
  table_->horizontalHeader()->setSectionsClickable(false);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(false);
  // Replaces the Interactive mode just set, so the columns share the width evenly; a tab may then
  // fix some of them.
  for (int i = 0; i < count; ++i) table_->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Stretch);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSortingEnabled(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  pages_->addWidget(table_);
}

void RowsPage::setRows(std::vector<QStringList> rows) {
  const bool empty = rows.empty();
  model_->setRows(std::move(rows));
  pages_->setCurrentWidget(empty ? static_cast<QWidget*>(note_) : table_);
}

namespace {

// A tab's content inset 16 points left and right and 12 at the bottom.
QVBoxLayout* insetColumn(QWidget* tab, int spacing) {
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(16, 0, 16, 12);
  column->setSpacing(spacing);
  return column;
}

}  // namespace

PhotosTab::PhotosTab(QWidget* parent) : QWidget(parent) {
  page_ = new RowsPage(
      {{"Photo"}, {"Agencies"}, {"Sales", RowsPage::Look::number}, {"Earned", RowsPage::Look::number}},
      app::photosEmptyNote);
  insetColumn(this, 0)->addWidget(page_);
  auto* header = page_->table()->horizontalHeader();
  // Must follow the page's construction, which set these columns to Stretch. With 600 pixels for
  // the columns, these two take 70 and 130, and Photo and Agencies share the other 400, 200 each.
  header->setSectionResizeMode(2, QHeaderView::Fixed);
  header->setSectionResizeMode(3, QHeaderView::Fixed);
  header->resizeSection(2, 70);
  header->resizeSection(3, 130);
}

// The cells must keep the column order given in the constructor: the sales stand at index 2 and
// are drawn as a number for that reason.
void PhotosTab::setRows(const std::vector<app::PhotoRow>& rows) {
  std::vector<QStringList> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows)
    cells.push_back({q(row.file), q(row.agencies), number(row.sales), q(row.earned)});
  page_->setRows(std::move(cells));
}

// The buttons and the box start at the defaults of Controls, all keywords and 3 photos. They are
// set before the signals are connected, so building the tab reports nothing.
KeywordsTab::KeywordsTab(std::function<void(Controls)> changed, QWidget* parent) : QWidget(parent) {
  auto* column = insetColumn(this, 8);
  auto* controls = new QHBoxLayout;
  auto* count = new QWidget;
  count->setAccessibleName("Count");
  count->setMaximumWidth(320);
  auto* segments = new QHBoxLayout(count);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  // The group is exclusive by default: checking one button unchecks the other, which is why only
  // subjects_ needs a handler below.
  auto* group = new QButtonGroup(this);
  all_ = new QPushButton("All keywords");
  subjects_ = new QPushButton("Subjects (first 3)");
  for (auto* button : {all_, subjects_}) {
    button->setCheckable(true);
    group->addButton(button);
    segments->addWidget(button);
  }
  all_->setChecked(true);
  controls->addWidget(count);
  stepperLabel_ = new QLabel;
  stepper_ = new QSpinBox;
  stepper_->setRange(1, 20);
  stepper_->setValue(3);
  stepper_->setAccessibleName("At least");
  const QString tip =
      "A keyword needs this many photos before it is ranked, so one lucky sale does not decide.";
  stepper_->setToolTip(tip);
  stepperLabel_->setToolTip(tip);
  controls->addSpacing(12);
  controls->addWidget(stepperLabel_);
  controls->addWidget(stepper_);
  controls->addStretch(1);
  column->addLayout(controls);
  page_ = new RowsPage({{"Keyword"},
                        {"Photos", RowsPage::Look::number},
                        {"That sold", RowsPage::Look::number},
                        {"Earned", RowsPage::Look::number},
                        {"Per photo", RowsPage::Look::number}},
                       app::keywordsEmptyNote);
  column->addWidget(page_, 1);
  connect(subjects_, &QAbstractButton::toggled, this, [this, changed](bool on) {
    // Already equal when setRows did the toggling, so only a change by the user is reported.
    if (on == controls_.subjectsOnly) return;
    controls_.subjectsOnly = on;
    changed(controls_);
  });
  connect(stepper_, &QSpinBox::valueChanged, this, [this, changed](int value) {
    if (value == controls_.minPhotos) return;
    controls_.minPhotos = value;
    stepperLabel_->setText("At least " + QString::number(value) + " photos");
    changed(controls_);
  });
  stepperLabel_->setText("At least 3 photos");
}

// controls_ is stored first because setting the button and the box emits their signals at once;
// the handlers then find equal values and return. Going from 3 to 5, controls_ holds 5 before the
// box does, so `changed` is not called. This relies on a value within the box's 1 to 20, as the
// box clamps others.
void KeywordsTab::setRows(const std::vector<app::KeywordRow>& rows, Controls controls) {
  controls_ = controls;
  (controls.subjectsOnly ? subjects_ : all_)->setChecked(true);
  stepper_->setValue(static_cast<int>(controls.minPhotos));
  // Set here because the box's handler, finding the value unchanged, returns before it reaches the
  // label.
  stepperLabel_->setText("At least " + QString::number(controls.minPhotos) + " photos");
  std::vector<QStringList> cells;
  for (const auto& row : rows)
    cells.push_back({q(row.keyword), number(row.photos), number(row.sold), q(row.total), q(row.each)});
  page_->setRows(std::move(cells));
}

ShotListTab::ShotListTab(QWidget* parent) : QWidget(parent) {
  page_ = new RowsPage({{"Shoot", RowsPage::Look::medium}, {"Why"}, {"Type", RowsPage::Look::secondary}},
                       app::shotsEmptyNote);
  insetColumn(this, 0)->addWidget(page_);
}

void ShotListTab::setRows(const std::vector<app::ShotRow>& rows) {
  std::vector<QStringList> cells;
  for (const auto& row : rows) cells.push_back({q(row.term), q(row.why), q(row.kind)});
  page_->setRows(std::move(cells));
}

// The outer stack swaps the note with the whole content, and starts on the note as the first page
// added.
SubmissionsTab::SubmissionsTab(QWidget* parent) : QWidget(parent) {
  pages_ = new QStackedLayout(this);
  note_ = new EmptyNote(app::submissionsEmptyNote);
  pages_->addWidget(note_);
  content_ = new QWidget;
  auto* column = insetColumn(content_, 12);
  rates_ = new RowsPage({{"Agency"},
                         {"Accepted", RowsPage::Look::number},
                         {"Rejected", RowsPage::Look::number},
                         {"Waiting", RowsPage::Look::number},
                         {"Acceptance"}},
                        QString());
  column->addWidget(rates_);
  auto* heading = new QLabel(app::submissionsIdeasHeading);
  setFontSize(heading, 1.0, true);
  column->addWidget(heading);
  ideas_ = new QListWidget;
  ideas_->setSelectionMode(QAbstractItemView::NoSelection);
  ideas_->setFocusPolicy(Qt::NoFocus);
  ideas_->setUniformItemSizes(true);
  ideas_->setTextElideMode(Qt::ElideRight);
  column->addWidget(ideas_, 1);
  noIdeas_ = new QLabel(app::submissionsNoIdeas);
  noIdeas_->setWordWrap(true);
  makeSecondary(noIdeas_);
  column->addWidget(noIdeas_);
  // With stretch 0 this yields to the ideas list while that is shown; when the list is hidden, it
  // takes the spare height and keeps the rest at the top.
  column->addStretch(0);
  pages_->addWidget(content_);
}

// rows.empty decides between note and content. Within the content, the ideas list and the label
// for no ideas take turns and are never shown together.
void SubmissionsTab::setRows(const app::SubmissionRows& rows) {
  pages_->setCurrentWidget(rows.empty ? static_cast<QWidget*>(note_) : content_);
  std::vector<QStringList> cells;
  for (const auto& rate : rows.rates)
    cells.push_back(
        {q(rate.agency), number(rate.accepted), number(rate.rejected), number(rate.waiting), q(rate.rate)});
  // Sized from the row count before `cells` is moved away; the fixed height leaves the remaining
  // space to the ideas.
  rates_->setFixedHeight(app::SummaryRows::tableHeight(cells.size()));
  rates_->setRows(std::move(cells));
  ideas_->clear();
  for (const auto& idea : rows.ideas) ideas_->addItem(q(idea));
  ideas_->setVisible(!rows.ideas.empty());
  noIdeas_->setVisible(rows.ideas.empty());
}

}  // namespace tavimond::desktop
