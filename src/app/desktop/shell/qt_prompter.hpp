#pragma once

// The application model's panels and questions with Qt's dialogs, modal on the GUI thread. The open
// panel is Qt's own (not the desktop's), so that one panel chooses files and folders together: its
// accept keeps a selected folder instead of opening it.

#include <QPointer>
#include <QWidget>

#include "app/model/prompter.hpp"

namespace tavimond::desktop {

class QtPrompter final : public app::Prompter {
 public:
  // Panels are shown over `parent` while it exists.
  void setParent(QWidget* parent) { parent_ = parent; }

  std::vector<std::filesystem::path> open(const app::OpenPanel& panel) override;
  app::AlertAnswer ask(const app::Alert& alert) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace tavimond::desktop
