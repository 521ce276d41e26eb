/*
 * Checks the registry's life cycle second by second: an id is issued with an empty placeholder, a
 * request is stored under it, and then it is resent, timed out, answered, replaced, ended or
 * forgotten. The fixture gives each test a fresh registry on the main loop and a manual clock;
 * advanceTo moves the clock and turns the loop, and the resend callback and timeout handlers stamp
 * what happens with the current second. Nothing timed happens unless a test calls advanceTo.
 * Internal steps such as lookup, take and remove go through YXIDGeneratorTestPeer. Expected times
 * are seconds since the fixture was built, or since a base taken at the start of a case.
 */
#include "link/YXIDGenerator.h"
#include "link/AnswerKinds.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using yx::platform::ManualTimeSource;
using yx::platform::RunLoop;

namespace {

// Builds equal contents for equal arguments, which lets a test compare a resent request with a
// newly built one. The id written here is independent of the one the registry issues; several
// tests pass 0 or a predicted number because they build the request before they have an id.
std::shared_ptr<YXRequest> makeRequest(std::uint64_t id, std::string body = "hello") {
    auto r = std::make_shared<YXRequest>();
    (*r)[kQZMessageType] = 31;
    (*r)[kQZTransactionId] = id;
    (*r)[kQZChatMessage] = std::move(body);
    return r;
}

// The registry on a main loop driven by a manual clock, with every resend and
// timeout recorded together with the (manual) second it happened at.
class YXIDGeneratorTest : public ::testing::Test {
  protected:
    // The clock is installed before the registry is built on the main loop. A failed ASSERT here
    // makes gtest skip the test body, so no test runs with a null registry_.
    void SetUp() override {
        ASSERT_TRUE(RunLoop::configureMain(clock_));
        registry_ = std::make_unique<YXIDGenerator>(RunLoop::main(), [this](const YXRequest& r) {
            resends_.push_back({elapsed(), r});
        });
    }

    // Whole seconds since the fixture was built; duration_cast drops any fraction, though
    // advanceTo moves in full seconds and leaves none.
    int elapsed() const {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - start_).count());
    }

    // Moves the clock one second at a time, running what falls due at each step.
    void advanceTo(int seconds) {
        // The target is an absolute second, not a distance, and one already reached does nothing.
        // Single steps matter because handlers stamp events with elapsed(): one jump to 60 would
        // record a resend due at 5 as happening at 60.
        while (elapsed() < seconds) {
            clock_->advance(1s);
            // Several turns per second let work posted by one turn run within the same second. The
            // loop ends early once runOnce returns false, and the limit of 4 keeps a loop that
            // stays busy from hanging the test.
            for (int i = 0; i < 4 && RunLoop::main().runOnce(); ++i) {
            }
        }
    }

    // The returned handler captures the fixture, so one recorder serves several registrations;
    // their calls land in timeouts_ in the order they arrive.
    YXIDGenerator::TimeoutHandler recordTimeout() {
        return [this](const YXError& e) {
            EXPECT_TRUE(RunLoop::main().isCurrent()) << "timeouts arrive on the main loop";
            timeouts_.push_back({elapsed(), e});
        };
    }

    struct Resend {
        int at;
        YXRequest request;
    };
    struct Timeout {
        int at;
        YXError error;
    };

    // Must stay declared before start_, whose initializer reads the clock; members are initialized
    // in declaration order.
    std::shared_ptr<ManualTimeSource> clock_ = std::make_shared<ManualTimeSource>();
    yx::platform::TimePoint start_ = clock_->now();
    std::unique_ptr<YXIDGenerator> registry_;
    std::vector<Resend> resends_;
    std::vector<Timeout> timeouts_;
};

TEST_F(YXIDGeneratorTest, IdsCountFromZeroAndHoldAPlaceholderUntilARequestIsStored) {
    const auto first = registry_->generateTransactID();
    const auto second = registry_->generateTransactID();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);

    // lookup has three outcomes that the tests tell apart: an empty optional for an unknown id, an
    // optional holding a null pointer for an id without a request, and an optional holding the
    // request.
    auto placeholder = YXIDGeneratorTestPeer::lookup(*registry_, first);
    ASSERT_TRUE(placeholder.has_value()) << "a fresh id is registered";
    EXPECT_EQ(*placeholder, nullptr) << "with no request yet";

    auto request = makeRequest(first);
    registry_->updateTransactID_withRequest(first, request);
    // Comparing shared pointers compares identity, so this proves the very object passed in is
    // registered, not an equal copy. It is asked twice to show that looking up does not consume
    // the entry.
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, first), std::optional(request));
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, first), std::optional(request))
        << "lookup keeps it";

    auto replacement = makeRequest(first, "again");
    registry_->updateTransactID_withRequest(first, replacement);
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, first), std::optional(replacement));

    const auto third = registry_->generateTransactIDForRequest(makeRequest(2));
    EXPECT_EQ(third, 2u);
    ASSERT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, third).value());

    YXIDGeneratorTestPeer::remove(*registry_, first);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, first).has_value());
    // A second removal of the same id and the removal of one never issued must both be harmless,
    // since an answer and an expiry can each try to forget a transaction.
    YXIDGeneratorTestPeer::remove(*registry_, first);  // unknown ids are ignored
    YXIDGeneratorTestPeer::remove(*registry_, 999);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, 999).has_value());
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, second).has_value())
        << "others untouched";
}

