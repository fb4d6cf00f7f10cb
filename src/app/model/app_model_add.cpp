// Adding photos: folders listed and files read on the pool, records appended on the GUI thread in
// batch order, one step at a time.

#include "app/model/app_model.hpp"
#include "app/model/shown_file_name.hpp"

#include "core/photo/photo_file.hpp"
#include "core/records/batch_file.hpp"
#include "core/text/text.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tavimond::app {

struct AppModel::AddJob {
  std::vector<std::filesystem::path> given;
  AddCompletion done;
  std::size_t steps = 0;     // steps of reading, once the files are known
  std::size_t appended = 0;  // steps appended so far, in order
  // Steps that arrived before the one due next; nothing marks a file that could not be read.
  std::map<std::size_t, std::vector<std::optional<PhotoRecord>>> waiting;
  std::vector<std::filesystem::path> files;  // the files read, in order, once known
  std::vector<Uuid> added;
  std::vector<std::filesystem::path> unreadable;  // in order
};

namespace {

// The photo files the given paths stand for, in order: the photo files directly inside a folder, a
// path with a photo extension as itself (whether or not it exists); nothing for anything else.
std::vector<std::filesystem::path> expand(const std::vector<std::filesystem::path>& given) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : given) {
    std::error_code ec;
    // Records keep absolute paths: the batch outlives the working folder.
    const std::filesystem::path path = std::filesystem::absolute(entry, ec);
    if (ec) continue;
    if (std::filesystem::is_directory(path, ec)) {
      for (auto& file : BatchFile::photosIn(path)) files.push_back(std::move(file));
      continue;
    }
    const std::string extension = path.extension().string();
    if (extension.size() > 1 &&
        PhotoFile::readableExtensions.contains(text::lowercased(extension.substr(1)))) {
      files.push_back(path);
    }
  }
  return files;
}

