#pragma once

// The editor's keyword chips: one chip per keyword in a flow of rows, the first ten tinted with the
// accent colour, each with a remove button; dragging a chip onto another moves its keyword there; a
// field below adds typed keywords (split at commas, semicolons, bars, tabs and line breaks). Every
// change is written at once through `write`. A drop is taken only while a chip drag of this editor is
// under way: text dragged in from elsewhere changes nothing. From the keyboard a chip takes the focus
// (Tab), Delete or Backspace removes its keyword and Ctrl+Left/Right moves it one place; the focus stays
// with the moved chip, or goes to the next one after a removal.

#include <QFrame>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;

namespace tavimond::desktop {

class FlowLayout;
class KeywordEditor;

class KeywordChip final : public QFrame {
  Q_OBJECT

 public:
  static constexpr const char* kMimeType = "application/x-tavimond-keyword";

  KeywordChip(KeywordEditor& editor, const std::string& keyword, std::size_t position, QWidget* parent);
  const std::string& keyword() const { return keyword_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  KeywordEditor& editor_;
  std::string keyword_;
  QPoint pressed_;
};

class KeywordEditor final : public QWidget {
  Q_OBJECT

 public:
  using Write = std::function<void(std::vector<std::string>)>;
  explicit KeywordEditor(QWidget* parent = nullptr);

  // Shows `keywords`; changes go to `write`.
  void display(const std::vector<std::string>& keywords, Write write);

  std::vector<KeywordChip*> chips() const;
  QLineEdit* entry() const { return entry_; }
  QPushButton* addButton() const { return add_; }
  const std::optional<std::string>& dragging() const { return dragging_; }
  // What a chip's drag start sets, for the whole drag (QDrag::exec cannot run without a display).
  void setDragging(std::optional<std::string> keyword) { dragging_ = std::move(keyword); }

 private:
  friend class KeywordChip;
  void rebuild();
  void add();
  void remove(const std::string& keyword);
  // Moves the keyword at `position` one place back (-1) or on (+1); the focus goes with it.
  void shift(std::size_t position, int step);
  // The chip of `keyword` (the first written so).
  std::size_t positionOf(const std::string& keyword) const;
  void startDrag(KeywordChip& chip);
  // Whether a drop of the dragged keyword onto `target` is taken; takes it.
  bool drop(const std::string& target);

  std::vector<std::string> keywords_;
  Write write_;
  std::optional<std::string> dragging_;
  QWidget* chipArea_;
  FlowLayout* flow_;
  QLineEdit* entry_;
  QPushButton* add_;
  bool built_ = false;
  std::optional<std::size_t> focusAfterRebuild_;  // the chip that takes the focus when the chips are made
};

}  // namespace tavimond::desktop