TEST_F(YXIDGeneratorTest, TimeoutAfterTenSecondsWithoutResendLeavesTheRequestRegistered) {
    const auto id = registry_->generateTransactID();
    auto request = makeRequest(id);
    // A count of 0 means no resend: the single interval of 10 s ends directly in the timeout.
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(id, request, 10, 0,
                                                                              recordTimeout());
    advanceTo(9);
    EXPECT_TRUE(timeouts_.empty());
    advanceTo(10);
    ASSERT_EQ(timeouts_.size(), 1u);
    EXPECT_EQ(timeouts_[0].at, 10);
    EXPECT_EQ(timeouts_[0].error, (YXError{"com.VudEVE.NetworkDomain", 408, "Request Timeout"}));

    // Another 50 s gives a timer that was wrongly left running five more intervals in which to
    // show itself.
    advanceTo(60);
    EXPECT_EQ(timeouts_.size(), 1u) << "the timer stops at expiry";
    EXPECT_TRUE(resends_.empty());
    // The retry entry and the registered request are separate things: expiry drops the first,
    // while the second stays for a late answer.
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, id), std::optional(request))
        << "the handler's owner decides whether to forget the request";
}

TEST_F(YXIDGeneratorTest, ResendsEveryIntervalUntilTheCountRunsOut) {
    struct Case {
        std::int32_t timeout;
        std::int32_t count;
        std::vector<int> resendAt;
        int expiresAt;
    };
    // Count R resends R - 1 times at T, 2T, ... and expires at R x T; 0 and 1 expire at T.
    const Case cases[] = {
        {10, 0, {}, 10}, {10, 1, {}, 10}, {5, 3, {5, 10}, 15}, {2, 4, {2, 4, 6}, 8}, {3, -2, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "timeout " << c.timeout << " count " << c.count);
        resends_.clear();
        timeouts_.clear();
        // The clock is not reset between cases, so times are measured from here. The first case
        // ends at 10 + 3 x 10 = 40, which is the base of the second.
        const int base = elapsed();
        const auto id = registry_->generateTransactID();
        registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
            id, makeRequest(id), c.timeout, c.count, recordTimeout());
        // Three further intervals after the expiry would expose an extra resend or a second
        // timeout. For {5, 3} that means running to base + 30.
        advanceTo(base + c.expiresAt + 3 * c.timeout);

        std::vector<int> resendAt;
        for (const auto& r : resends_) {
            resendAt.push_back(r.at - base);
            // Here the comparison is by contents, against a request built anew, so a resend that
            // altered a field or took a new id would fail.
            EXPECT_EQ(r.request, *makeRequest(id)) << "resent unchanged, same transaction id";
        }
        EXPECT_EQ(resendAt, c.resendAt);
        ASSERT_EQ(timeouts_.size(), 1u);
        EXPECT_EQ(timeouts_[0].at - base, c.expiresAt);
    }
}

TEST_F(YXIDGeneratorTest, RemovalStopsResendsAndTimeout) {
    const auto id = registry_->generateTransactID();
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, makeRequest(id), 5, 3, recordTimeout());
    // Of the schedule 5, 10, then expiry at 15, the first resend is allowed to happen so that the
    // removal hits a timer already in progress.
    advanceTo(5);
    ASSERT_EQ(resends_.size(), 1u);

    YXIDGeneratorTestPeer::remove(*registry_, id);
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
    advanceTo(60);
    EXPECT_EQ(resends_.size(), 1u);
    EXPECT_TRUE(timeouts_.empty());
}

