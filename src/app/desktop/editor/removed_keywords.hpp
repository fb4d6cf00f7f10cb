#pragma once

// The keywords the polishing of the model's answer took out: a collapsed group "Tavimond removed N of
// the model's keywords" with one row per keyword (its first entry's reason) and "Put Back", which
// appends the keyword unless it is already there and drops all its entries.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/records/photo_record.hpp"

class QToolButton;
class QVBoxLayout;

namespace tavimond::desktop {

class RemovedKeywords final : public QWidget {
  Q_OBJECT

 public:
  explicit RemovedKeywords(QWidget* parent = nullptr);

  // Shows the record's removed entries; `read` gives the record as stored now, `write` replaces it.
  void display(const PhotoRecord& record, std::function<PhotoRecord()> read,
               std::function<void(PhotoRecord)> write);
  // Collapses the group (a newly shown record starts collapsed).
  void collapse();

  QToolButton* toggle() const { return toggle_; }
  bool open() const;

 private:
  void rebuild();
  void putBack(const std::string& keyword);

  QToolButton* toggle_;
  QWidget* content_;
  QVBoxLayout* rows_;
  std::function<PhotoRecord()> read_;
  std::function<void(PhotoRecord)> write_;
  std::vector<Suggestion::Removed> shown_;
  bool built_ = false;
};

}  // namespace tavimond::desktop
