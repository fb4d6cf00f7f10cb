/*
 * Turns a curl result code into an error that a user can read. fromCurl first sorts the code into
 * a kind and then builds the sentence from that kind, while the number and curl's own text go into
 * the detail. The error is returned, not thrown, so raising it is up to the caller.
 */
#include "core/models/transfer_error.hpp"

#include <curl/curl.h>

namespace tavimond {
namespace {

TransferError::Kind kindOf(CURLcode code, bool connected) {
  using Kind = TransferError::Kind;
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return Kind::dropped;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_PROXY: return Kind::unreachable;
    case CURLE_OPERATION_TIMEDOUT: return connected ? Kind::stalled : Kind::unreachable;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return Kind::badAddress;
    // Codes not listed end here, for example CURLE_WRITE_ERROR, which concerns the local side and
    // not the connection.
    default: return Kind::other;
  }
}

std::string sentenceOf(TransferError::Kind kind, CURLcode code, const std::string& file) {
  using Kind = TransferError::Kind;
  switch (kind) {
    case Kind::dropped: return "The connection dropped while " + file + " was downloading. Try again.";
    case Kind::unreachable:
      return "Tavimond could not reach the download server. Check the internet connection and try again.";
    case Kind::stalled: return "The server stopped sending " + file + ". Try again later.";
    case Kind::badAddress:
      // The kind alone is not enough here: a redirect loop and a malformed address share
      // badAddress, and only the code tells them apart.
      return code == CURLE_TOO_MANY_REDIRECTS
                 ? "The download address of " + file + " is wrong: it redirects too many times."
                 : "The download address of " + file + " is wrong.";
    // Leaves the switch for the general sentence below, which also serves as the return for a
    // value outside the enumerators.
    case Kind::other: break;
  }
  return "The download of " + file + " failed. Try again later.";
}

}  // namespace

TransferError TransferError::fromCurl(int curlCode, bool connected, const std::string& file,
                                      const std::string& curlText) {
  const auto code = static_cast<CURLcode>(curlCode);
  const Kind kind = kindOf(code, connected);
  return TransferError(kind, sentenceOf(kind, code, file), curlCode, file,
                       "curl " + std::to_string(curlCode) + ": " + curlText);
}

}  // namespace tavimond