TEST_F(YXIDGeneratorTest, RemovalBeforeTheLoopRunsLeavesNoTimerBehind) {
    // The main loop has not turned yet when the response handler on another
    // thread forgets the transaction.
    const auto id = registry_->generateTransactID();
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, makeRequest(id), 10, 0, recordTimeout());
    // No call to advanceTo comes between registration and removal. Whatever the registration left
    // for the loop must therefore find the id gone when it runs, and neither start a timer nor put
    // the entry back.
    YXIDGeneratorTestPeer::remove(*registry_, id);

    advanceTo(60);
    EXPECT_TRUE(timeouts_.empty());
    EXPECT_TRUE(resends_.empty());
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, id).has_value()) << "not resurrected";
    // Counts the loop's own timers, as retryEntryCount() would not reveal one still ticking
    // without an entry.
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(YXIDGeneratorTest, RegisteringAgainReplacesTheTimer) {
    const auto id = registry_->generateTransactID();
    int firstHandlerCalls = 0;
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, makeRequest(id), 5, 0, [&](const YXError&) { ++firstHandlerCalls; });
    // The replacement comes before the loop has turned. Left alone, the first registration would
    // expire at 5; the one expected timeout is at 10, from the second registration's own interval.
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, makeRequest(id, "second"), 10, 0, recordTimeout());
    advanceTo(30);
    EXPECT_EQ(firstHandlerCalls, 0);
    ASSERT_EQ(timeouts_.size(), 1u);
    EXPECT_EQ(timeouts_[0].at, 10);
}

// Registering an id again never drops a handler uncalled: the request it
// replaces is cancelled, as a withdrawn one is; the same request registered
// again keeps its one call.
TEST_F(YXIDGeneratorTest, RegisteringAgainCancelsTheReplacedRequestsHandlerOnly) {
    using Calls = std::vector<std::pair<int, std::int64_t>>;  // second, error code
    // Each request gets its own call list, held by shared_ptr so that the handler can outlive the
    // scope that made it. A call without an error is recorded as code 0, which keeps an answer
    // distinct from 499 and 408.
    auto withHandler = [this](std::uint64_t id, std::shared_ptr<Calls> calls) {
        auto r = makeRequest(id);
        (*r)[kQZCompletionHandler] =
            yx::CompletionHandler([this, calls](const yx::Dictionary&, const yx::Error* e) {
                calls->emplace_back(elapsed(), e ? e->code : 0);
            });
        return r;
    };
    const int base = elapsed();
    auto first = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    const auto id = registry_->generateTransactID();
    registry_->updateTransactID_withRequest(id, withHandler(id, first));
    advanceTo(base + 5);
    registry_->updateTransactID_withRequest(id, withHandler(id, second));
    // Checked with no loop turn in between, so the cancellation is delivered inside the
    // registering call itself. endAll differs: its handlers wait for the loop.
    EXPECT_EQ(*first, (Calls{{base + 5, 499}})) << "the replaced request is cancelled";
    EXPECT_TRUE(second->empty());

    // The registered request itself, registered again: its handler is not cancelled.
    const auto stored = YXIDGeneratorTestPeer::lookup(*registry_, id).value();
    // Registering the stored object again restarts its time without cancelling it. The last
    // registration is at base + 5 and a completion handler's request expires after 30 s, hence the
    // 408 at base + 35.
    registry_->updateTransactID_withRequest(id, stored);
    advanceTo(base + 40);
    EXPECT_EQ(*first, (Calls{{base + 5, 499}}));
    EXPECT_EQ(*second, (Calls{{base + 35, 408}})) << "one call, at the new registration's expiry";
}

TEST_F(YXIDGeneratorTest, ExpiryWithoutHandlerOnlyLogs) {
    yx::test::LogCapture log;
    const auto id = registry_->generateTransactID();
    auto request = makeRequest(id);
    (*request)[kQZPassword] = "hunter2";
    (*request)[kQZPasswordHash] = "c0ffee";
    // An interval of 1 and a count of 2 give one resend at second 1 and the expiry at second 2,
    // enough to produce each kind of log line. The null handler must be tolerated at expiry.
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(id, request, 1, 2,
                                                                              nullptr);
    advanceTo(5);
    const std::vector<std::string> lines = log.lines();

    bool retried = false, expired = false, removed = false;
    for (const auto& l : lines) {
        // rfind with position 0 matches at the start of the line alone, so it works as a
        // starts-with test.
        retried |= l.rfind("Retrying : ", 0) == 0;
        expired |= l.rfind("Expired : ", 0) == 0;
        removed |= l.rfind("Removed : ", 0) == 0;
        // Each captured line is searched, not just those that print the request, so a password or
        // its hash leaking through another message also fails.
        EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
        EXPECT_EQ(l.find("c0ffee"), std::string::npos) << l;
    }
    EXPECT_TRUE(retried && expired && removed);
    EXPECT_EQ(resends_.size(), 1u);
}

