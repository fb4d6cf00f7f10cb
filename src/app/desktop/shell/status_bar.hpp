#pragma once

// The bar along the bottom of the main window: a small busy indicator while a describe run is active,
// the model's status line (or, until the first one, a count of the batch), and a link-style button
// naming the vision model that opens the model setup sheet.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavimond::desktop {

class AppModelQt;

class StatusBar final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBar(AppModelQt& model, QWidget* parent = nullptr);

  QString statusText() const;
  QString modelButtonText() const;
  bool busyShown() const;

 private:
  void refresh();

  AppModelQt& model_;
  QProgressBar* busy_;
  QLabel* status_;
  QPushButton* modelButton_;
};

}  // namespace tavimond::desktop
