#pragma once

// FTP and FTPS (explicit and implicit TLS) through the system's curl program. Everything curl is
// told, password included, is a configuration text on its standard input; the arguments are only
// "-q" (no user configuration file), `extraArguments` (empty in the program) and "-K" "-".
// Every send is verified by the file's size on the server, asked in the same curl run (one connection
// and one login per attempt); transient failures are retried after `retryDelays` (2, 6 and 15 seconds
// for the upload queue, none for a connection test).
//
// A send that moves no byte for `stallLimit` is stopped as a timeout (and so retried): curl's speed
// limit covers the data connection, this also the waits for the server's replies around it (curl
// would wait 120 s for the reply after the last byte). curl redraws its progress bar whenever a byte
// moves, so a quiet standard error is a stall.
//
// A disk that fills up: servers answer a failed write with 451 and reset the data connection, which
// curl reports as a send failure. When two attempts end cut with the server holding the same part of
// the file, the send ends as out of space (TransportError(quota)) instead of going on.

#include <chrono>
#include <string>
#include <vector>

#include "core/upload/process_runner.hpp"
#include "core/upload/upload_transport.hpp"
#include "core/upload/with_retry.hpp"

namespace tavimond {

class CurlTransport : public UploadTransport {
 public:
  explicit CurlTransport(std::string curlPath = "/usr/bin/curl", std::vector<double> retryDelays = {},
                         RetrySleep sleep = sleepUnlessStopped, std::vector<std::string> extraArguments = {},
                         std::chrono::milliseconds stallLimit = std::chrono::seconds(60));

  std::vector<std::string> list(const UploadConnection& connection, std::string_view folder,
                                std::stop_token stop) const override;
  std::optional<std::int64_t> remoteSize(const UploadConnection& connection, std::string_view folder,
                                         std::string_view name, std::stop_token stop) const override;
  void send(const UploadConnection& connection, const std::filesystem::path& local, std::string_view folder,
            std::string_view name, const Progress& progress, std::stop_token stop,
            SendTrace* trace = nullptr) const override;
  std::optional<std::map<std::string, std::int64_t>> folderSizes(const UploadConnection& connection,
                                                                 std::string_view folder,
                                                                 std::stop_token stop) const override;
  void removeRemains(const UploadConnection& connection, std::string_view folder, std::string_view name,
                     std::int64_t complete, std::optional<std::int64_t> before,
                     std::stop_token stop) const override;

  const std::string& curlPath() const { return curlPath_; }
  const std::vector<double>& retryDelays() const { return retryDelays_; }

  // The byte count that one chunk of curl's progress bar reports (the last "27.5%" in it), or -1.
  static std::int64_t progressBytes(std::string_view chunk, std::int64_t size);
  // A standard error without the lines of curl's trace that show what it sent ("> PASS ...") or
  // note its own steps ("* ...", "{ [5 bytes data]"): the server's replies ("< 226 ..."), curl's
  // messages and its progress bar stay.
  static std::string withoutSentLines(std::string_view standardError);
  // Fills a trace that shows no stored file yet from the whole trace of one upload run: the STOR
  // went out and the server began to take the file (a 1xx or 2xx reply), and the reply to the size
  // check sent just before it in the same session (213: a size; 550: no file; else unknown).
  static void readStoreTrace(std::string_view standardError, SendTrace& trace);

 private:
  // Where a line of curl's trace begins in `line` (after any progress bar), or its size.
  static std::size_t traceStart(std::string_view line);
  // `trace`: read from the whole trace before the lines curl sent are dropped.
  ProcessOutput run(const std::string& config, const ProcessRunner::StderrCallback& onStderr,
                    const std::stop_token& stop, SendTrace* trace = nullptr) const;
  std::optional<std::int64_t> remoteSizeOnce(const UploadConnection& connection, std::string_view folder,
                                             std::string_view name, const std::stop_token& stop) const;
  // The size from a listing of the folder, for servers that do not answer a size request.
  std::optional<std::int64_t> listedSize(const UploadConnection& connection, std::string_view folder,
                                         std::string_view name, const std::stop_token& stop) const;
  // The size the upload run's own check found; throws the upload's failure.
  std::optional<std::int64_t> sizeAfterUpload(const ProcessOutput& output, const UploadConnection& connection,
                                              std::string_view folder, std::string_view name,
                                              const std::stop_token& stop) const;

  // After an upload cut while the server stored it: asks what the server kept. The same part of the
  // file kept twice is a full disk (servers reset the data connection when a write fails, and curl
  // never reads their 451): TransportError(quota). Otherwise throws `cut` again.
  [[noreturn]] void judgeCut(const TransportError& cut, const UploadConnection& connection,
                             std::string_view folder, std::string_view name, std::int64_t size,
                             std::optional<std::int64_t>& lastCut, const std::stop_token& stop) const;

  std::string curlPath_;
  std::vector<double> retryDelays_;
  RetrySleep sleep_;
  std::vector<std::string> extraArguments_;
  std::chrono::milliseconds stallLimit_;
};

}  // namespace tavimond
