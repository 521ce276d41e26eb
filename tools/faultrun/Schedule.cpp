/*
 * Turns a seed into a timed list of traffic and faults, and words each event for the log.
 * makeSchedule walks through the run's length drawing weighted events, adds the fault kinds the
 * walk missed, then sorts and numbers the result. Every choice comes from one generator, so the
 * order of the draws is part of the outcome: a draw added, dropped or moved changes what the same
 * seed gives from there on.
 */
#include "Schedule.h"

#include <algorithm>
#include <random>

namespace faultrun {

const char* toString(EventKind kind) {
    switch (kind) {
        case EventKind::Text:
            return "text";
        case EventKind::GroupText:
            return "group text";
        case EventKind::Edit:
            return "edit";
        case EventKind::DeleteForEveryone:
            return "delete for everyone";
        case EventKind::Read:
            return "read receipts";
        case EventKind::Kill:
            return "kill";
        case EventKind::Freeze:
            return "freeze";
        case EventKind::ForeignLock:
            return "foreign write lock";
        case EventKind::RelayRestartKeep:
            return "relay restart keeping";
        case EventKind::RelayRestartForget:
            return "relay restart forgetting";
        case EventKind::RelayRefuse:
            return "relay refuses";
        case EventKind::RelayIgnore:
            return "relay never answers";
        case EventKind::LogoutLogin:
            return "logout and login";
        case EventKind::SwitchAccount:
            return "account switch and back";
    }
    return "?";
}

// Only kinds aimed at one peer name it; faults show their span instead, as in "event 3 at 1200 ms:
// kill client 1 for 700 ms".
std::string describe(const Event& e) {
    std::string text = "event " + std::to_string(e.index) + " at " + std::to_string(e.at.count()) +
                       " ms: " + toString(e.kind) + " client " + std::to_string(e.client);
    switch (e.kind) {
        case EventKind::Text:
        case EventKind::Edit:
        case EventKind::DeleteForEveryone:
        case EventKind::Read:
            text += " peer " + std::to_string(e.peer);
            break;
        case EventKind::GroupText:
            break;
        default:
            text += " for " + std::to_string(e.span.count()) + " ms";
            break;
    }
    return text;
}

// Needs at least two clients and a positive length, as both end up as divisors in pick().
std::vector<Event> makeSchedule(std::uint64_t seed, std::chrono::milliseconds length, int clients) {
    using std::chrono::milliseconds;
    std::mt19937_64 dice(seed);
    // A plain remainder, as the standard fixes the engine's output but leaves the distributions'
    // algorithms to each library.
    const auto pick = [&](std::uint64_t n) { return static_cast<int>(dice() % n); };
    // The upper bound is exclusive: between(300, 1500) gives 300 to 1499 ms.
    const auto between = [&](int low, int high) { return milliseconds(low + pick(high - low)); };
    // Traffic most of the time, a fault now and then.
    struct Weight {
        EventKind kind;
        int weight;
    };
    static constexpr Weight kWeights[] = {
        {EventKind::Text, 30},
        {EventKind::GroupText, 14},
        {EventKind::Edit, 6},
        {EventKind::DeleteForEveryone, 5},
        {EventKind::Read, 9},
        {EventKind::Kill, 3},
        {EventKind::Freeze, 3},
        {EventKind::ForeignLock, 3},
        {EventKind::RelayRestartKeep, 1},
        {EventKind::RelayRestartForget, 1},
        {EventKind::RelayRefuse, 1},
        {EventKind::RelayIgnore, 1},
        {EventKind::LogoutLogin, 2},
    };
    int total = 0;
    // The weights add up to 79, of which 64 are traffic. SwitchAccount has no weight, so the walk
    // below never draws it.
    for (const auto& w : kWeights) total += w.weight;

    const auto spanOf = [&](EventKind kind) {
        switch (kind) {
            // Short outages: each failed connection doubles the client's
            // wait before the next one, and the run must settle in seconds.
            case EventKind::Kill:
                return between(300, 1500);
            case EventKind::Freeze:
                return between(500, 3000);
            case EventKind::ForeignLock:
                return between(1000, 3000);
            case EventKind::RelayRestartKeep:
            case EventKind::RelayRestartForget:
                return between(100, 800);
            case EventKind::RelayRefuse:
            case EventKind::RelayIgnore:
                return between(300, 1500);
            case EventKind::LogoutLogin:
                return between(200, 2000);
            case EventKind::SwitchAccount:
                return between(2000, 5000);
            default:
                return milliseconds(0);
        }
    };
    const auto make = [&](EventKind kind, milliseconds at) {
        Event e;
        e.at = at;
        e.kind = kind;
        e.client = pick(static_cast<std::uint64_t>(clients));
        // Steps 1 to clients - 1 places onward, so a client is never its own peer: client 2 of 3
        // gets (2+1+0)%3 = 0 or (2+1+1)%3 = 1.
        e.peer = (e.client + 1 + pick(static_cast<std::uint64_t>(clients - 1))) % clients;
        e.span = spanOf(kind);
        return e;
    };

    std::vector<Event> events;
    for (milliseconds at = between(200, 600); at < length; at += between(150, 600)) {
        int roll = pick(static_cast<std::uint64_t>(total));
        EventKind kind = EventKind::Text;
        // Takes weights off the roll until it falls below zero: 45 becomes 15 after Text, 1 after
        // GroupText and -5 after Edit, so Edit is chosen.
        for (const auto& w : kWeights)
            if ((roll -= w.weight) < 0) {
                kind = w.kind;
                break;
            }
        events.push_back(make(kind, at));
    }
    // Every kind of fault at least once; the account switch once, early enough
    // to come back before the end.
    for (EventKind kind : kFaultKinds) {
        const bool present = std::any_of(events.begin(), events.end(),
                                         [&](const Event& e) { return e.kind == kind; });
        // With 20 s the switch starts between 4000 and 8999 ms. The max keeps the divisor above
        // zero for tiny lengths.
        if (kind == EventKind::SwitchAccount)
            events.push_back(make(kind, milliseconds(length.count() / 5 +
                                                     pick(static_cast<std::uint64_t>(
                                                         std::max<long>(length.count() / 4, 1))))));
        else if (!present)
            events.push_back(
                make(kind, milliseconds(pick(static_cast<std::uint64_t>(length.count())))));
    }
    // Stable, so events at the same millisecond keep the order they were drawn in and the seed
    // still decides it.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    // Numbered only after sorting, so the index follows time. The run builds message bodies from
    // it, which keeps them distinct.
    for (std::size_t i = 0; i < events.size(); ++i) events[i].index = static_cast<int>(i + 1);
    return events;
}

}  // namespace faultrun
