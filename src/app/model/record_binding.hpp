#pragma once

// The editor's two-way binding to one record of the application model, by id. Reading gives the
// record as the batch holds it now, or the copy taken when the binding was made once the record has
// left the batch. Writing replaces the record in the batch (its id kept) and so schedules the save; a
// write to a record that has left the batch, or to a model that is gone, is dropped. GUI thread only.

#include "core/records/photo_record.hpp"
#include "core/uuid/uuid.hpp"

#include <memory>

namespace tavimond::app {

class AppModel;

class RecordBinding {
 public:
  const Uuid& id() const { return kept_.id; }
  PhotoRecord get() const;
  // A change of the title, the description or the keywords makes the record edited; so does a change
  // of what the editorial line of a saved or fromFile record would write (statusAfterEdit). A field
  // emptied here is marked emptied (emptiedAfterEdit).
  void set(PhotoRecord value);

 private:
  friend class AppModel;
  RecordBinding(AppModel& model, PhotoRecord kept);

  AppModel* model_;
  std::weak_ptr<bool> life_;
  PhotoRecord kept_;
};

// The status `next` takes when it replaces `stored` through an editing view: edited when its title,
// description or keywords differ from the stored ones; edited too when `next` is saved or fromFile and
// its editorial flag changed, or, the flag on, its editorial line (place, day, month, year) changed, so
// that the next save writes the new line; otherwise `next`'s own status.
PhotoRecord::Status statusAfterEdit(const PhotoRecord& stored, const PhotoRecord& next);

// The emptied marks `next` takes when it replaces `stored` through an editing view: a field is marked
// while it is empty and it held words before or was marked already.
PhotoRecord::Emptied emptiedAfterEdit(const PhotoRecord& stored, const PhotoRecord& next);

}  // namespace tavimond::app