TEST_F(YXIDGeneratorTest, TimerOutlivingTheRegistryDoesNothing) {
    const auto id = registry_->generateTransactID();
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        id, makeRequest(id), 2, 3, recordTimeout());
    // The registry is destroyed while its registration is still pending and before the loop has
    // turned. The schedule of 2 and 4 for resends and 6 for expiry is then played through, and a
    // callback that touched the destroyed registry or reached the recorders would show up.
    registry_.reset();
    advanceTo(20);
    EXPECT_TRUE(resends_.empty());
    EXPECT_TRUE(timeouts_.empty());
}

TEST_F(YXIDGeneratorTest, PrintsTheRegistryOnTheConsoleWithSecretsRedactedAndTextsByLength) {
    yx::test::ConsoleCapture console;
    registry_->printTransactions();
    // take() also has to empty the capture, because the later check expects four lines that all
    // come from the second print.
    EXPECT_EQ(console.take(),
              (std::vector<std::string>{
                  "YXIDGenerator : dealloc Transaction List start keys : 0 values : 0",
                  "YXIDGenerator : dealloc Transaction List end"}));

    // Uses up id 0 and leaves it a placeholder, so the request below gets id 1 and prints second.
    registry_->generateTransactID();
    auto request = makeRequest(1);
    (*request)[kQZOTP] = "424242";
    registry_->generateTransactIDForRequest(request);
    registry_->printTransactions();
    const std::vector<std::string> lines = console.lines();

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "YXIDGenerator : dealloc Transaction List start keys : 2 values : 2");
    EXPECT_EQ(lines[1], "") << "the placeholder prints as the empty string";
    // The one-time code is replaced by a marker, whereas the chat text below keeps its key and
    // shows a length in place of the words.
    EXPECT_NE(lines[2].find("<redacted>"), std::string::npos);
    EXPECT_EQ(lines[2].find("424242"), std::string::npos);
    // The pending message's words are the user's: only their length is printed.
    EXPECT_EQ(lines[2].find("hello"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("ChatMessage = <"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "YXIDGenerator : dealloc Transaction List end");
}

// A request that carries a completion handler is one a host waits on: however
// it is registered, its handler ends in exactly one call, the answer or the
// timeout error, and whatever comes after that reaches nobody.
TEST_F(YXIDGeneratorTest, AHandlerInTheRequestIsCalledExactlyOnce) {
    struct Call {
        int at;
        std::optional<YXError> error;
    };
    // Plain issues an id and then stores the request, ForRequest does both in one call, and
    // OwnTimeout registers with an explicit interval and a timeout handler.
    enum class Form { Plain, ForRequest, OwnTimeout };
    struct Case {
        const char* name;
        Form form;
        int answerAt;  // -1: never answered
        std::vector<int> resendAt;
        int calledAt;
        bool timedOut;
    };
    const int T = YXIDGenerator::kCompletionTimeoutSeconds;
    // A single resend at T with expiry at T x count matches a count of 2, by the rule of count - 1
    // resends.
    const int last = T * YXIDGenerator::kCompletionRetryCount;
    const Case cases[] = {
        {"plain, never answered", Form::Plain, -1, {T}, last, true},
        {"by generateTransactIDForRequest", Form::ForRequest, -1, {T}, last, true},
        {"plain, answered before the resend", Form::Plain, 3, {}, 3, false},
        {"plain, answered after the resend", Form::Plain, T + 2, {T}, T + 2, false},
        {"plain, answered late", Form::Plain, last + 5, {T}, last, true},
        // The caller's own timeout handler calls the request's handler as well.
        {"own 10 s timeout, never answered", Form::OwnTimeout, -1, {}, 10, true},
        {"own 10 s timeout, answered late", Form::OwnTimeout, 12, {}, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resends_.clear();
        const int base = elapsed();
        auto calls = std::make_shared<std::vector<Call>>();
        auto request = makeRequest(0);
        (*request)[kQZCompletionHandler] =
            yx::CompletionHandler([this, calls, base](const yx::Dictionary&, const yx::Error* e) {
                EXPECT_TRUE(RunLoop::main().isCurrent());
                calls->push_back({elapsed() - base, e ? std::optional<YXError>(*e) : std::nullopt});
            });
        YXIDGenerator::TransactionId id = 0;
        if (c.form == Form::ForRequest) {
            id = registry_->generateTransactIDForRequest(request);
        } else {
            id = registry_->generateTransactID();
            if (c.form == Form::Plain) {
                registry_->updateTransactID_withRequest(id, request);
            } else {
                // An explicit timeout replaces the default schedule, which is why these rows
                // expect no resend at T. The timeout handler passes the error on through withdraw,
                // naming 31, the kind makeRequest writes, and that is how the request's completion
                // handler hears of it.
                auto* registry = registry_.get();
                registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
                    id, request, 10, 0,
                    [registry, id](const YXError& e) { registry->withdraw(id, 31, e); });
            }
        }
        auto answer = [&] {
            // As a response handler does: the handler of the registered
            // request, then the transaction forgotten.
            auto found = YXIDGeneratorTestPeer::lookup(*registry_, id);
            // Covers both an id that is gone and one holding a placeholder; in neither case is
            // there a handler to call.
            if (!found || !*found) return;
            // The handler is read from the registered request, not from the local one. After an
            // expiry the entry is still there, so a late answer does call this handler a second
            // time; the recorded list must nevertheless stay at one call.
            const auto* h = yx::find(**found, kQZCompletionHandler)->handlerPtr();
            ASSERT_NE(h, nullptr);
            (*h)({}, nullptr);
            YXIDGeneratorTestPeer::remove(*registry_, id);
        };
        if (c.answerAt >= 0) {
            advanceTo(base + c.answerAt);
            answer();
        }
        // Runs to three times the full expiry, so a timer that survived the answer would have had
        // time to fire before the calls are counted.
        advanceTo(base + 3 * last);
        if (c.answerAt < 0) answer();  // a late answer long after

        std::vector<int> resendAt;
        for (const auto& r : resends_) resendAt.push_back(r.at - base);
        EXPECT_EQ(resendAt, c.resendAt);
        ASSERT_EQ(calls->size(), 1u);
        EXPECT_EQ((*calls)[0].at, c.calledAt);
        if (c.timedOut)
            EXPECT_EQ((*calls)[0].error,
                      (YXError{"com.VudEVE.NetworkDomain", 408, "Request Timeout"}));
        else
            EXPECT_FALSE((*calls)[0].error.has_value());
        // Clears what an expired case left behind, so the next case starts without it.
        YXIDGeneratorTestPeer::remove(*registry_, id);
    }
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
}

// A request without a handler is kept as before: no timer, no resend.
// The login that made them ended: every pending request is forgotten, each
// handler (the request's own and a caller's timeout handler) hears why once on
// the main loop, and nothing is sent again or times out later.
TEST_F(YXIDGeneratorTest, EndingAllCallsEachHandlerOnceWithWhyAndResendsNothing) {
    int completions = 0;
    std::optional<YXError> completionError;
    auto withHandler = makeRequest(0);
    (*withHandler)[kQZCompletionHandler] =
        yx::CompletionHandler([&](const yx::Dictionary&, const yx::Error* e) {
            ++completions;
            if (e) completionError = *e;
        });
    // The three entries cover the ways of waiting: a completion handler, a timeout handler of the
    // caller's own, and nobody at all.
    const auto a = registry_->generateTransactIDForRequest(withHandler);
    const auto b = registry_->generateTransactID();
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(b, makeRequest(b), 5,
                                                                              3, recordTimeout());
    const auto c = registry_->generateTransactIDForRequest(makeRequest(2));
    const YXError why{"ended.domain", 2, "another account"};
    registry_->endAll(why);
    for (auto id : {a, b, c}) EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, id)) << id;
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
    // The entries are already gone at this point, but the handlers have not run. A host that calls
    // back into the registry from its handler is thus not running inside endAll.
    EXPECT_EQ(completions, 0) << "not from inside the caller's call";
    // Goes past the times when the entries would have expired, 15 s for the second and 30 s for
    // the first, so a surviving timer would add a 408 or a resend.
    advanceTo(60);
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(completionError);
    EXPECT_EQ(completionError->code, 2);
    ASSERT_EQ(timeouts_.size(), 1u);
    // The caller's timeout handler receives the reason given to endAll in place of the usual 408.
    EXPECT_EQ(timeouts_[0].error.domain, "ended.domain");
    EXPECT_TRUE(resends_.empty());
}

