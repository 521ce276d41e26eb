#pragma once
// The transfer context the storage tests build their sessions and uploaders
// on: a context whose main queue is RunLoop::main(), pumped by the test, and
// whose on-premises completions run on the worker thread and are handed to the
// main loop too, so that a test waits for both the same way. It records the
// transfer statuses set on rows and keeps its files in a folder of its own.

#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>

#include "media/TransferContext.h"
#include "support/NodeServices.h"
#include "support/TempDir.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yx::media {

struct TransferHarness {
    test::TempDir dir;
    std::shared_ptr<TransferContext> ctx = std::make_shared<TransferContext>();
    TransferEnvironment env;
    std::optional<config::CloudStorageCredentials> credentials;
    StorageNames names{"yx-media", "perm", "tmp", "rec"};
    platform::NotificationCenter notifications;
    std::vector<std::pair<std::string, std::int64_t>> statuses;

    explicit TransferHarness(std::string_view dirPrefix = "yx-ft") : dir(dirPrefix) {
        ctx->worker = TransferWorker::create();
        ctx->environment = [this] { return env; };
        ctx->credentials = [this] { return credentials; };
        ctx->names = [this] { return names; };
        ctx->mainQueue = [](std::function<void()> fn) {
            platform::RunLoop::main().post(std::move(fn));
        };
        ctx->transferQueue = ctx->mainQueue;
        ctx->notifications = &notifications;
        ctx->setTransferStatus = [this](const std::string& id, std::int64_t s) {
            statuses.emplace_back(id, s);
        };
        ctx->documents = [this] { return dir.path(); };
    }
    TransferHarness(const TransferHarness&) = delete;
    TransferHarness& operator=(const TransferHarness&) = delete;

    void useS3(const test::S3Service& s3) {
        credentials = config::CloudStorageCredentials{s3.accessKey(), s3.secret(), s3.region()};
        names.bucket = s3.bucket();
        env.storageEndpoint = s3.endpoint();
    }

    void useOnPremises(const test::OnPremFileService& service) {
        env.onPremises = true;
        env.onPremisesService = {service.host(), service.accessKey(), service.secret(),
                                 service.caFile()};
    }
};

}  // namespace yx::media
