// The link's lifecycle: status reports, reconnect requests, which thread holds
// the streams after a restart, and restarts from inside the dispatch.

#include "link/LinkHarness.h"

#include <YXKeys.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace yx::test {
namespace {

using platform::RunLoop;

// Code 104 is ECONNRESET on Linux. The trust field keeps its default here, so a loss with this
// error brings a reconnect request but no "host must mend" line.
const StreamError kReset{"posix", 104, "Connection reset by peer", "Try again", "The peer reset"};

// Does no waiting of its own: a script that needs the opens handled before its next step calls
// settleNetwork() afterwards. The output's open is the one that yields status 2.
void openBoth(const FakePair& p) {
    p.input->fire(StreamEvent::OpenCompleted);
    p.output->fire(StreamEvent::OpenCompleted);
}

// Runs fn on the main loop (pumped by the test thread) and waits for it.
void onMain(const std::function<void()>& fn) {
    // Code posted here runs with the main loop as its current loop. A restart made this way
    // therefore puts the new streams on the main thread, which two scenarios below depend on.
    RunLoop::main().post(fn);
    LinkHarness::settle(&RunLoop::main());
}

// Cuts the bytes a fake output stream received back into frames and returns their kinds in the
// order written, so a test can compare what was sent without spelling out the wire bytes.
std::vector<std::int32_t> writtenKinds(const FakeOutputStream& out) {
    FrameCutter cutter;
    const auto bytes = out.written();
    cutter.append(bytes);
    // The extra byte cannot be counted as a frame itself: a frame has 10 bytes around its payload,
    // as in frameOf(9, "a") with its 11.
    cutter.append(std::vector<std::uint8_t>{0});  // lets a trailing empty frame through
    std::vector<std::int32_t> kinds;
    FrameCutter::Frame f;
    // Stops at the first status other than Frame, so an incomplete tail adds no kind. Without
    // consume() the same frame would be peeked again without end.
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        kinds.push_back(f.kind);
        cutter.consume();
    }
    return kinds;
}

// One row of the lifecycle table: the reachability the harness starts with, the steps to drive,
// and the whole journal they must leave behind.
struct Scenario {
    const char* name;
    YXNetworkStatus reachableAtStart;
    std::function<void(LinkHarness&)> script;
    // Compared whole and in order, so an extra line fails just as a missing one does. The suffix
    // names the thread that made the report: @net for the network thread, @main for the main one.
    std::vector<std::string> expected;
};

