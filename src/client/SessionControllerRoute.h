#pragma once
// How the composition root (or a test) gives the session controller the
// link's acknowledgement sender, which a host's header cannot name.

#include <YXSessionController.h>

#include "link/Acknowledgement.h"

struct YXSessionController::AcknowledgementRoute {
    yx::AcknowledgementSender acknowledge;  // the link's sendAcknowledgement
};
