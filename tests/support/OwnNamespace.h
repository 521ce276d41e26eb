#pragma once
// Runs the current test again, in a child process, inside a user and network
// namespace of its own (`unshare -Urn`: only a loopback interface, which is
// down, and no route), with `assignment` ("NAME=value") added to its
// environment so that the child knows where it runs. Its exit status, or -1.
// The start alone gives the child's pid (or -1), for children that run side by
// side, each in its own namespace; waitForChild() then gives each one's status.

#include "support/ChildProcess.h"

#include <string>

namespace yx::test {

inline pid_t startInOwnNetworkNamespace(const std::string& assignment) {
    return startCurrentTestInAChild(assignment, {"unshare", "-Urn"});
}

inline int rerunInOwnNetworkNamespace(const std::string& assignment) {
    return waitForChild(startInOwnNetworkNamespace(assignment)).value_or(-1);
}

}  // namespace yx::test
