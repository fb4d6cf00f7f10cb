#pragma once

// The small window a quit shows while it waits for a save into photo files: "Saving N of M…" over a
// bar, following the save to its end, so that the program does not vanish while it still writes the
// user's files. Modal to the whole program: nothing new starts once the user has asked to quit. It has
// no button, nor a title bar with a close button on its frame, and closes with the program (when the save has
// ended, or at the quit's limit); Escape, Alt+F4 or a close asked for otherwise does nothing.

#include <QDialog>

class QLabel;
class QProgressBar;

namespace tavimond::desktop {

class AppModelQt;

class QuitWaitWindow final : public QDialog {
  Q_OBJECT

 public:
  explicit QuitWaitWindow(AppModelQt& model, QWidget* parent = nullptr);

  QString text() const;
  const QProgressBar* bar() const { return bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override {}

 private:
  void refresh();

  AppModelQt& model_;
  QLabel* text_;
  QProgressBar* bar_;
};

}  // namespace tavimond::desktop
