/*
 * Decodes pictures on a worker thread and hands them to the GUI thread, keeping recent ones in
 * memory. A request is answered from the entries at once or queued as a job; work() takes jobs in
 * order, looks again among the entries, decodes without the lock and posts the result through
 * context_. The mutex guards the jobs, the entries, their use order and the byte total, whereas a
 * ticket and its job share an atomic flag.
 */
#include "app/desktop/list/thumbnail_cache.hpp"

#include <QMetaObject>
#include <utility>

#include "core/image/thumbnail.hpp"

namespace tavimond::desktop {

ThumbnailCache::ThumbnailCache(Decoder decoder, std::size_t budgetBytes)
    : decoder_(std::move(decoder)), budget_(budgetBytes), thread_([this] { work(); }) {}

// Queued jobs are dropped, but a decode under way is waited for, so destruction can take as long
// as one picture.
ThumbnailCache::~ThumbnailCache() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

std::string ThumbnailCache::key(const std::string& path, int side) {
  return path + "#" + std::to_string(side);
}

ThumbnailCache::Decoder ThumbnailCache::coreDecoder() {
  return [](const std::string& path, int side) -> std::optional<QImage> {
    const auto bitmap = image::thumbnail(path, side);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return std::nullopt;
    // The bitmap's rows have no padding; QImage copies them into its own aligned rows.
    return QImage(bitmap->rgb.data(), bitmap->width, bitmap->height, bitmap->width * 3, QImage::Format_RGB888)
        .copy();
  };
}

// The caller must hold mutex_. Splicing moves the key to the front without invalidating the
// iterator its entry holds.
std::optional<QImage> ThumbnailCache::lookUp(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  uses_.splice(uses_.begin(), uses_, found->second.use);
  return found->second.image;
}

std::optional<QImage> ThumbnailCache::cached(const std::string& path, int side) {
  const std::lock_guard lock(mutex_);
  return lookUp(key(path, side));
}

ThumbnailCache::Ticket ThumbnailCache::request(const std::string& path, int side, QObject* receiver,
                                               Done done) {
  Ticket ticket;
  if (auto image = cached(path, side)) {
    done(*image);
    return ticket;
  }
  // Only a queued request gets a flag; the ticket for a kept picture has none and is never
  // pending.
  ticket.wanted_ = std::make_shared<std::atomic<bool>>(true);
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(Job{path, side, ticket.wanted_, QPointer<QObject>(receiver), std::move(done)});
  }
  wake_.notify_one();
  return ticket;
}

void ThumbnailCache::keep(const std::string& key, const QImage& image) {
  const auto size = static_cast<std::size_t>(image.sizeInBytes());
  if (size > budget_) return;
  if (entries_.contains(key)) return;
  // With a budget of 100 and 40 (oldest), 30 and 20 kept, a picture of 25 evicts the 40, leaving
  // 50 + 25 = 75.
  while (bytes_ + size > budget_ && !uses_.empty()) {
    const auto oldest = entries_.find(uses_.back());
    bytes_ -= static_cast<std::size_t>(oldest->second.image.sizeInBytes());
    entries_.erase(oldest);
    uses_.pop_back();
  }
  uses_.push_front(key);
  entries_.emplace(key, Entry{image, uses_.begin()});
  bytes_ += size;
}

void ThumbnailCache::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (!job.wanted->load()) continue;  // its row scrolled away before its turn
    }
    const std::string k = key(job.path, job.side);
    std::optional<QImage> image;
    {
      const std::lock_guard lock(mutex_);
      image = lookUp(k);  // an earlier request of the same picture may have made it meanwhile
    }
    if (!image) {
      image = decoder_(job.path, job.side);
      if (image) {
        const std::lock_guard lock(mutex_);
        keep(k, *image);
      }
    }
    // Cleared before the result is posted, so that by the time `done` runs the ticket is no longer
    // pending and a failed picture can be asked for again.
    job.wanted->store(false);
    // The receiver is only looked at on the GUI thread, where it lives.
    QMetaObject::invokeMethod(
        &context_,
        [receiver = job.receiver, done = std::move(job.done), result = image.value_or(QImage())] {
          if (receiver) done(result);
        },
        Qt::QueuedConnection);
  }
}

std::size_t ThumbnailCache::keptBytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t ThumbnailCache::keptCount() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tavimond::desktop
