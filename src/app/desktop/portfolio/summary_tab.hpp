#pragma once

// The portfolio window's Summary tab: the totals per agency and currency in a table of fixed height,
// and the month chart of the active currency (one stacked column per month, a segment per agency).
// With no sale it shows only its empty note. EmptyNote is the note every tab shows when it has
// nothing to show.

#include <QLabel>
#include <QWidget>

#include "app/portfolio/summary_rows.hpp"

class QTableWidget;
class QStackedLayout;
class QVBoxLayout;

namespace tavimond::desktop {

class EmptyNote final : public QLabel {
 public:
  explicit EmptyNote(const QString& text, QWidget* parent = nullptr);
};

class SummaryTab final : public QWidget {
 public:
  explicit SummaryTab(QWidget* parent = nullptr);
  void setRows(const app::SummaryRows& rows);

  QTableWidget* table() const { return table_; }
  // The chart's view; null without an active currency.
  QWidget* chart() const { return chart_; }

 private:
  QStackedLayout* pages_ = nullptr;
  EmptyNote* note_ = nullptr;
  QWidget* content_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* heading_ = nullptr;
  QVBoxLayout* chartHost_ = nullptr;
  QWidget* chart_ = nullptr;
};

}  // namespace tavimond::desktop
