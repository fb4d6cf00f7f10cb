#pragma once

// The upload windows' logins as the upload queue reads them: a lock-guarded copy of the drafts, from
// which `connection` makes an agency's login on any thread. The lock is held only while a draft is
// copied in or out, never while the keyring is read.
//
// Hosts are trimmed of spaces and tabs at both ends everywhere a login is stored or looked up
// (settings, keyring, connections); the user name is used as typed. A host typed with a port
// ("ftp.example.com:2121", "[2001:db8::1]:2121") connects to that port: the window has no field of its
// own for it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/upload/upload_account_draft.hpp"
#include "core/upload/credential_store.hpp"
#include "core/upload/upload_connection.hpp"

namespace tavimond::app {

class UploadAccountBook {
 public:
  // With a test port, every connection goes to that port instead of the agency's (a port typed with the
  // host still wins).
  explicit UploadAccountBook(CredentialStore credentials, std::optional<int> testPort = std::nullopt)
      : credentials_(std::move(credentials)), testPort_(testPort) {}

  // Replaces the agency's draft. Entries are never removed.
  void set(UploadAgencyID agency, UploadAccountDraft draft);
  std::optional<UploadAccountDraft> draft(UploadAgencyID agency) const;

  // The agency's login: trimmed host, user name, and the typed password or else the keyring's one
  // (a keyring failure counts as none, and its sentence goes to `keyringFailure` when given). Nothing
  // when one of them is empty. Any thread; may wait for the keyring.
  std::optional<UploadConnection> connection(UploadAgencyID agency,
                                             std::string* keyringFailure = nullptr) const;

  const CredentialStore& credentials() const { return credentials_; }
  std::optional<int> testPort() const { return testPort_; }

  static std::string trimmedHost(std::string_view host);
  // A trimmed host split into its name and the port typed after it: "name:digits", or an address in
  // brackets, "[address]" or "[address]:digits". A bare IPv6 address (two colons or more) is a name
  // whole, as is anything else; so is a name whose port is not digits, which the input checks then
  // refuse as a host name. A port of too many digits reads as 65536, which they refuse as a port.
  struct HostAndPort {
    std::string host;
    std::optional<int> port;
    friend bool operator==(const HostAndPort&, const HostAndPort&) = default;
  };
  static HostAndPort splitPort(std::string_view host);
  // The test port of a hand-testing build: `value` read as a decimal integer when `bundleId` ends with
  // ".handtest"; otherwise, or for anything but an optional sign and digits, nothing.
  static std::optional<int> testPortFor(std::string_view bundleId, const char* value);
  // The same for this program: its bundle identifier and TAVIMOND_TEST_FTP_PORT.
  static std::optional<int> programTestPort();

 private:
  CredentialStore credentials_;
  std::optional<int> testPort_;
  mutable std::mutex lock_;
  std::map<UploadAgencyID, UploadAccountDraft> drafts_;
};

}  // namespace tavimond::app
