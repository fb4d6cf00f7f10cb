#pragma once

// What the upload window asks of the desktop: open a file with the user's default application, and
// show a file selected in the file manager. The desktop program adapts its toolkit; tests record.

#include <filesystem>

namespace tavimond::app {

class UploadDesktop {
 public:
  virtual ~UploadDesktop() = default;
  virtual void open(const std::filesystem::path& file) = 0;
  virtual void showInFileManager(const std::filesystem::path& item) = 0;
};

}  // namespace tavimond::app
