#pragma once
// What a transfer object works with: the worker, the storage set-up read at
// each transfer, the queues its callbacks go to, the notification centre and
// the store. The SDK installs one shared set-up; tests build their own.

#include "config/CloudStorageDefaults.h"
#include "media/StorageClient.h"

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class YXDataStore;

namespace yx::media {

// Read from the configuration at every operation (the switch may change).
struct TransferEnvironment {
    bool onPremises = false;  // "YXOnpremisesEnable"
    OnPremisesService
        onPremisesService;  // "YXOnpremisesHost", "YXOnpremisesAccessKey", "YXOnpremisesSecret"
    std::string storageEndpoint;                  // "YXStorageEndpoint"
    std::optional<std::filesystem::path> caFile;  // "YXTrustedCAFile"
};

// Bucket and folder names, from the settings the login fills.
struct StorageNames {
    std::string bucket;
    std::string permanentFolder;
    std::string temporaryFolder;
    std::string callRecordingFolder;
};

// The environment from a configuration property list (a missing file or key
// means off / empty). A relative CA path is taken from the file's folder.
TransferEnvironment environmentFromConfigurationFile(const std::filesystem::path& file);
// The names from YXSettings.
StorageNames storageNamesFromSettings();

struct TransferContext {
    std::shared_ptr<TransferWorker> worker;
    std::function<TransferEnvironment()> environment;
    std::function<std::optional<config::CloudStorageCredentials>()> credentials;
    std::function<StorageNames()> names;
    // Cloud progress and completions (the main queue).
    std::function<void(std::function<void()>)> mainQueue;
    // On-premises completions (one serial queue).
    std::function<void(std::function<void()>)> transferQueue;
    platform::NotificationCenter* notifications = nullptr;
    // Sets a history row's transfer status (call recordings record their
    // outcome with it); empty: rows are not touched.
    std::function<void(const std::string& messageID, std::int64_t transferStatus)>
        setTransferStatus;
    // The folder holding "recordings".
    std::function<std::filesystem::path()> documents;
    // Downloads of sessions on this context stop beyond this many bytes
    // (thumbnails); none: no cap.
    std::optional<std::int64_t> maxDownloadBytes;
    // Downloads of sessions on this context fail when shorter than this (the
    // size a message gave its file); none: the size is not known.
    std::optional<std::int64_t> expectedDownloadBytes;

    // The SDK's set-up: the shared worker, the configuration file in the
    // resources folder, the login's credentials, the settings, RunLoop::main(),
    // a serial transfer queue and the default notification centre; rows in
    // the store are not touched.
    static std::shared_ptr<TransferContext> defaults();
    // The set-up the SDK built (the defaults, marking call rows in its store);
    // a fresh defaults() before the SDK is built.
    static std::shared_ptr<TransferContext> shared();
};

// The credentials a cloud transfer may use now: none when the login has not
// handed any out yet, or when the bucket name is not one cloud storage
// accepts (logged), which leaves cloud storage off as if not configured.
[[nodiscard]] std::optional<config::CloudStorageCredentials> cloudCredentials(
    const TransferContext& context, const StorageNames& names);

}  // namespace yx::media
