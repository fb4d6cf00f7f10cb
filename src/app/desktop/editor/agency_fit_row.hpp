#pragma once

// One line under the keyword chips: for each agency with a keyword maximum, how the keywords fit it
// ("Shutterstock: 3 more", "Adobe Stock: 6 cut", "Alamy 24"), a warning in orange or a check mark.

#include <QWidget>
#include <string>
#include <vector>

#include "app/desktop/editor/keyword_rules.hpp"

class QLabel;

namespace tavimond::desktop {

class AgencyFitRow final : public QWidget {
  Q_OBJECT

 public:
  explicit AgencyFitRow(QWidget* parent = nullptr);
  void display(const std::vector<std::string>& keywords);
  const std::vector<keywords::FitLine>& lines() const { return lines_; }

 private:
  std::vector<keywords::FitLine> lines_;
  std::vector<QLabel*> symbols_;
  std::vector<QLabel*> texts_;
};

}  // namespace tavimond::desktop