// Every answer kind x {its own request; a request of another kind under the
// same id; no request; a pushed kind carrying a pending request's id}: only an
// answer of the request's kind meets it, and only that one removes it.
TEST_F(YXIDGeneratorTest, OnlyAnAnswerOfItsKindMeetsARequest) {
    enum class Case { Own, OtherKind, None, Pushed };
    constexpr std::int32_t kPushed = 391;  // our other device's mute options
    // The pushed case relies on this kind answering no request; were it ever added to the answer
    // table, the case would no longer test what it names.
    ASSERT_FALSE(yx::requestKindAnsweredBy(kPushed));
    for (const yx::AnswerPair& pair : yx::answerPairs()) {
        ASSERT_FALSE(yx::requestKindAnsweredBy(pair.request))
            << pair.request << " is a request, and never an answer";
        for (Case c : {Case::Own, Case::OtherKind, Case::None, Case::Pushed}) {
            SCOPED_TRACE(std::to_string(pair.answer) + " case " +
                         std::to_string(static_cast<int>(c)));
            int calls = 0;
            auto request = std::make_shared<YXRequest>();
            (*request)[kQZMessageType] = c == Case::OtherKind ? pair.request + 2 : pair.request;
            (*request)[kQZCompletionHandler] =
                yx::CompletionHandler([&](const yx::Dictionary&, const yx::Error*) { ++calls; });
            const auto id = registry_->generateTransactID();
            // In the None case the id keeps its placeholder and the request built above is never
            // registered, so its handler must not be called at all.
            if (c != Case::None) registry_->updateTransactID_withRequest(id, request);
            YXResponse answer{{kQZMessageType, c == Case::Pushed ? kPushed : pair.answer},
                              {kQZTransactionId, id}};
            const bool meets = c == Case::Own;
            // A successful take removes the entry and hands it over without calling the handler; a
            // mismatch returns nothing and leaves the entry as it was.
            auto taken = YXIDGeneratorTestPeer::take(
                *registry_, answer, yx::getInt32(answer, kQZMessageType).value_or(0));
            EXPECT_EQ(taken.has_value(), meets);
            // What was registered (a placeholder, for no request) stays.
            EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, id).has_value(), !meets);
            EXPECT_EQ(calls, 0);
            // What is removed uncalled hears the cancellation; the taken handler
            // is its taker's to call.
            YXIDGeneratorTestPeer::remove(*registry_, id);
            // Removing an entry that still holds an uncalled handler calls it at once. Own gives 0
            // because take already moved the request out, and None gives 0 because there was just
            // a placeholder.
            EXPECT_EQ(calls, c == Case::OtherKind || c == Case::Pushed ? 1 : 0);
        }
    }
}

