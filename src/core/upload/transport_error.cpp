/*
 * Keeps the facts about each kind of transfer error in one table and answers every question about
 * a kind from its row. Constructing an error reads the row for the base class's family and text,
 * and the static functions read the same row. `fromId` goes the other way and searches the rows
 * for a stored id.
 */
#include "core/upload/transport_error.hpp"

#include <array>
#include <utility>

namespace tavimond {

namespace {

// `family` is the ErrorKind handed to the base class, so code that catches Error can sort transfer
// failures without knowing the kinds.
struct KindFacts {
  std::string_view id;
  std::string_view sentence;
  bool transient;
  ErrorKind family;
};

// The rows must stand in the order of TransportError::Kind, since the enum value is the index:
// `timeout` is the fourth case, so its value 3 picks row 3. Swapped rows still compile but give a
// kind another one's sentence. A new case needs a larger array size too; a size without its row
// leaves an empty one at the end.
constexpr std::array<KindFacts, 17> kFacts{{
    {"invalidInput", "Something in the request cannot be sent safely.", false, ErrorKind::invalidInput},
    {"loginFailed", "The server refused the user name or password.", false, ErrorKind::permissionDenied},
    {"cannotConnect", "Could not reach the server. Check the network and the host name.", true,
     ErrorKind::network},
    {"timeout", "The server stopped answering.", true, ErrorKind::network},
    {"tls", "The secure connection failed.", false, ErrorKind::network},
    {"tlsRequired", "The server requires a secure connection.", false, ErrorKind::network},
    {"hostKey", "The server's SSH key does not match the one saved earlier.", false, ErrorKind::network},
    {"quota", "The server says the account is out of space or over its limit.", false, ErrorKind::noSpace},
    {"permission", "The server would not let this account use that folder.", false,
     ErrorKind::permissionDenied},
    {"notFound", "The file or folder is not on the server.", false, ErrorKind::notFound},
    {"refused", "The server refused the file.", false, ErrorKind::network},
    {"interrupted", "The connection dropped during the transfer.", true, ErrorKind::network},
    {"verifyFailed", "The file arrived with a different size than it was sent.", true, ErrorKind::network},
    {"renamed", "The server took the file but saved it under another name.", false, ErrorKind::network},
    {"localFile", "Tavimond could not read the photo on this computer.", false, ErrorKind::io},
    {"cancelled", "Cancelled.", false, ErrorKind::cancelled},
    {"other", "The transfer failed.", false, ErrorKind::network},
}};

// `at` throws std::out_of_range for a value beyond the table instead of reading past it.
const KindFacts& facts(TransportError::Kind kind) { return kFacts.at(static_cast<std::size_t>(kind)); }

// The sentence keeps its full stop before the bracket: `notFound` with the detail "x.jpg" gives
// "The file or folder is not on the server. (x.jpg)".
std::string describe(TransportError::Kind kind, const std::string& detail) {
  std::string text(facts(kind).sentence);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

// The base class is initialised before `kind_`, so its arguments must use the parameter `kind`,
// not the member. The detail also goes in on its own, because operator== compares it apart from
// the text.
TransportError::TransportError(Kind kind, std::string detail)
    : Error(facts(kind).family, describe(kind, detail), detail), kind_(kind) {}

bool TransportError::transient(Kind kind) { return facts(kind).transient; }
std::string_view TransportError::sentence(Kind kind) { return facts(kind).sentence; }
std::string_view TransportError::id(Kind kind) { return facts(kind).id; }

std::optional<TransportError::Kind> TransportError::fromId(std::string_view text) {
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    // The comparison is exact, including case. Casting the index back to a Kind relies on the same
    // row order as `facts`.
    if (kFacts[i].id == text) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

}  // namespace tavimond
