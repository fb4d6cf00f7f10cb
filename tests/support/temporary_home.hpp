#pragma once

// Points HOME, the XDG folders and XDG_RUNTIME_DIR (0700) at a fresh temporary folder for the life of
// the object, so that no test reads or changes the real user's settings, data, models or sockets.

#include <filesystem>

namespace tavimond::testing {

class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // False when the folder could not be made.
  bool ready() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavimond::testing
