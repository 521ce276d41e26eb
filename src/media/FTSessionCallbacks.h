#pragma once
// The callbacks a transfer object registers with the storage: progress and
// completion handed to the main queue (cloud) or the transfer queue (on
// premises). Tests drive the progress rule through them.

#include <YXFTSession.h>

#include "media/StorageClient.h"

namespace yx::media {

struct CloudCallbacks {
    // Progress of a cloud transfer: the record is kept, and the session's
    // progress block runs when the fraction grew by more than 0.05 since the
    // last time it ran.
    static TransferWorker::Progress progress(std::shared_ptr<YXFTSession> self, std::string key,
                                             bool download);
    static StorageCompletion completion(std::shared_ptr<YXFTSession> self, std::string key,
                                        bool upload, bool profileImage, YXFTCompletionHandler done);
    static StorageCompletion onPremises(std::shared_ptr<YXFTSession> self, std::string key,
                                        bool upload, YXFTCompletionHandler done);
    static void refused(std::shared_ptr<YXFTSession> self, const std::string& key, Error why,
                        YXFTCompletionHandler done, bool upload);
    // The same for an on-premises request, on the transfer queue.
    static void refusedOnPremises(std::shared_ptr<YXFTSession> self, const std::string& key,
                                  Error why, YXFTCompletionHandler done);
};

}  // namespace yx::media
