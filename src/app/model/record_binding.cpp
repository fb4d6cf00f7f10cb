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
  value.id = kept_.id;
  value.status = statusAfterEdit(model_->photos()[*position], value);
  model_->replaceRecord(*position, std::move(value));
}

PhotoRecord::Status statusAfterEdit(const PhotoRecord& stored, const PhotoRecord& next) {
  using Status = PhotoRecord::Status;
  if (next.title != stored.title || next.description != stored.description ||
      next.keywords != stored.keywords) {
    return Status::edited;
  }
  if (next.status == Status::saved || next.status == Status::fromFile) {
    const bool lineChanged = next.editorial && next.editorialPrefix() != stored.editorialPrefix();
    if (next.editorial != stored.editorial || lineChanged) return Status::edited;
  }
  return next.status;
}

}  // namespace tavimond::app