// Where the answer and the request both name a group or a message, they name
// the same one; an echo of our own request meets only a request of its kind.
TEST_F(YXIDGeneratorTest, AnAnswerNamingAnotherGroupOrMessageMeetsNothing) {
    struct Row {
        const char* key;
        const char* sent;
        const char* said;  // null: the answer names none
        bool meets;
    } rows[] = {
        {kQZGroupID, "G1", "G1", true},    {kQZGroupID, "G1", "G2", false},
        {kQZGroupID, "G1", nullptr, true}, {kQZMessageID, "m1", "m1", true},
        {kQZMessageID, "m1", "m2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + (row.said ? row.said : "-"));
        auto request = std::make_shared<YXRequest>(
            YXRequest{{kQZMessageType, 35}, {row.key, std::string(row.sent)}});
        // Kind 35 is answered by 36, so the kinds agree in each row and the group or message name
        // alone decides the outcome.
        const auto id = registry_->generateTransactIDForRequest(request);
        YXResponse answer{{kQZMessageType, 36}, {kQZTransactionId, id}};
        // With no name in the answer there is nothing to contradict, and the request is met on
        // kind and id. A name that differs, such as G1 against G2, rules it out.
        if (row.said) answer[row.key] = std::string(row.said);
        EXPECT_EQ(YXIDGenerator::answers(answer, 36, *request), row.meets);
        YXResponse echo = answer;
        echo[kQZMessageType] = 33;
        EXPECT_FALSE(YXIDGeneratorTestPeer::echoed(*registry_, echo, 33))
            << "a rename is no deletion";
        // The echo's own type field still says 33 here, so a match shows that the kind passed as
        // an argument is the one compared. The name rule applies to echoes just as it does to
        // answers.
        EXPECT_EQ(YXIDGeneratorTestPeer::echoed(*registry_, echo, 35) != nullptr, row.meets);
        YXIDGeneratorTestPeer::remove(*registry_, id);
    }
}

TEST_F(YXIDGeneratorTest, ARequestWithoutAHandlerGetsNoTimer) {
    const auto id = registry_->generateTransactID();
    registry_->updateTransactID_withRequest(id, makeRequest(id));
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
    // Well past the 30 s after which a request with a completion handler would have expired, yet
    // short of the lifetime after which a plain entry is forgotten.
    advanceTo(120);
    EXPECT_TRUE(resends_.empty());
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, id).has_value());
}

