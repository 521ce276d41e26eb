#pragma once
// The storage services of the tests, each a Node program started on 127.0.0.1
// port 0 and stopped by pid:
//   S3Service: s3rver behind our signature-checking front (tests/support/s3);
//   OnPremFileService: the HTTPS on-premises file service on a test CA
//   (tests/support/media), which records every request byte for byte.
// start() is false (with error()) when Node or s3rver is missing; scripts/setup.sh
// installs them.

#include "support/ScriptedAccountService.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yx::test {

// A Node program that prints "READY <port>" once it listens.
class NodeService {
  public:
    NodeService() = default;
    ~NodeService();
    NodeService(const NodeService&) = delete;
    NodeService& operator=(const NodeService&) = delete;

    bool start(const std::filesystem::path& script, const std::vector<std::string>& args,
               const std::filesystem::path& logFile);
    void stop();
    // Sends the signal to the running program; false when none runs.
    bool signal(int signal);
    int port() const { return port_; }
    const std::string& error() const { return error_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

class S3Service {
  public:
    S3Service(std::string accessKey = "AKIDYXTEST0001", std::string secret = "yx/secret+Key=1",
              std::string region = "eu-west-1", std::string bucket = "yx-media");
    bool start();
    const std::string& error() const { return node_.error(); }
    // Test-only throttle, set before start(): the front stops reading each
    // request body after `bytes` of it until releaseUploads(), so that an upload
    // stays in flight (the sender stalls once the socket buffers are full).
    void holdUploadsAfter(std::size_t bytes) { holdAfter_ = bytes; }
    // The same for the answers to downloads: after `bytes` of each the front
    // sends nothing more until the release (a connection gone silent).
    void holdDownloadsAfter(std::size_t bytes) { holdDownloadsAfter_ = bytes; }
    // Test-only, set before start(): answers to downloads announce no length
    // (chunked), so that a client learns a body's size only as it streams.
    void chunkDownloads() { chunkDownloads_ = true; }
    // Lets every held body through, both ways; nothing is held from then on.
    bool release();
    bool releaseUploads() { return release(); }
    std::string endpoint() const;  // "http://127.0.0.1:<port>"
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secret() const { return secret_; }
    const std::string& region() const { return region_; }
    const std::string& bucket() const { return bucket_; }
    // What a login answer hands out for this service (region, bucket, keys).
    ScriptedAccountService::Storage loginStorage() const;
    std::filesystem::path dataDir() const { return dir_.path() / "data"; }
    // One JSON line per request the front received (method, url, headers).
    std::filesystem::path requestLog() const { return dir_.path() / "requests.jsonl"; }

  private:
    TempDir dir_{"yx-s3"};
    NodeService node_;
    std::string accessKey_, secret_, region_, bucket_;
    std::optional<std::size_t> holdAfter_;
    std::optional<std::size_t> holdDownloadsAfter_;
    bool chunkDownloads_ = false;
};

class OnPremFileService {
  public:
    OnPremFileService(std::string accessKey = "ONPREMKEY0001",
                      std::string secret = "onprem@Secret16x");
    // Test-only, set before start(): the service speaks HTTP/2 (and still
    // HTTP/1.1), so a client may multiplex its transfers over one connection.
    void useHttp2() { http2_ = true; }
    // Test-only, set before start(): no download is answered until release().
    void holdDownloads() { hold_ = true; }
    bool release();
    bool start();
    const std::string& error() const { return node_.error(); }
    std::string host() const;  // "localhost:<port>"
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secret() const { return secret_; }
    const std::filesystem::path& caFile() const { return ca_.caCert; }
    std::filesystem::path filesDir() const { return dir_.path() / "files"; }
    // The recorded requests, in order: request-1.json, request-2.json, ...
    std::filesystem::path recordDir() const { return dir_.path() / "record"; }

  private:
    TempDir dir_{"yx-onprem"};
    TestCa testCa_;
    TestCaFiles ca_;
    NodeService node_;
    std::string accessKey_, secret_;
    bool http2_ = false;
    bool hold_ = false;
};

}  // namespace yx::test
