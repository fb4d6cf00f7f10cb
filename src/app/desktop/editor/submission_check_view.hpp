#pragma once

// The editor's "Submission check": "Checking..." until the photo has a check report; then the
// all-clear line (nothing found, no near-duplicates), one orange line per finding, the near-duplicates
// with a strip of up to six thumbnails that select their photo, and the copy-space hint with its button.
// A report of a check that could not run shows "This photo could not be checked." and never the
// all-clear line. Stateless: `display` rebuilds it from the record and the model whenever they change.

#include <QWidget>
#include <string>

#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/model/app_model.hpp"

class QVBoxLayout;

namespace tavimond::desktop {

class SubmissionCheckView final : public QWidget {
  Q_OBJECT

 public:
  SubmissionCheckView(app::AppModel& model, ThumbnailCache& thumbnails, QWidget* parent = nullptr);

  // Shows `record`; `write` replaces it (the editor's binding).
  void display(const PhotoRecord& record, const std::function<void(PhotoRecord)>& write);

 private:
  void rebuild(const PhotoRecord& record);
  QWidget* similarBlock(const std::vector<Uuid>& ids);

  app::AppModel& model_;
  ThumbnailCache& thumbnails_;
  QVBoxLayout* content_;
  std::function<void(PhotoRecord)> write_;
  std::string shown_;  // what the content was built from
};

}  // namespace tavimond::desktop
