#pragma once

// Downscaled, upright pictures of image files for the windows, made on one decoding thread and kept in
// memory. Keyed by path + "#" + side: the same file at two sides is two entries, and an entry stays
// what it was first made from for as long as it is kept (the file's later content plays no part). A
// failure is not kept, so the next request tries again. At most `budgetBytes` of pictures are kept;
// the least recently used go first. Requests and results are on the GUI thread; decoding never is.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace tavimond::desktop {

class ThumbnailCache {
 public:
  // Makes the picture of `path` with its longer side at most `side` pixels; none when the file cannot
  // be decoded. Called on the decoding thread only.
  using Decoder = std::function<std::optional<QImage>(const std::string& path, int side)>;
  using Done = std::function<void(const QImage& image)>;  // a null image when none could be made

  // A pending request; cancelling it before decoding starts drops it.
  class Ticket {
   public:
    void cancel() const {
      if (wanted_) wanted_->store(false);
    }
    bool pending() const { return wanted_ && wanted_->load(); }

   private:
    friend class ThumbnailCache;
    std::shared_ptr<std::atomic<bool>> wanted_;
  };

  static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;

  explicit ThumbnailCache(Decoder decoder = coreDecoder(), std::size_t budgetBytes = kDefaultBudget);
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  static std::string key(const std::string& path, int side);
  static Decoder coreDecoder();

  // The kept picture, if any (and it becomes the most recently used).
  std::optional<QImage> cached(const std::string& path, int side);

  // Calls `done` on the GUI thread with the picture, unless `receiver` is gone by then. A kept picture
  // is handed over at once, before this returns.
  Ticket request(const std::string& path, int side, QObject* receiver, Done done);

  std::size_t keptBytes() const;
  std::size_t keptCount() const;

 private:
  struct Job {
    std::string path;
    int side = 0;
    std::shared_ptr<std::atomic<bool>> wanted;
    QPointer<QObject> receiver;
    Done done;
  };
  struct Entry {
    QImage image;
    std::list<std::string>::iterator use;
  };

  void work();
  void keep(const std::string& key, const QImage& image);
  std::optional<QImage> lookUp(const std::string& key);

  Decoder decoder_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // most recently used first
  std::size_t bytes_ = 0;
  QObject context_;     // of the GUI thread: receives the results
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tavimond::desktop