// The scripts run on the test thread, which is also the main thread. Calls that script code makes
// directly, such as stop(), therefore report @main, while stream events of a link started with
// start() report @net.
TEST(YXNetworkLifecycleTest, Scenarios) {
    const std::vector<Scenario> scenarios = {
        // No default route is no proof that the service cannot be reached (a LAN
        // or on-premises service, policy routing, a VPN): the attempt decides.
        {"start without a default route still tries, and a service it reaches reports 2",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             // The streams are opened on the network thread, so a script has to wait for the pair
             // before it can fire events on it.
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
         },
         {"status 2 @net"}},

        // Without a default route a failed attempt is no proof either (the
        // service restarting, or starting after the client): it is a loss like
        // any other, tried again by the client through the back-off.
        {"start without a default route whose attempt fails asks for a reconnect and reports 1",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             p.input->fail(kReset);
             // The loss must be handled before the route returns. The journal expects the two @net
             // lines first, and the later status 1 @main comes from the reachability change alone.
             h.settleNetwork();
             h.setReachability(YXNetworkStatusWiFi);  // a route again: 1
             // Still one pair: the link asks for a reconnect but opens nothing by itself, and this
             // script installs no onReconnect hook.
             EXPECT_EQ(h.factory->count(), 1u);
         },
         {"reconnect input @net", "status 1 @net", "status 1 @main"}},

        {"an attempt without a default route that ends before connecting reports 1",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             // An end of stream, unlike an error, brings no reconnect line; status 1 is its whole
             // report.
             p.input->fire(StreamEvent::EndEncountered);
             h.settleNetwork();
         },
         {"status 1 @net"}},

        {"the link's own close without a default route reports 0",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // Lets status 2 reach the journal before stop() closes the streams.
             h.settleNetwork();
             // The status after a stop depends on the route: 0 here without one, 1 in the last
             // scenario of the table, which has Wi-Fi.
             h.link->stop();
         },
         {"status 2 @net", "status 0 @main"}},

        // What only the host can mend is told once per run of the same
        // failure, before the status of each attempt, and again once a
        // connection has opened in between.
        {"a trust failure is told to the host once per run",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             // Five attempts: the first is told as 1, the second is the same failure and stays
             // untold, the third is told as 2 because the trust value changed. The fourth opens,
             // which ends the run, so the fifth is told as 2 again although it repeats the third.
             StreamError untrusted{"tls", 20, "TLS handshake failed: certificate verify failed", "",
                                   ""};
             untrusted.trust = platform::TrustFailure::NotTrusted;
             // Both errors carry the same text, so the second "host must mend" line can come only
             // from the different trust value.
             StreamError otherName = untrusted;
             otherName.trust = platform::TrustFailure::OtherName;
             h.link->start();
             h.waitForPair(1).output->fail(untrusted);
             h.settleNetwork();
             h.link->start();
             h.waitForPair(2).output->fail(untrusted);  // the same again: not told
             h.settleNetwork();
             h.link->start();
             h.waitForPair(3).output->fail(otherName);
             h.settleNetwork();
             h.link->start();
             // Pair 4 opens and is replaced at once by the next start. The journal shows its
             // status 2 but no loss for it, since replacing a connection is not reported as one.
             openBoth(h.waitForPair(4));
             h.link->start();
             h.waitForPair(5).output->fail(otherName);
             h.settleNetwork();
         },
         {"host must mend 1 'TLS handshake failed: certificate verify failed' @net",
          "reconnect output @net", "status 1 @net", "reconnect output @net", "status 1 @net",
          "host must mend 2 'TLS handshake failed: certificate verify failed' @net",
          "reconnect output @net", "status 1 @net", "status 2 @net",
          "host must mend 2 'TLS handshake failed: certificate verify failed' @net",
          "reconnect output @net", "status 1 @net"}},

        // A connection made without a default route shows that none is needed
        // to reach the service: its loss is a loss like any other, restarted by
        // the client, whatever the kind of loss.
        {"a connection made without a default route that fails asks for a reconnect and reports 1",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // The request and status 1 match those of an attempt that fails before opening; the
             // difference is the status 2 that comes first.
             p.input->fail(kReset);
             h.settleNetwork();
         },
         {"status 2 @net", "reconnect input @net", "status 1 @net"}},

        {"a connection made without a default route that ends reports 1",
         YXNetworkStatusNoInternet,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // Same connection, other kind of loss: status 1 follows again, this time without a
             // reconnect request.
             p.input->fire(StreamEvent::EndEncountered);
             h.settleNetwork();
         },
         {"status 2 @net", "status 1 @net"}},

        {"only the output stream's open reports 2, once per connection",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             EXPECT_NE(p.input->scheduledOn(), h.mainThread);  // on the network thread
             // The input's open adds no line, and neither does the output's second one. Were
             // either counted, the journal would hold more than one status 2.
             p.input->fire(StreamEvent::OpenCompleted);
             p.output->fire(StreamEvent::OpenCompleted);
             p.output->fire(StreamEvent::OpenCompleted);
         },
         {"status 2 @net"}},

        {"a second start replaces the connection and closes the first",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p1 = h.waitForPair(1);
             h.link->start();
             FakePair p2 = h.waitForPair(2);
             // Checked as soon as the second pair exists, with no settling in between: the old
             // streams have to be closed before the new ones are made.
             EXPECT_TRUE(p1.input->isClosed() && p1.output->isClosed());
             EXPECT_EQ(h.link->outputStream(), p2.output);
             p1.output->fire(StreamEvent::OpenCompleted);  // closed: never heard
             openBoth(p2);
         },
         {"status 2 @net"}},

        {"error while reachable closes both streams and asks the client to reconnect",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // Just the input fails, yet both streams must end up closed, because a connection is
             // usable only as a pair.
             p.input->fail(kReset);
             // Closing happens on the network thread, so isClosed() is read after that thread has
             // settled.
             h.settleNetwork();
             EXPECT_TRUE(p.input->isClosed());
             EXPECT_TRUE(p.output->isClosed());
         },
         {"status 2 @net", "reconnect input @net", "status 1 @net"}},

        {"errors on both streams of one connection are reported once",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // Three losses in a row on one connection. The first is reported and names the input;
             // the output's error and the end that follow add nothing, or the client would be
             // asked to reconnect several times for one loss.
             p.input->fail(kReset);
             p.output->fail(kReset);
             p.input->fire(StreamEvent::EndEncountered);
             h.settleNetwork();
             EXPECT_TRUE(p.input->isClosed() && p.output->isClosed());
         },
         {"status 2 @net", "reconnect input @net", "status 1 @net"}},

        {"a client that restarts on the error gets no status for the failed stream",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             // The hook restarts the link while the error is still being reported. By the time the
             // link would send status 1, the failed pair has been replaced, so that status must be
             // dropped: a client that restarts on status 1 would otherwise tear down the new
             // connection.
             h.onReconnect = [&h] { h.link->restart(); };
             h.link->start();
             FakePair p = h.waitForPair(1);
             // Kept from before the failure, to be compared with the loop of the replacement pair.
             RunLoop* streamLoop = p.input->loop();
             openBoth(p);
             p.output->fail(kReset);
             FakePair p2 = h.waitForPair(2);
             EXPECT_EQ(p2.input->loop(), streamLoop);  // restarted on the stream thread
             EXPECT_TRUE(p.input->isClosed());
             openBoth(p2);
         },
         {"status 2 @net", "reconnect output @net", "status 2 @net"}},

        {"error after the default route went asks for a reconnect and reports 1",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             // Status 2 comes from the network thread and status 0 from the main one, so without
             // this wait their order in the journal would be left to chance.
             h.settleNetwork();
             h.setReachability(YXNetworkStatusNoInternet);
             // The route is already gone, but this loss still reports 1 and not 0: a stream error
             // is treated alike with and without a default route.
             p.input->fail(kReset);
         },
         {"status 2 @net", "status 0 @main", "reconnect input @net", "status 1 @net"}},

        {"end of stream dispatches the complete frames read so far, then reports 1",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             auto bytes = frameOf(9, "a");
             for (auto b : frameOf(10, "bc")) bytes.push_back(b);
             const std::size_t complete = bytes.size();  // 11 + 12 = 23
             for (auto b : frameOf(11, "partial")) bytes.push_back(b);
             // Leaves 23 + 5 = 28 bytes. The last five are fewer than the 10 a frame needs around
             // its payload, so frame 11 stays incomplete and must not appear in the journal.
             bytes.resize(complete + 5);
             // One read takes both frames; bytes are still available, so nothing is cut yet.
             p.input->setMaxPerRead(complete);
             p.input->deliverBytes(bytes);
             // The end arrives while both complete frames are read but not yet dispatched. They
             // must go out before status 1, or the last data the peer sent would be lost with the
             // connection.
             p.input->fire(StreamEvent::EndEncountered);
             h.settleNetwork();
             EXPECT_TRUE(p.input->isClosed());
             EXPECT_TRUE(p.output->isClosed());
         },
         {"status 2 @net", "frame 9 'a' @net", "frame 10 'bc' @net", "status 1 @net"}},

        // Status 1 makes the client restart the link: a route that appears
        // while the connection is up must not cost that connection.
        {"Wi-Fi to cellular reports nothing; losing the network 0; regaining it while "
         "connected nothing",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             h.settleNetwork();
             // Four changes, one line: Wi-Fi to cellular is silent, losing the route gives 0, and
             // both the return to Wi-Fi and the move to cellular are silent because the connection
             // is still up.
             h.setReachability(YXNetworkStatusCellular);
             h.setReachability(YXNetworkStatusNoInternet);
             h.setReachability(YXNetworkStatusWiFi);
             h.setReachability(YXNetworkStatusCellular);
             EXPECT_EQ(h.factory->count(), 1u);  // reachability never opens or closes
             EXPECT_FALSE(p.input->isClosed() || p.output->isClosed());
         },
         {"status 2 @net", "status 0 @main"}},

        {"regaining the network while the connection is still opening reports 1",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             // The pair is never opened, so the link is not yet connected when the route returns.
             // That is why status 1 follows here and not in the scenario above.
             h.waitForPair(1);
             h.setReachability(YXNetworkStatusNoInternet);
             h.setReachability(YXNetworkStatusWiFi);
         },
         {"status 0 @main", "status 1 @main"}},

        {"regaining the network after the connection was lost reports 1",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p = h.waitForPair(1);
             openBoth(p);
             h.settleNetwork();
             h.setReachability(YXNetworkStatusNoInternet);
             p.input->fire(StreamEvent::EndEncountered);
             // The link must know that the connection has gone before the route returns; if it
             // still counted as connected, regaining the network would report nothing. The two
             // status 1 lines thus have separate causes, the end @net and the route @main.
             h.settleNetwork();
             h.setReachability(YXNetworkStatusWiFi);
         },
         {"status 2 @net", "status 0 @main", "status 1 @net", "status 1 @main"}},

        {"restart from the main loop moves events, dispatch and writes to the main thread",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p1 = h.waitForPair(1);
             openBoth(p1);
             h.settleNetwork();
             // The thread that calls restart() decides where the new streams live. The first pair
             // was on the network thread, and the second must move to the main loop with its
             // events, dispatch and writes.
             onMain([&h] { h.link->restart(); });
             FakePair p2 = h.waitForPair(2);
             EXPECT_EQ(p2.input->scheduledOn(), h.mainThread);
             EXPECT_EQ(p2.input->loop(), &RunLoop::main());
             EXPECT_TRUE(p1.input->isClosed() && p1.output->isClosed());
             openBoth(p2);
             p2.input->deliverBytes(frameOf(9, "x"));
             h.link->sendFrame(9, bytesOf("y"));
             // Nothing but the test thread runs the main loop, so the opens, the delivery and the
             // write for the second pair are handled here.
             LinkHarness::settle(&RunLoop::main());
             EXPECT_EQ(writtenKinds(*p2.output), std::vector<std::int32_t>{9});
             // The check of the written kinds above has shown that a write took place, so this
             // loop has a thread to compare.
             for (auto id : p2.output->writerThreads()) EXPECT_EQ(id, h.mainThread);
             EXPECT_TRUE(p1.output->written().empty());
         },
         {"status 2 @net", "status 2 @main", "frame 9 'x' @main"}},

        {"restart from inside the dispatch drops the rest of the old buffer",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             // Called from the dispatch of a frame. Kind 7 restarts the link while the buffer that
             // held that frame is still being worked through.
             h.onFrame = [](YXNetwork& link, std::int32_t kind) {
                 if (kind == 7) link.restart();
             };
             h.link->start();
             FakePair p1 = h.waitForPair(1);
             openBoth(p1);
             auto bytes = frameOf(7, "a");
             for (auto b : frameOf(8, "b")) bytes.push_back(b);
             for (auto b : frameOf(9, "c")) bytes.push_back(b);
             // One delivery holds frames 7, 8 and 9. The restart inside 7 makes 8 and 9 leftovers
             // of a closed connection: they must neither be dispatched nor run into the bytes of
             // the second pair, whose frame 10 has to come out whole.
             p1.input->deliverBytes(bytes);
             FakePair p2 = h.waitForPair(2);
             EXPECT_TRUE(p1.input->isClosed());
             openBoth(p2);
             p2.input->deliverBytes(frameOf(10, "d"));
         },
         {"status 2 @net", "frame 7 'a' @net", "status 2 @net", "frame 10 'd' @net"}},

        {"stop reports, forgets the login id, and the next connection sends only the five kinds",
         YXNetworkStatusWiFi,
         [](LinkHarness& h) {
             h.link->start();
             FakePair p1 = h.waitForPair(1);
             openBoth(p1);
             // The request carries the login id that stop() must make the link forget.
             h.link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}});
             h.settleNetwork();
             EXPECT_EQ(writtenKinds(*p1.output), std::vector<std::int32_t>{7});
             h.link->stop();
             EXPECT_FALSE(h.link->loginID().has_value());
             EXPECT_TRUE(p1.output->isClosed());
             // This restart runs on the main loop, so the second pair reports @main and its writes
             // need the main loop to be settled.
             onMain([&h] { h.link->restart(); });
             FakePair p2 = h.waitForPair(2);
             openBoth(p2);
             // Without a login id a request of kind 9 is held back, while kind 3 may go out.
             // Sending 9 first shows that it was not written ahead of the 3 that follows.
             h.link->sendAsyncRequest({{kQZMessageType, 9}, {kQZRemoteNumber, "15550002"}});
             h.link->sendAsyncRequest({{kQZMessageType, 3}, {kQZOTP, "1234"}});
             LinkHarness::settle(&RunLoop::main());
             EXPECT_EQ(writtenKinds(*p2.output), std::vector<std::int32_t>{3});
         },
         {"status 2 @net", "status 1 @main", "status 2 @main"}},
    };

    // A fresh harness per row keeps journals and pair counts apart. Scripts may return with events
    // outstanding, so both loops are settled before the comparison.
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        LinkHarness h(s.reachableAtStart);
        s.script(h);
        h.settleNetwork();
        LinkHarness::settle(&RunLoop::main());
        EXPECT_EQ(h.journal.lines(), s.expected);
    }
}

