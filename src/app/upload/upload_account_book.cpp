/*
 * Holds each agency's typed login behind a mutex and turns it into a connection on request. A
 * draft goes in through `set`, is copied out by `draft`, and `connection` works on that copy: it
 * trims the host, finds a password, splits off a typed port and fills the rest from the agency's
 * row. The static helpers keep no state and do the text parsing. Only `drafts_` changes after
 * construction, which is why only its two accessors lock.
 */
#include "app/upload/upload_account_book.hpp"

#include <charconv>
#include <cstdlib>

#include "core/build_config.hpp"

namespace tavimond::app {

void UploadAccountBook::set(UploadAgencyID agency, UploadAccountDraft draft) {
  std::lock_guard guard(lock_);
  drafts_[agency] = std::move(draft);
}

// Returns a copy, so a caller holds no reference into the map once the lock is gone. `connection`
// must call this without holding `lock_`, as a std::mutex cannot be locked twice by one thread.
std::optional<UploadAccountDraft> UploadAccountBook::draft(UploadAgencyID agency) const {
  std::lock_guard guard(lock_);
  const auto found = drafts_.find(agency);
  if (found == drafts_.end()) return std::nullopt;
  return found->second;
}

std::optional<UploadConnection> UploadAccountBook::connection(UploadAgencyID agency,
                                                              std::string* keyringFailure) const {
  const auto entry = draft(agency);
  const UploadAgency& row = UploadAgency::named(agency);
  if (!entry) return std::nullopt;
  const std::string host = trimmedHost(entry->host);
  if (host.empty() || entry->username.empty()) return std::nullopt;
  std::string password = entry->password;
  if (password.empty()) {
    try {
      password = credentials_.load(host, entry->username).value_or("");
    } catch (const CredentialStore::Failure& failure) {
      // No password: the queue fails the job with its own sentence.
      if (keyringFailure) *keyringFailure = failure.what();
    }
  }
  if (password.empty()) return std::nullopt;
  // Split only after the keyring was asked: the keyring entry is looked up under the trimmed host
  // with its typed port, so "ftp.example.com:2121" and "ftp.example.com" are two logins.
  auto [name, typedPort] = splitPort(host);
  return UploadConnection::make(std::move(name), typedPort.value_or(testPort_.value_or(row.port)),
                                row.transport, entry->username, std::move(password), std::nullopt,
                                entry->allowUnverifiedCertificate);
}

UploadAccountBook::HostAndPort UploadAccountBook::splitPort(std::string_view host) {
  const auto portOf = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    // Decided before parsing, so a long number cannot overflow and leave `port` at 0. Five digits
    // still pass as they are: "99999" gives 99999.
    if (digits.size() > 5) return 65536;
    int port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
  };
  const HostAndPort whole{std::string(host), std::nullopt};
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return whole;
    const std::string_view inside = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return {std::string(inside), std::nullopt};
    if (!rest.starts_with(':')) return whole;
    const auto port = portOf(rest.substr(1));
    return port ? HostAndPort{std::string(inside), port} : whole;
  }
  const auto colon = host.find(':');
  // Exactly one colon separates a port. "ftp.example.com:2121" gives the name and 2121, while
  // "2001:db8::1" and "ftp.example.com:" stay whole.
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) return whole;
  const auto port = portOf(host.substr(colon + 1));
  return port ? HostAndPort{std::string(host.substr(0, colon)), port} : whole;
}

std::string UploadAccountBook::trimmedHost(std::string_view host) {
  const auto begin = host.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = host.find_last_not_of(" \t");
  return std::string(host.substr(begin, end - begin + 1));
}

std::optional<int> UploadAccountBook::testPortFor(std::string_view bundleId, const char* value) {
  if (!bundleId.ends_with(".handtest") || !value) return std::nullopt;
  std::string_view text(value);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign is already taken off, so a second one fails here: "+-5" leaves "-5".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Only digits are left by now, so this catches a number too large for an int.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -number : number;
}

std::optional<int> UploadAccountBook::programTestPort() {
  return testPortFor(build::applicationId, std::getenv("TAVIMOND_TEST_FTP_PORT"));
}

}  // namespace tavimond::app
