#pragma once

// The upload window's desktop on Qt: files open with the user's default application; an item is shown
// selected in the file manager through its D-Bus interface, else its folder is opened.

#include "app/upload/upload_desktop.hpp"

namespace tavimond::desktop {

class QtUploadDesktop final : public app::UploadDesktop {
 public:
  void open(const std::filesystem::path& file) override;
  void showInFileManager(const std::filesystem::path& item) override;
};

}  // namespace tavimond::desktop
