#pragma once

// The one upload queue and account book of the process. The program keeps one session for its whole
// life; the first upload window's model fills it, and every later window uses the same queue (two
// queues on one queue file would lose each other's jobs) and the same book (so jobs an earlier window
// queued keep the password typed there). Tests fill it themselves to choose the queue and the book.

#include <memory>

#include "app/upload/upload_account_book.hpp"
#include "core/upload/upload_queue.hpp"

namespace tavimond::app {

struct UploadSession {
  std::shared_ptr<UploadAccountBook> book;
  std::shared_ptr<UploadQueue> queue;
};

}  // namespace tavimond::app
