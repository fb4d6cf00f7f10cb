/*
 * Finds the record by id at each read and write instead of remembering its position. The model's
 * life token is tested before model_ is touched; without the model or the record, reading falls
 * back to kept_ and writing does nothing. A write derives status and emptied marks from the stored
 * record, then hands the result to replaceRecord.
 */
#include "app/model/record_binding.hpp"

#include "app/model/app_model.hpp"

namespace tavimond::app {

RecordBinding::RecordBinding(AppModel& model, PhotoRecord kept)
    : model_(&model), life_(model.life()), kept_(std::move(kept)) {}

PhotoRecord RecordBinding::get() const {
  if (life_.expired()) return kept_;
  const auto position = model_->index(kept_.id);
  return position ? model_->photos()[*position] : kept_;
}

void RecordBinding::set(PhotoRecord value) {
  if (life_.expired()) return;
  const auto position = model_->index(kept_.id);
  if (!position) return;
  // A value that came from another record must not change which record this is.
  value.id = kept_.id;
  const PhotoRecord& stored = model_->photos()[*position];
  value.status = statusAfterEdit(stored, value);
  value.emptied = emptiedAfterEdit(stored, value);
  model_->replaceRecord(*position, std::move(value));
}

// Clearing the title "Dusk" marks it, later edits that leave it empty keep the mark, and typing a
// title again drops it. A title that was never filled is not marked.
PhotoRecord::Emptied emptiedAfterEdit(const PhotoRecord& stored, const PhotoRecord& next) {
  // Emptied stays set while the field stays empty, until a save into the file takes it out.
  return {
      .title = next.title.empty() && (stored.emptied.title || !stored.title.empty()),
      .description = next.description.empty() && (stored.emptied.description || !stored.description.empty()),
      .keywords = next.keywords.empty() && (stored.emptied.keywords || !stored.keywords.empty()),
  };
}

PhotoRecord::Status statusAfterEdit(const PhotoRecord& stored, const PhotoRecord& next) {
  using Status = PhotoRecord::Status;
  if (next.title != stored.title || next.description != stored.description ||
      next.keywords != stored.keywords) {
    return Status::edited;
  }
  // Described and edited records are picked up by the next save anyway, so only these two need a
  // changed editorial line to turn them into edited.
  if (next.status == Status::saved || next.status == Status::fromFile) {
    const bool lineChanged = next.editorial && next.editorialPrefix() != stored.editorialPrefix();
    if (next.editorial != stored.editorial || lineChanged) return Status::edited;
  }
  return next.status;
}

}  // namespace tavimond::app
