/*
 * Turns one SummaryRows value into the tab's widgets. The constructor builds two stacked pages
 * once, the empty note and the table with its chart area, and each setRows picks the page, refills
 * the table and swaps the old chart for a new one. The figures come ready-made in the rows; the
 * code here only arranges them, down to the value axis's range and ticks. The chart is the one
 * part rebuilt from nothing, so a pointer to it is good only until the next setRows that has rows
 * to show.
 */
#include "app/desktop/portfolio/summary_tab.hpp"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontDatabase>
#include <QHeaderView>
#include <QStackedBarSeries>
#include <QStackedLayout>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <map>

#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// One stacked column per month of the span, one bar set per agency; the month axis labels only the
// columns the rows name, and the value axis steps in round amounts.
QWidget* monthChart(const app::SummaryRows& rows) {
  // Month to column index, so that a bar finds its column by name: with three months, a bar of the
  // third goes to index 2.
  std::map<std::string, int> column;
  for (std::size_t i = 0; i < rows.months.size(); ++i) column[rows.months[i]] = static_cast<int>(i);
  std::vector<std::string> agencies;
  std::map<std::string, std::vector<double>> amounts;
  for (const auto& bar : rows.bars) {
    // The vector keeps the agencies in the order the bars first name them, which is the stacking
    // order; the map alone would sort them by name. Each agency starts with a zero for every
    // month, because a bar set has no month of its own: a missing value would shift the later ones
    // one column to the left.
    if (!amounts.contains(bar.agency)) {
      agencies.push_back(bar.agency);
      amounts[bar.agency].assign(rows.months.size(), 0.0);
    }
    // Bars of the same agency and month add up. A bar whose month is not in the span is left out,
    // though its agency still gets a set.
    const auto at = column.find(bar.month);
    if (at != column.end()) amounts[bar.agency][static_cast<std::size_t>(at->second)] += bar.amount;
  }
  auto* series = new QStackedBarSeries;
  for (const auto& agency : agencies) {
    auto* set = new QBarSet(q(agency));
    for (const double amount : amounts[agency]) *set << amount;
    series->append(set);
  }
  // The chart takes over the series and the axes, and the view takes over the chart, so deleting
  // the view frees them all.
  auto* chart = new QChart;
  chart->addSeries(series);
  auto* x = new QCategoryAxis;
  x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Columns are centred on 0, 1, 2 and so on, so half a unit is added at both ends to show the
  // outer ones whole: 12 months give -0.5 to 11.5.
  x->setRange(-0.5, static_cast<double>(rows.months.size()) - 0.5);
  // An empty label marks a column without a name. The others are placed at their own index, so
  // skipping some does not move the rest.
  for (std::size_t i = 0; i < rows.monthLabels.size(); ++i) {
    if (!rows.monthLabels[i].empty()) x->append(q(rows.monthLabels[i]), static_cast<double>(i));
  }
  x->setGridLineVisible(false);
  x->setTitleText("Month");
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  auto* y = new QValueAxis;
  y->setTitleText("Earned");
  y->setRange(rows.axis.low, rows.axis.high);
  y->setTickCount(rows.axis.ticks);
  // Steps below 1 need decimals, or neighbouring ticks could read the same: 0.25 and 0.50 would
  // both round to 0.
  y->setLabelFormat(rows.axis.step < 1 ? "%.2f" : "%.0f");
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
  // Both ranges are set once more now that the axes are attached, so the chart ends on these
  // values whatever attaching did to them.
  x->setRange(-0.5, static_cast<double>(rows.months.size()) - 0.5);
  y->setRange(rows.axis.low, rows.axis.high);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(0, 0, 0, 0));
  chart->setBackgroundRoundness(0);
  auto* view = new QChartView(chart);
  view->setObjectName("monthChart");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);
  return view;
}

// Enabled is the only flag, so a cell can be neither selected nor edited. Numbers are
// right-aligned in a fixed-width font, which lines up their digits from row to row.
QTableWidgetItem* cell(const QString& text, bool number) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (number) {
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  }
  return item;
}

}  // namespace

EmptyNote::EmptyNote(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName("emptyNote");
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setContentsMargins(40, 40, 40, 40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  makeSecondary(this);
}

SummaryTab::SummaryTab(QWidget* parent) : QWidget(parent) {
  // The first page added is the current one, so the note shows until setRows is called.
  pages_ = new QStackedLayout(this);
  note_ = new EmptyNote(app::SummaryRows::emptyNote);
  pages_->addWidget(note_);
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(16, 0, 16, 12);
  column->setSpacing(12);
  table_ = new QTableWidget(0, 4);
  table_->setHorizontalHeaderLabels({"Agency", "Earned", "Sales", "Rows"});
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(28);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  // The amounts are never cut: their columns are as wide as their widest figure.
  for (const int figures : {1, 2, 3})
    table_->horizontalHeader()->setSectionResizeMode(figures, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionsClickable(false);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSortingEnabled(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setWordWrap(false);
  column->addWidget(table_);
  heading_ = new QLabel;
  setFontSize(heading_, 1.0, true);
  column->addWidget(heading_);
  chartHost_ = new QVBoxLayout;
  chartHost_->setContentsMargins(0, 0, 0, 0);
  // The chart gets the spare height, as the table's height is fixed to its rows.
  column->addLayout(chartHost_, 1);
  column->addStretch(0);
  pages_->addWidget(content_);
}

void SummaryTab::setRows(const app::SummaryRows& rows) {
  pages_->setCurrentWidget(rows.empty ? static_cast<QWidget*>(note_) : content_);
  // The table and chart stay as they were, out of sight on the other page.
  if (rows.empty) return;
  // Extra rows from an earlier call are dropped here, and setItem below deletes the item it
  // replaces, so repeated calls pile nothing up.
  table_->setRowCount(static_cast<int>(rows.agencies.size()));
  for (int i = 0; i < table_->rowCount(); ++i) {
    const auto& row = rows.agencies[static_cast<std::size_t>(i)];
    table_->setItem(i, 0, cell(q(row.agency), false));
    table_->setItem(i, 1, cell(q(row.net), true));
    table_->setItem(i, 2, cell(QString::number(row.units), true));
    table_->setItem(i, 3, cell(QString::number(row.rows), true));
  }
  table_->setFixedHeight(app::SummaryRows::tableHeight(rows.agencies.size()));
  // Deleting the old view also takes it out of the layout. The pointer is cleared at once because
  // the return below, for rows without a currency, must leave chart() null.
  delete chart_;
  chart_ = nullptr;
  heading_->setVisible(rows.currency.has_value());
  if (!rows.currency) return;
  heading_->setText("Earned per month, " + q(*rows.currency));
  chart_ = monthChart(rows);
  chartHost_->addWidget(chart_);
}

}  // namespace tavimond::desktop