// A request registered without a handler or a timeout of its own, whose
// answer never comes, is forgotten once its time is up, with one log line, so
// a process that runs for days does not keep them all. One with a handler or
// its own timeout stays registered until its expiry (and a lifetime after, see
// below); registering again starts anew.
TEST_F(YXIDGeneratorTest, APlainRequestWithoutAnAnswerIsForgottenInTime) {
    yx::test::LogCapture log;
    auto forgotten = [&log] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Forgotten after", 0) == 0;
        });
    };
    const int life = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(YXIDGenerator::kPlainEntryLifetime)
            .count());
    // The steps below also depend on this: the 10 s and 30 s expiries must be over by life / 2,
    // and their entries must still be present at life.
    ASSERT_GE(life, 300) << "well beyond any answer time the SDK waits for";

    const auto plain = registry_->generateTransactIDForRequest(makeRequest(0));
    const auto placeholder = registry_->generateTransactID();
    const auto again = registry_->generateTransactID();
    registry_->updateTransactID_withRequest(again, makeRequest(again));
    const auto timed = registry_->generateTransactID();
    auto timedRequest = makeRequest(timed);
    registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
        timed, timedRequest, 10, 0, recordTimeout());
    // The ids so far are 0 to 3, so the next one issued is 4, the number written into this
    // request.
    auto withHandler = makeRequest(4);
    int handled = 0;
    (*withHandler)[kQZCompletionHandler] = yx::Value(
        yx::CompletionHandler([&](const yx::Dictionary&, const yx::Error*) { ++handled; }));
    const auto handler = registry_->generateTransactIDForRequest(withHandler);
    const auto answered = registry_->generateTransactIDForRequest(makeRequest(5));
    // Removed as answered, so it must not appear in the count of forgotten entries later on.
    YXIDGeneratorTestPeer::remove(*registry_, answered);

    advanceTo(life / 2);
    // Starts a new lifetime for this id. With a life of 300 it is registered again at 150 and
    // lasts until 450 instead of 300.
    registry_->updateTransactID_withRequest(again, makeRequest(again, "resent"));
    advanceTo(life - 1);
    // One second before the lifetime ends all five are present, including the two whose timers
    // expired long ago.
    for (auto id : {plain, placeholder, again, timed, handler})
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, id).has_value()) << id;

    advanceTo(life);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, plain).has_value());
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, placeholder).has_value());
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, again).has_value())
        << "registered again since";
    EXPECT_EQ(YXIDGeneratorTestPeer::lookup(*registry_, timed), std::optional(timedRequest));
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(*registry_, handler).has_value());
    // The plain request and the bare placeholder: an id that was issued and never given a request
    // is cleaned up too.
    EXPECT_EQ(forgotten(), 2);
    EXPECT_EQ(timeouts_.size(), 1u) << "its own timeout, as before";
    EXPECT_EQ(handled, 1) << "the handler's timeout, as before";

    advanceTo(life / 2 + life);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, again).has_value());
    // By now the timed entry has gone at life + 10, the one with a handler at life + 30 and the
    // re-registered one at life + life / 2, which with the first two makes 5.
    EXPECT_EQ(forgotten(), 5) << "and the two that timed out, a lifetime after their expiry";
    // A late answer's look-up finds nothing, as for an id never registered.
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(*registry_, answered).has_value());
}