// A port is taken as configured, never narrowed: one outside 1-65535 opens
// nothing, reports not connected, and is logged once however often the client
// tries again. The bounds themselves connect.
TEST(YXNetworkLifecycleTest, PortOutsideTheValidRangeOpensNothing) {
    // Cut to 16 bits, 70000 would become 4464, and both -1 and the largest value 65535, which all
    // look valid. Checking the full 64-bit value is what tells them apart from real ports.
    const std::vector<std::int64_t> badPorts = {0, -1, 65536, 70000,
                                                std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t port : badPorts) {
        SCOPED_TRACE(port);
        // Declared before the harness, so the capture is in place when the link is built and
        // outlives it.
        LogCapture log;
        LinkHarness h(YXNetworkStatusWiFi, nullptr, {"svc.example.test", port, ""});
        h.link->start();
        ASSERT_TRUE(waitUntil([&] { return h.journal.size() >= 1; }));
        std::thread([&h] { h.link->restart(); }).join();  // opens on the network thread
        // The second status shows that the restart was taken up and refused as well; only then
        // does a single log line prove that repeats are not logged.
        ASSERT_TRUE(waitUntil([&] { return h.journal.size() >= 2; }));
        h.settleNetwork();
        EXPECT_EQ(h.journal.lines(), (std::vector<std::string>{"status 1 @net", "status 1 @net"}));
        EXPECT_EQ(h.factory->count(), 0u);
        const auto lines = log.lines();
        const auto logged = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("port " + std::to_string(port) + " is outside 1-65535") !=
                   std::string::npos;
        });
        EXPECT_EQ(logged, 1);
    }
    for (const std::int64_t port : {1, 65535}) {
        SCOPED_TRACE(port);
        LinkHarness h(YXNetworkStatusWiFi, nullptr, {"svc.example.test", port, ""});
        h.link->start();
        // The number the stream factory receives must equal the configured one.
        EXPECT_EQ(h.waitForPair(1).endpoint.port, port);
    }
}

