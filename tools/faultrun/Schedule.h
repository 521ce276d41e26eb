#pragma once
// The fault run's schedule: traffic and faults at times a seed picks. The same
// seed, length and client count give the same schedule, event for event.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace faultrun {

enum class EventKind {
    Text,                // a one-to-one text to `peer`
    GroupText,           // a text to the run's group
    Edit,                // an edit of the client's newest text to `peer`
    DeleteForEveryone,   // the client's newest text to `peer`, deleted for everyone
    Read,                // read receipts for what `peer` sent the client
    Kill,                // SIGKILL, then a start on the same folder after `span`
    Freeze,              // SIGSTOP, SIGCONT after `span`
    ForeignLock,         // another connection holds the store's write lock for `span`
    RelayRestartKeep,    // the relay cuts everything and is down for `span`
    RelayRestartForget,  // the same, and it forgets its recent acknowledgements
    RelayRefuse,         // new connections refused for `span` (the client's is cut)
    RelayIgnore,         // new connections never answered for `span` (the client's is cut)
    LogoutLogin,         // a logout, then the same account's login after `span`
    SwitchAccount,       // a logout, the spare account's login with a text at once,
                         // then after `span` a logout and the client's own login again
};
const char* toString(EventKind kind);

// The kinds of fault a schedule holds at least once.
inline constexpr EventKind kFaultKinds[] = {EventKind::Kill,
                                            EventKind::Freeze,
                                            EventKind::ForeignLock,
                                            EventKind::RelayRestartKeep,
                                            EventKind::RelayRestartForget,
                                            EventKind::RelayRefuse,
                                            EventKind::RelayIgnore,
                                            EventKind::LogoutLogin,
                                            EventKind::SwitchAccount};

struct Event {
    int index = 0;  // its place in the schedule, from 1
    std::chrono::milliseconds at{0};
    EventKind kind = EventKind::Text;
    int client = 0;  // 0 .. clients - 1
    int peer = 0;    // another client, where the kind has one
    std::chrono::milliseconds span{0};
};
std::string describe(const Event& event);

std::vector<Event> makeSchedule(std::uint64_t seed, std::chrono::milliseconds length, int clients);

}  // namespace faultrun
