#pragma once

// One agency's login as the upload window holds it. The password is one typed in this window and not
// yet saved in the keyring; it is never written to the settings or any file.

#include <string>

namespace tavimond::app {

struct UploadAccountDraft {
  std::string host;      // as typed
  std::string username;  // as typed
  std::string password;  // empty when none is typed
  bool allowUnverifiedCertificate = false;

  friend bool operator==(const UploadAccountDraft&, const UploadAccountDraft&) = default;
};

}  // namespace tavimond::app
