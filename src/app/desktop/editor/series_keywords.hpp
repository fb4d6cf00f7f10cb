#pragma once

// Keywording a series of photos together, in the multi-selection panel: a field whose keywords are
// added to every selected photo, and one chip per keyword that some but not all of the selected photos
// carry, which adds it to the rest.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavimond::desktop {

class AppModelQt;
class FlowLayout;

class SeriesKeywords final : public QWidget {
  Q_OBJECT

 public:
  explicit SeriesKeywords(AppModelQt& model, QWidget* parent = nullptr);

  QLineEdit* entry() const { return entry_; }
  QPushButton* addButton() const { return addButton_; }
  // The chips in order.
  QList<QPushButton*> chips() const;

  // Adds the entry's keywords to every selected photo and empties the entry.
  void add();

 private:
  void refresh();
  void updateButton();

  AppModelQt& model_;
  QLineEdit* entry_;
  QPushButton* addButton_;
  QLabel* caption_;
  QWidget* chipBox_;
  FlowLayout* chipLayout_;
};

}  // namespace tavimond::desktop
