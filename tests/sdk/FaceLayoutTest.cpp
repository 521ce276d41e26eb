// The public classes that are faces (see support/FaceLayout.h).
#include <YXCall.h>
#include <YXChat.h>
#include <YXChatMedia.h>
#include <YXSms.h>
#include <YXStatus.h>

#include "support/FaceLayout.h"

#include <memory>

// Compares nothing at run time: each line hands YX_STATIC_ASSERT_FACE one public class and the
// bases it is expected to have, so a mismatch stops the build before any test starts.
YX_STATIC_ASSERT_FACE(YXCall, XYCallSession, std::enable_shared_from_this<YXCall>);
YX_STATIC_ASSERT_FACE(YXChat, XYChatDelegate, std::enable_shared_from_this<YXChat>);
YX_STATIC_ASSERT_FACE(YXChatMedia, std::enable_shared_from_this<YXChatMedia>);
YX_STATIC_ASSERT_FACE(YXSms, XYSmsDelegate, std::enable_shared_from_this<YXSms>);
YX_STATIC_ASSERT_FACE(YXStatus, XYChatDelegate, std::enable_shared_from_this<YXStatus>);
