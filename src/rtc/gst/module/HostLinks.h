#pragma once
// The host the call module was opened with (CallModuleHost): the module's
// definitions of the SDK's engine log, main queue and loop threads call
// through it, so that the module's code reaches the SDK's one copy of each.

#include <rtc/CallModule.h>

namespace yx::rtc {

// Set once, when the module is opened, before any engine code runs.
void setCallModuleHost(const CallModuleHost* host);

}  // namespace yx::rtc
