#pragma once
// What media objects work with, and the hooks that point the chat services'
// media seam at them: built by the composition root (or a test). A host never
// builds one, nor sees it: YXChatMedia.h does not name it.

#include <YXChatMedia.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace yx {

struct ChatServices;
namespace media {
struct TransferContext;
}

// Empty members take the SDK's defaults: the shared transfer set-up, the
// store's data folder, the settings, the pictures folder, the global
// background queue.
struct ChatMediaServices {
    std::shared_ptr<media::TransferContext> transfers;
    std::filesystem::path dataFolder;
    std::function<bool()> saveToCameraRoll;
    std::function<bool()> autoDownload;
    std::shared_ptr<YXPhotoLibrary> photoLibrary;
    // Runs decoding work (a thumbnail made again) off the thread that asked,
    // which may be the link's.
    std::function<void(std::function<void()>)> background;
};

// Points the chat services' media seam at the media objects made with
// `media` (which must outlive them; null: the SDK's defaults): unsent media
// rows and waiting downloads are taken up by retryPendingRequests, and received
// media start their downloads.
void installChatMediaHooks(ChatServices& chat, const ChatMediaServices* media);

}  // namespace yx
