#pragma once

// The settings section that lets a desktop assistant start this program's assistant server: an
// explanation, the configuration snippet for the running program (selectable), a Copy button that
// puts it on the clipboard and reads "Copied" for two seconds, and where the assistant keeps its
// configuration file. The settings window places it under its own heading.

#include <QWidget>

#include <vector>

#include "app/model/event_loop.hpp"

class QLabel;
class QPushButton;

namespace tavimond::desktop {

class MCPSettingsView final : public QWidget {
 public:
  // `loop` times the label's return to "Copy"; it must outlive the view.
  explicit MCPSettingsView(app::EventLoop& loop, QWidget* parent = nullptr);
  ~MCPSettingsView() override;
  MCPSettingsView(const MCPSettingsView&) = delete;
  MCPSettingsView& operator=(const MCPSettingsView&) = delete;

  // The snippet for the running program, made anew on every call.
  static QString snippet();

  QLabel* snippetLabel() const { return snippetLabel_; }
  QPushButton* copyButton() const { return copyButton_; }
  QLabel* fileLabel() const { return fileLabel_; }
  bool copied() const { return copied_; }

 private:
  // Puts the snippet on the clipboard and shows "Copied" until two seconds after the press. An earlier
  // press's return to "Copy" stays scheduled.
  void copy();
  void setCopied(bool copied);

  app::EventLoop& loop_;
  std::vector<app::EventLoop::TimerId> resets_;  // scheduled returns to "Copy", cancelled with the view
  bool copied_ = false;
  QLabel* snippetLabel_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  QLabel* fileLabel_ = nullptr;
};

}  // namespace tavimond::desktop
