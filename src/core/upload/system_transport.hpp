/*
 * Forwards each upload call to one of two transports it owns, chosen anew per call from the
 * connection's `transport` field. It keeps no record of a call itself: state such as the SFTP
 * session slots lives in the owned transports. Callers work with the common UploadTransport
 * interface and need not know which program does the transfer.
 */
#pragma once

// One transport for every protocol: SFTP connections go to the sftp transport, FTP and FTPS to the
// curl transport; results and errors are theirs unchanged.

#include "core/upload/curl_transport.hpp"
#include "core/upload/sftp_transport.hpp"

namespace tavimond {

class SystemTransport : public UploadTransport {
 public:
  SystemTransport(CurlTransport curl, SftpTransport sftp) : curl_(std::move(curl)), sftp_(std::move(sftp)) {}

  // curl at /usr/bin/curl and sftp at /usr/bin/sftp, both with these pauses between attempts.
  static SystemTransport standard(const std::vector<double>& retryDelays);

  std::vector<std::string> list(const UploadConnection& connection, std::string_view folder,
                                std::stop_token stop) const override {
    return pick(connection).list(connection, folder, std::move(stop));
  }
  std::optional<std::int64_t> remoteSize(const UploadConnection& connection, std::string_view folder,
                                         std::string_view name, std::stop_token stop) const override {
    return pick(connection).remoteSize(connection, folder, name, std::move(stop));
  }
  void send(const UploadConnection& connection, const std::filesystem::path& local, std::string_view folder,
            std::string_view name, const Progress& progress, std::stop_token stop,
            SendTrace* trace = nullptr) const override {
    pick(connection).send(connection, local, folder, name, progress, std::move(stop), trace);
  }
  std::optional<std::map<std::string, std::int64_t>> folderSizes(const UploadConnection& connection,
                                                                 std::string_view folder,
                                                                 std::stop_token stop) const override {
    return pick(connection).folderSizes(connection, folder, std::move(stop));
  }
  void removeRemains(const UploadConnection& connection, std::string_view folder, std::string_view name,
                     std::int64_t complete, std::optional<std::int64_t> before,
                     std::stop_token stop) const override {
    pick(connection).removeRemains(connection, folder, name, complete, before, std::move(stop));
  }

 private:
  // The reference points into this object, so it must not outlive it. Only `sftp` is tested for:
  // `ftp`, `ftpsExplicit` and `ftpsImplicit` fall through to curl, and so would a protocol added
  // to the enum later.
  const UploadTransport& pick(const UploadConnection& connection) const {
    if (connection.transport == UploadProtocol::sftp) return sftp_;
    return curl_;
  }

  CurlTransport curl_;
  // Copying a SystemTransport copies this member with its shared_ptr to the SessionSlots, so the
  // copies work with one common set of slots.
  SftpTransport sftp_;
};

inline SystemTransport SystemTransport::standard(const std::vector<double>& retryDelays) {
  // Both transports get their own copy of the delays. The remaining SftpTransport parameters keep
  // their defaults: the pause is `sleepUnlessStopped` and there are no extra arguments.
  return {CurlTransport("/usr/bin/curl", retryDelays), SftpTransport("/usr/bin/sftp", retryDelays)};
}

}  // namespace tavimond