// The record of one photo file, or nothing when the file cannot be read as a photo. A path in another
// encoding than UTF-8 is kept byte for byte, as the batch file keeps it.
std::optional<PhotoRecord> readRecord(const std::filesystem::path& file, const PlaceFinder& places) {
  try {
    PhotoInfo info = PhotoFile::read(file);
    std::optional<Place> place;
    if (info.latitude && info.longitude) {
      place = places.nearest(*info.latitude, *info.longitude, AppModel::kPlaceRadiusKm);
    }
    return PhotoRecord(file, std::move(info), std::move(place), places);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The files named in the message about unreadable ones; the rest are counted.
constexpr std::size_t kNamedUnreadable = 5;

// "2 files could not be read as a photo.", then the first few names, a line each, and how many more.
std::string unreadableMessage(const std::vector<std::filesystem::path>& files) {
  const std::size_t count = files.size();
  std::string message =
      std::to_string(count) + (count == 1 ? " file" : " files") + " could not be read as a photo.";
  const std::size_t named = std::min(count, kNamedUnreadable);
  // One line per name, of bounded width, whatever its bytes (shownFileName).
  for (std::size_t i = 0; i < named; ++i) message += "\n" + shownFileName(files[i].filename().native());
  if (count > named) message += "\nand " + std::to_string(count - named) + " more.";
  return message;
}

}  // namespace

void AppModel::add(std::vector<std::filesystem::path> paths, AddCompletion done) {
  auto job = std::make_shared<AddJob>();
  job->given = std::move(paths);
  job->done = std::move(done);
  adds_.push_back(job);
  if (adds_.size() == 1) startAdd(job);
}

void AppModel::addPanel() {
  OpenPanel panel;
  panel.message = "Choose photos or a folder of photos.";
  panel.files = true;
  panel.folders = true;
  panel.multiple = true;
  panel.extensions.assign(PhotoFile::readableExtensions.begin(), PhotoFile::readableExtensions.end());
  std::vector<std::filesystem::path> chosen = prompter_.open(panel);
  if (!chosen.empty()) add(std::move(chosen));
}

void AppModel::startAdd(const std::shared_ptr<AddJob>& job) {
  std::weak_ptr<bool> alive = life_;
  pool_.run([this, alive, job, &loop = loop_] {
    std::vector<std::filesystem::path> files = expand(job->given);
    loop.post([this, alive, job, files = std::move(files)]() mutable {
      if (!alive.expired()) expanded(job, std::move(files));
    });
  });
}

void AppModel::expanded(const std::shared_ptr<AddJob>& job, std::vector<std::filesystem::path> files) {
  if (adds_.empty() || adds_.front() != job) return;  // dropped by clearBatch()
  // The duplicate test uses the batch as it is now, before anything of this call is appended; the
  // adds queued before this one have all been appended by now.
  std::unordered_set<std::string> inBatch;
  inBatch.reserve(photos_.size());
  for (const auto& record : photos_) inBatch.insert(record.path);
  std::erase_if(files, [&](const std::filesystem::path& file) { return inBatch.contains(file.string()); });

  job->files = files;
  job->steps = (files.size() + kAddStep - 1) / kAddStep;
  if (job->steps == 0) {
    finishAdd(job);
    return;
  }
  std::weak_ptr<bool> alive = life_;
  for (std::size_t step = 0; step < job->steps; ++step) {
    const std::size_t begin = step * kAddStep;
    const std::size_t end = std::min(files.size(), begin + kAddStep);
    std::vector<std::filesystem::path> part(files.begin() + static_cast<std::ptrdiff_t>(begin),
                                            files.begin() + static_cast<std::ptrdiff_t>(end));
    pool_.run([this, alive, job, step, part = std::move(part), &places = places_, &loop = loop_] {
      std::vector<std::optional<PhotoRecord>> read;
      read.reserve(part.size());
      for (const auto& file : part) read.push_back(readRecord(file, places));
      loop.post([this, alive, job, step, read = std::move(read)]() mutable {
        if (!alive.expired()) arrived(job, step, std::move(read));
      });
    });
  }
}

void AppModel::arrived(const std::shared_ptr<AddJob>& job, std::size_t step,
                       std::vector<std::optional<PhotoRecord>> read) {
  if (adds_.empty() || adds_.front() != job) return;  // dropped by clearBatch()
  job->waiting.emplace(step, std::move(read));
  appendNext(job);
}

void AppModel::appendNext(const std::shared_ptr<AddJob>& job) {
  if (adds_.empty() || adds_.front() != job) return;
  auto next = job->waiting.find(job->appended);
  if (next == job->waiting.end()) return;
  std::vector<PhotoRecord> records;
  records.reserve(next->second.size());
  for (std::size_t i = 0; i < next->second.size(); ++i) {
    auto& record = next->second[i];
    if (!record) {
      job->unreadable.push_back(job->files[job->appended * kAddStep + i]);
      continue;
    }
    job->added.push_back(record->id);
    records.push_back(std::move(*record));
  }
  job->waiting.erase(next);
  ++job->appended;
  if (!records.empty()) appendPhotos(std::move(records));

  if (job->appended == job->steps) {
    finishAdd(job);
  } else if (job->waiting.contains(job->appended)) {
    // One step per turn of the loop, so that the window stays responsive between steps.
    std::weak_ptr<bool> alive = life_;
    loop_.post([this, alive, job] {
      if (!alive.expired()) appendNext(job);
    });
  }
}

void AppModel::finishAdd(const std::shared_ptr<AddJob>& job) {
  adds_.pop_front();
  if (!adds_.empty()) startAdd(adds_.front());

  if (!job->added.empty()) setSelection({job->added.front()});
  runChecks();
  if (!job->unreadable.empty()) setLastError(unreadableMessage(job->unreadable));
  if (job->done) job->done(job->added);
}

void AppModel::finishDroppedAdds(const std::deque<std::shared_ptr<AddJob>>& dropped) {
  for (const auto& job : dropped) {
    if (job->done) job->done({});
  }
}

}  // namespace tavimond::app