// An entry whose own timeout expired stays for its timeout handler and a late
// answer, then ends as a plain entry does: forgotten a lifetime after the
// expiry, with the same log line, unless answered first.
TEST_F(YXIDGeneratorTest, AnExpiredRequestIsForgottenALifetimeAfterItsExpiry) {
    yx::test::LogCapture log;
    const int life = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(YXIDGenerator::kPlainEntryLifetime)
            .count());
    struct Case {
        const char* what;
        std::int32_t timeout;  // 0: none of its own
        std::int32_t count;
        bool withHandler;
        int expiresAt;
        int answeredAt;  // 0: never
    };
    // All rows are registered at second 0, so expiresAt is an absolute second. The second row
    // gives 3 x 5 = 15, the third takes the 30 s of a completion handler, and in the fourth the
    // explicit 10 s wins over those 30.
    const Case cases[] = {
        {"own timeout", 10, 0, false, 10, 0},
        {"own timeout, resent", 5, 3, false, 15, 0},
        {"completion handler", 0, 0, true, 30, 0},
        {"own timeout and a handler", 10, 0, true, 10, 0},
        {"answered late", 10, 0, false, 10, 200},
    };
    struct Entry {
        YXIDGenerator::TransactionId id;
        std::shared_ptr<YXRequest> request;
        int goneAt;
    };
    std::vector<Entry> entries;
    for (const auto& c : cases) {
        const auto id = registry_->generateTransactID();
        auto request = makeRequest(id, c.what);
        if (c.withHandler)
            (*request)[kQZCompletionHandler] =
                yx::Value(yx::CompletionHandler([](const yx::Dictionary&, const yx::Error*) {}));
        if (c.timeout)
            registry_->updateTransactID_withRequest_timeout_retryCount_timeoutHandler(
                id, request, c.timeout, c.count, recordTimeout());
        else
            registry_->updateTransactID_withRequest(id, request);
        // With a life of 300 the first row is gone at 310 and the third at 330, while the answered
        // row is gone at 200, when the answer takes it.
        entries.push_back({id, request, c.answeredAt ? c.answeredAt : c.expiresAt + life});
    }
    // Each entry is looked at one second before it should vanish and at that second, which pins
    // the moment exactly. Sorting is required because advanceTo cannot go back; repeated seconds
    // do no harm.
    std::vector<int> checkpoints;
    for (const auto& e : entries) checkpoints.insert(checkpoints.end(), {e.goneAt - 1, e.goneAt});
    std::sort(checkpoints.begin(), checkpoints.end());
    for (int at : checkpoints) {
        advanceTo(at);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(testing::Message() << cases[i].what << " at " << at);
            // The answer carries just the id, and its kind, 32, is passed separately; it answers
            // the 31 that makeRequest wrote. Taking it after its expiry at 10 shows that a late
            // answer still meets its request.
            if (cases[i].answeredAt == at)
                (void)YXIDGeneratorTestPeer::take(
                    *registry_, YXResponse{{kQZTransactionId, yx::Value(entries[i].id)}}, 32);
            const auto found = YXIDGeneratorTestPeer::lookup(*registry_, entries[i].id);
            if (at < entries[i].goneAt)
                EXPECT_EQ(found, std::optional(entries[i].request)) << "a late answer finds it";
            else
                EXPECT_FALSE(found.has_value());
        }
    }
    // Four rows pass recordTimeout; the completion handler row has no timeout handler and adds
    // nothing here.
    EXPECT_EQ(timeouts_.size(), 4u) << "each own timeout once, as before";
    EXPECT_EQ(registry_->retryEntryCount(), 0u);
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("Forgotten after", 0) == 0; }),
        4)
        << "all but the answered one";
}

TEST(YXIDGeneratorShared, OneRegistryPerProcessAnnouncedOnce) {
    // Capturing must begin before the first use of the shared registry, or its announcement would
    // be missed and the count below would be 0.
    yx::test::LogCapture log;
    YXIDGenerator* seen[4] = {};
    std::vector<std::thread> threads;
    // Four threads race for the first call and each writes its own slot, so the array needs no
    // lock.
    for (auto& s : seen) threads.emplace_back([&s] { s = &YXIDGenerator::sharedInstance(); });
    for (auto& t : threads) t.join();
    const std::vector<std::string> lines = log.lines();

    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    // Holds as long as nothing else in the same process has drawn an id from the shared registry
    // before.
    EXPECT_EQ(seen[0]->generateTransactID(), 0u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Transaction ID Generator Initialized"), 1);
}

// Debug builds stop at a change that leaves the entries disagreeing: here a
// copy of a registered request (its handler already the registry's) stored
// under a second id, which would give one completion two requests.
#ifndef NDEBUG
TEST_F(YXIDGeneratorTest, DebugBuildStopsASecondRequestForOneCompletion) {
    const auto first = registry_->generateTransactID();
    auto request = makeRequest(first);
    (*request)[kQZCompletionHandler] =
        yx::CompletionHandler([](const yx::Dictionary&, const yx::Error*) {});
    registry_->updateTransactID_withRequest(first, request);
    // Fetched from the registry so that the copy below carries the handler as registered. A copy
    // is a different request object, unlike the re-registration of the same object, which is
    // allowed.
    const auto stored = YXIDGeneratorTestPeer::lookup(*registry_, first).value();
    const auto second = registry_->generateTransactID();
    // gtest runs this statement in a child process and matches the text against its error output.
    // In this process the second id therefore still holds its placeholder.
    EXPECT_DEATH(
        registry_->updateTransactID_withRequest(second, std::make_shared<YXRequest>(*stored)),
        "share one completion");
    // Ends the first request, which is still registered here with its handler uncalled.
    registry_->endAll(YXError{"test", 1, "done"});
}
#endif

}  // namespace