// The link must not keep its delegate alive. Both owners let go, the local pointer and the
// harness's own, so a delegate that had not expired would mean a strong reference inside the link.
TEST(YXNetworkLifecycleTest, DelegatesAreHeldWeakly) {
    LinkHarness h(YXNetworkStatusNoInternet);
    auto d = std::make_shared<JournalDelegate>(h);
    h.link->setDelegate(d);
    EXPECT_EQ(h.link->delegate().lock(), d);
    d.reset();
    h.delegate.reset();
    EXPECT_TRUE(h.link->delegate().expired());
    h.link->start();  // reports to nobody, and does not crash
    EXPECT_TRUE(h.journal.lines().empty());
}

// The shared instance belongs to the whole process. This test needs to be the first to touch it,
// because configureShared() refuses once the instance exists.
TEST(YXNetworkLifecycleTest, SharedInstanceIsCreatedOnceAcrossThreads) {
    LinkCollaborators c;
    c.streamFactory = std::make_shared<FakeStreamFactory>();
    c.reachabilityStatus = [] { return YXNetworkStatusNoInternet; };
    c.endpoint = [] { return platform::TlsEndpoint{"svc.example.test", 4443, ""}; };
    ASSERT_TRUE(YXNetwork::configureShared(c));
    // One slot per thread, so the threads write without a lock. The slots are read after the block
    // below has ended, where the jthreads join.
    std::vector<YXNetwork*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &YXNetwork::sharedInstance(); });
    }
    for (YXNetwork* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_FALSE(YXNetwork::configureShared(c));  // too late once it exists
}

}  // namespace
}  // namespace yx::test
