// yx_faultrun: a seeded fault run of the whole system. The relay (in fault
// mode) and several client drivers (yx_chat_client, one process each) go
// through a schedule the seed makes: texts one to one and to a group, edits,
// deletions for everyone and read receipts, mixed with kills and starts on the
// same folder, freezes, another connection holding a store's write lock,
// relay restarts, refused and unanswered connections, logouts and logins, and
// an account switch and back. Once all is quiet (bounded), the checkers read
// the stores, the drivers' output and what the relay saw; each finding names
// the seed, the event and the rows.
//
//   yx_faultrun --seed N [--seconds S] [--clients N] [--settle S] [--dir PATH]
//               [--client PATH] [--sabotage] [--verbose]
//
// --dir keeps the clients' folders (an empty or new folder); --verbose prints
// the relay's log as it goes.
//
// Prints the seed and the schedule first; exits 1 when a checker found
// something. With --sabotage the run plants one fault per checker in the
// stores and the output it checks, and exits 0 only if every checker reports
// its planted fault (a checker that cannot fail is caught so).

#include <YXKeys.h>

#include "Schedule.h"
#include "support/ChatClientProcess.h"
#include "support/LoopbackEnvelope.h"
#include "support/RelayService.h"
#include "support/StoreFaults.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifndef YX_CHAT_CLIENT
// Used when the build defines no path; --client replaces it at run time.
#define YX_CHAT_CLIENT "yx_chat_client"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using faultrun::Event;
using faultrun::EventKind;
using yx::test::ChatClientProcess;
using yx::test::RelayService;

// The state go() waits for in each driver before it counts as logged in.
constexpr std::int32_t kActiveWithSip = 6;
// The checkers compare statuses as numbers: anything from kStatusSent up counts as sent. Failed is
// 7 and would pass that test too, so it has to be singled out first.
constexpr std::int64_t kStatusPending = 0;
constexpr std::int64_t kStatusSent = 1;
constexpr std::int64_t kStatusFailed = 7;
// Must stay clear of the clients' own numbers, which run from 15550001 to 15550006 at the most.
constexpr char kSpare[] = "15550099";  // the account a switch goes to

struct Options {
    std::uint64_t seed = 0;
    // Zero is a valid seed, so whether one was given needs its own flag.
    bool seedGiven = false;
    int seconds = 20;
    int clients = 3;
    // Seconds settle() may wait for quiet before the checks go ahead anyway.
    int settle = 45;
    std::optional<fs::path> dir;
    fs::path client = YX_CHAT_CLIENT;
    bool sabotage = false;
    bool verbose = false;
};

// Derived from the number alone, so the accounts registered at the relay and the logins the
// drivers make agree without a table.
std::string passwordOf(const std::string& number) {
    return "pw-" + number;
}

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A message the run asked a client to send.
struct Sent {
    // The schedule's index of the event, which leads a finding back to the printed schedule.
    int event = 0;
    std::string what;    // "text", "group text", "edit", "text during a login"
    // Copied when the message is asked for, because Client::account changes during a switch while
    // the checkers need the account that was in use.
    std::string author;  // the client's account when it was asked
    std::string to;      // the addressee's number; "" for the group
    std::string body;
    // Filled in by resolveIds(). Most checkers skip a message without an id, as nothing in a store
    // or a frame can be matched to it.
    std::string id;  // the id the driver answered; "" until then (or refused)
    int client = 0;
    // Compared with Client::switches to tell whether an addressee's store was replaced after this
    // message.
    Clock::time_point at;
    // Set on the original text when an edit is asked for; sabotage() then leaves that text alone.
    bool edited = false;
    // Set when the deletion is asked for. From then on the text is no target for edits, and a
    // missing row at its receiver is no finding.
    bool deleted = false;
    // Not yet sent when its account logged out for another: the other
    // account's login wipes it with the store.
    bool wipedBySwitch = false;
    // Its row was asked for at the switch back, as it had not been sent yet:
    // the driver's answer tells whether the store still held it.
    bool rowAsked = false;
    std::string describe(std::uint64_t seed) const {
        return "seed " + std::to_string(seed) + ", event " + std::to_string(event) + " (" + what +
               " from " + author + (to.empty() ? " to the group" : " to " + to) + ", id " +
               (id.empty() ? "none" : id) + ", \"" + body + "\")";
    }
};

// One process of a client driver, from its start to its end.
struct Life {
    // Stays empty while the process runs and is filled by endLife(); until then the lines are read
    // from the process itself.
    std::vector<json> lines;
    // Compared per process with the results it printed, so a restart begins a new count.
    std::map<std::string, int> asked;                        // handler commands sent, by name
    // Holds indexes because sent_ grows during the run, which would leave pointers dangling.
    std::vector<std::pair<std::string, std::size_t>> sends;  // (cmd, index into the sends)
    // A killed process may leave commands unanswered, which the handler checker then accepts.
    bool killed = false;
};

// The delayed steps hold references to these objects, so the vector they live in must not grow or
// be reordered once the schedule has begun.
struct Client {
    int index = 0;
    // The number this client was made with. It never changes, unlike `account`, which is the
    // spare's number during a switch.
    std::string own;
    std::string account;
    fs::path documents;
    // Null between a kill and the next start, and after the run has ended the drivers.
    std::unique_ptr<ChatClientProcess> process;
    // The last entry belongs to the running process, if there is one. startClient() keeps the two
    // in step.
    std::vector<Life> lives;
    bool frozen = false;
    bool down = false;
    bool away = false;  // switched to the spare account
    // Until this time further kills, logouts and switches are skipped, so that these long faults
    // don't overlap on one client.
    Clock::time_point busyUntil;
    std::vector<Clock::time_point> switches;  // when each account switch began
    // Keeps a later read event from sending a receipt for the same message again.
    std::vector<std::string> read;            // ids it sent read receipts for

    // Without a process this falls back on the last life, so the client must have been started at
    // least once.
    std::vector<json> currentLines() const {
        return process ? process->lines() : lives.back().lines;
    }
    // Every line of every life, the current one as it stands.
    std::vector<json> allLines() const {
        std::vector<json> out;
        for (std::size_t i = 0; i < lives.size(); ++i) {
            const auto& lines =
                (i + 1 == lives.size() && process) ? process->lines() : lives[i].lines;
            out.insert(out.end(), lines.begin(), lines.end());
        }
        return out;
    }
};

struct Finding {
    // One of the names in kCheckers. A sabotage run matches on this as well as on the text.
    std::string checker;
    std::string text;
};

// The checkers, in the order they report.
const std::vector<std::string> kCheckers{
    "stored once at each receiver",   "nothing doubled",         "no row of another account",
    "no frame under another account", "nothing left unresolved", "every handler once",
    "group membership agrees",        "store integrity"};

// --- the stores ---

struct Row {
    std::string messageId;
    // Kept without a leading plus, like `member`, so that numbers compare equal to the run's own.
    std::string remote;
    std::string member;
    // 0 marks a message the store's account sent; the checkers take any other value as received.
    std::int64_t direction = 0;
    std::int64_t status = 0;
    std::int64_t recordType = 0;
    std::string data;
};

struct Store {
    // The account the store is expected to belong to; it comes from the run, not from the file.
    std::string account;
    fs::path path;
    std::vector<Row> rows;
    std::map<std::string, std::set<std::string>> groupMembers;  // by group id
    std::string integrity;                                      // "ok" or what is wrong
};

// SQL NULL becomes an empty string. The text is copied because SQLite's pointer is only good until
// the statement moves on.
std::string text(sqlite3_stmt* s, int column) {
    const auto* t = sqlite3_column_text(s, column);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// "+15550001" and "15550001" both give "15550001", so numbers from the stores and from the relay
// can be compared.
std::string strip(const std::string& number) {
    return !number.empty() && number.front() == '+' ? number.substr(1) : number;
}

class Database {
  public:
    explicit Database(const fs::path& path) {
        // Opened without the create flag, so a wrong path fails instead of leaving an empty
        // database behind.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // SQLite can hand back a handle even when opening fails, and it has to be closed. The
            // destructor won't run after a throw from the constructor.
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open " + path.string() + ": " + why);
        }
        // Waits up to five seconds for a lock another connection holds before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `sql` with text parameters; calls `row` for each result row.
    void run(const std::string& sql, const std::vector<std::string>& args = {},
             const std::function<void(sqlite3_stmt*)>& row = {}) {
        sqlite3_stmt* s = nullptr;
        // Only the first statement in `sql` is prepared, so each call must carry a single one.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it take its own copy of each
        // text.
        for (std::size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(s, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        // Steps to the end even without a callback, since an update or a delete does its work
        // while being stepped.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            if (row) row(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }

  private:
    sqlite3* db_ = nullptr;
};

// Reports trouble through `integrity` instead of throwing, so one broken store becomes a finding
// and the others are still read. The drivers should have ended before this is called.
Store readStore(const std::string& account, const fs::path& path) {
    Store store;
    store.account = account;
    store.path = path;
    // Without this, a client that never made a store would be reported with an open error.
    if (!fs::exists(path)) {
        store.integrity = "no store file";
        return store;
    }
    try {
        Database db(path);
        // Moves what is still in the write-ahead log into the main file and empties the log.
        db.run("PRAGMA wal_checkpoint(TRUNCATE)");
        std::string integrity;
        // A sound database gives the single row "ok"; otherwise there is a row per problem, joined
        // here into one text.
        db.run("PRAGMA integrity_check", {}, [&](sqlite3_stmt* s) {
            if (!integrity.empty()) integrity += "; ";
            integrity += text(s, 0);
        });
        store.integrity = integrity;
        // The column order must match the fields of Row, which is filled by position. Rows without
        // a message id can't be tied to a send and are left out.
        db.run(
            "SELECT messageID, remoteNumber, memberNumber, direction, status, recordType, data "
            "FROM history WHERE messageID IS NOT NULL",
            {}, [&](sqlite3_stmt* s) {
                store.rows.push_back({text(s, 0), strip(text(s, 1)), strip(text(s, 2)),
                                      sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4),
                                      sqlite3_column_int64(s, 5), text(s, 6)});
            });
        db.run("SELECT groupID, number FROM groupMembers", {},
               [&](sqlite3_stmt* s) { store.groupMembers[text(s, 0)].insert(strip(text(s, 1))); });
    } catch (const std::exception& e) {
        // A report from integrity_check is kept, as it says more than the error that followed from
        // it. If the check had said "ok" or had not finished, the error takes its place.
        if (store.integrity.empty() || store.integrity == "ok") store.integrity = e.what();
    }
    return store;
}

// --- the run ---

class Run {
  public:
    explicit Run(Options o) : o_(std::move(o)) {}

    int go();

  private:
    void startClient(Client& c);
    void endLife(Client& c, bool killed);
    void ask(Client& c, const json& command, const char* handler = nullptr);
    std::size_t send(Client& c, const Event& e, const std::string& what, json command,
                     const std::string& to, const std::string& body);
    void resolveIds();
    void apply(const Event& e);
    void later(Clock::time_point at, std::function<void()> step);
    void runDue(Clock::time_point until);
    bool settle();
    void sabotage(std::vector<Store>& stores, std::vector<std::string>& planted);
    std::vector<Finding> check(const std::vector<Store>& stores);
    // Flushed at once, so the log is complete up to the last line even if the run is cut short.
    void note(const std::string& line) {
        std::printf("[%6ld ms] %s\n", msSince(start_), line.c_str());
        std::fflush(stdout);
    }

    Options o_;
    // Declared before the relay, the clients and the locks, so it is destroyed after them and
    // outlives whatever still uses the folder.
    std::unique_ptr<yx::test::TempDir> temp_;
    fs::path dir_;
    yx::test::TestCa ca_;
    // Issued by ca_, which therefore has to be declared first.
    yx::test::ServerIdentity identity_ = ca_.issueServer();
    yx::test::TestCaFiles files_;
    std::unique_ptr<RelayService> relay_;
    std::vector<Client> clients_;
    std::vector<Sent> sent_;
    std::string group_;
    // Starts every body the run sends, "fr7-" for seed 7, so the checkers can tell the run's rows
    // from others in a store.
    std::string tag_;
    Clock::time_point start_ = Clock::now();
    // Kept sorted by time, so runDue() only has to look at the front.
    std::vector<std::pair<Clock::time_point, std::function<void()>>> later_;
    std::map<std::string, int> made_;  // faults made, by kind
    // Held by pointer, so the address a delayed release uses stays valid as the vector grows.
    std::vector<std::unique_ptr<yx::test::WriteLockHolder>> locks_;
    // Frames a sabotage adds to what the relay saw: (number, message id).
    std::vector<std::pair<std::string, std::string>> plantedFrames_;
};

// Starts a driver on the client's existing folder and current account, and opens a new Life for
// it. Both must happen together, as lives.back() is taken to be the running process.
void Run::startClient(Client& c) {
    ChatClientProcess::Options options{o_.client, relay_->port(),        files_.caCert,
                                       c.account, passwordOf(c.account), c.documents};
    options.verbose = false;
    c.process = std::make_unique<ChatClientProcess>(std::move(options));
    c.lives.emplace_back();
    c.lives.back().asked["login"] = 1;  // the driver logs in by itself
    c.down = false;
    c.frozen = false;
}

// Ends the process and moves its output into its Life. Does nothing for a client that is already
// down.
void Run::endLife(Client& c, bool killed) {
    if (!c.process) return;
    if (killed) {
        c.process->kill();
    } else {
        // A stopped process can't act on a request to quit, so it is woken first. SIGKILL needs no
        // such help.
        if (c.frozen) ::kill(c.process->pid(), SIGCONT);
        c.process->quit(5s);
    }
    // The lines have to be copied out before the reset, since the process object takes them with
    // it.
    c.lives.back().lines = c.process->lines();
    c.lives.back().killed = killed;
    c.process.reset();
    c.frozen = false;
}

// `handler` names the command whose results the checker counts; without it the command goes out
// uncounted. A client without a process gets neither the command nor the count.
void Run::ask(Client& c, const json& command, const char* handler) {
    if (!c.process) return;
    if (handler) ++c.lives.back().asked[handler];
    c.process->command(command);
}

// Records a message and then asks the driver to send it. The id isn't known yet: resolveIds()
// finds it later from the order of the answers, so every send has to go through here. May move the
// contents of sent_, which ends the life of pointers into it.
std::size_t Run::send(Client& c, const Event& e, const std::string& what, json command,
                      const std::string& to, const std::string& body) {
    Sent s;
    s.event = e.index;
    s.what = what;
    s.author = c.account;
    s.to = to;
    s.body = body;
    s.client = c.index;
    s.at = Clock::now();
    sent_.push_back(std::move(s));
    // Entered per process and in the order of the commands; resolveIds() relies on both.
    c.lives.back().sends.emplace_back(command.at("cmd").get<std::string>(), sent_.size() - 1);
    ask(c, command);
    return sent_.size() - 1;
}

// The driver answers each send command in order, with its id (or refuses it).
void Run::resolveIds() {
    // Matches the n-th answer to a command with the n-th send of that command in the same process.
    // It starts over on every call and leaves known ids alone, so it can be called at any time.
    for (auto& c : clients_) {
        for (std::size_t i = 0; i < c.lives.size(); ++i) {
            Life& life = c.lives[i];
            const auto lines =
                (i + 1 == c.lives.size() && c.process) ? c.process->lines() : life.lines;
            std::map<std::string, std::size_t> seen;
            for (const auto& l : lines) {
                const std::string event = l.value("event", "");
                // Errors count as answers too. Skipping them would shift each later id onto the
                // wrong message.
                if (event != "result" && event != "error") continue;
                const std::string cmd = l.value("cmd", "");
                // Say two texts were sent and this is the second answer, so k is 1: the first text
                // uses it up and the second, met with k at 0, gets the id.
                std::size_t k = seen[cmd]++;
                for (const auto& [sendCmd, index] : life.sends) {
                    if (sendCmd != cmd) continue;
                    if (k-- != 0) continue;
                    // A refused message keeps its empty id.
                    if (event == "result" && sent_[index].id.empty())
                        sent_[index].id = l.value("messageId", "");
                    break;
                }
            }
        }
    }
}

void Run::later(Clock::time_point at, std::function<void()> step) {
    later_.emplace_back(at, std::move(step));
    // Stable, so steps set for the same moment run in the order they were added.
    std::stable_sort(later_.begin(), later_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

void Run::runDue(Clock::time_point until) {
    while (!later_.empty() && later_.front().first <= until) {
        // Taken out of the list before it runs, so that a step could itself call later() without
        // upsetting the loop.
        auto step = std::move(later_.front().second);
        later_.erase(later_.begin());
        step();
    }
}

// Carries out one event, or logs why it can't be done now. Faults that end after a span queue
// their second half with later(), so this doesn't wait for the span to pass.
void Run::apply(const Event& e) {
    Client& c = clients_[static_cast<std::size_t>(e.client)];
    Client& peer = clients_[static_cast<std::size_t>(e.peer)];
    const auto now = Clock::now();
    // Callers return right after this, so a skipped fault isn't counted in made_.
    const auto skip = [&](const char* why) { note(faultrun::describe(e) + ": skipped, " + why); };
    const bool traffic = e.kind == EventKind::Text || e.kind == EventKind::GroupText ||
                         e.kind == EventKind::Edit || e.kind == EventKind::DeleteForEveryone ||
                         e.kind == EventKind::Read;
    if (traffic && (c.down || c.away)) return skip("the client is down or away");
    // For seed 7 and event 12 this is "fr7-e12". Edits and the spare's text add a suffix, which
    // keeps every body unique.
    const std::string body = tag_ + "e" + std::to_string(e.index);
    // The result points into sent_ and must not be used after another send().
    const auto newestTo = [&](const std::string& to) -> Sent* {
        // Picks up ids that have arrived since the last event; a text without one can't be edited
        // or deleted.
        resolveIds();
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
            if (it->client == c.index && it->author == c.account && it->to == to &&
                it->what == "text" && !it->id.empty() && !it->deleted)
                return &*it;
        return nullptr;
    };
    switch (e.kind) {
        case EventKind::Text:
            send(c, e, "text", {{"cmd", "text"}, {"to", peer.own}, {"text", body}}, peer.own, body);
            break;
        case EventKind::GroupText:
            send(c, e, "group text", {{"cmd", "groupText"}, {"group", group_}, {"text", body}}, "",
                 body);
            break;
        case EventKind::Edit: {
            Sent* old = newestTo(peer.own);
            if (!old) return skip("no text to edit");
            // Set before send(), which may reallocate sent_ and leave `old` dangling. The old id
            // is copied into the command before that call as well.
            old->edited = true;
            send(c, e, "edit",
                 {{"cmd", "edit"}, {"to", peer.own}, {"text", body + " edits"}, {"old", old->id}},
                 peer.own, body + " edits");
            break;
        }
        case EventKind::DeleteForEveryone: {
            Sent* old = newestTo(peer.own);
            if (!old) return skip("no text to delete");
            old->deleted = true;
            // Goes through ask(), as a deletion makes no message of its own to follow.
            ask(c, {{"cmd", "delete"}, {"to", peer.own}, {"id", old->id}, {"how", "everyone"}});
            break;
        }
        case EventKind::Read: {
            resolveIds();
            std::vector<std::string> ids;
            // Only messages the running process has announced are considered, and at most three
            // are taken per event. Group texts don't match, because their `to` is empty.
            for (const auto& l : c.currentLines()) {
                if (!ChatClientProcess::notification("ChatNotification")(l)) continue;
                const std::string id = l["userInfo"].value(kQZMessageID, "");
                for (const auto& s : sent_)
                    if (s.id == id && s.author == peer.own && s.to == c.account &&
                        std::find(c.read.begin(), c.read.end(), id) == c.read.end() &&
                        ids.size() < 3)
                        ids.push_back(id);
            }
            if (ids.empty()) return skip("nothing to read");
            // Noted before the command goes out, so these ids aren't picked again even if no
            // answer comes.
            c.read.insert(c.read.end(), ids.begin(), ids.end());
            ask(c, {{"cmd", "read"}, {"to", peer.own}, {"ids", ids}});
            break;
        }
        case EventKind::Kill: {
            if (c.down || c.away || now < c.busyUntil) return skip("the client is busy");
            endLife(c, true);
            c.down = true;
            // One second past the restart gives the new process time to log in: killed at 5000 ms
            // for 800 ms, the client takes no further kill, logout or switch before 6800 ms.
            c.busyUntil = now + e.span + 1s;
            later(now + e.span, [this, &c] {
                note("client " + std::to_string(c.index) + " starts again on its folder");
                startClient(c);
            });
            break;
        }
        case EventKind::Freeze: {
            // Busy or switched clients may be frozen too, so a freeze can fall into a login or a
            // switch.
            if (c.down || c.frozen) return skip("the client is down or frozen");
            ::kill(c.process->pid(), SIGSTOP);
            c.frozen = true;
            // Remembered because the client may be killed and started again before the thaw. The
            // pid then differs and the step leaves the new process alone.
            const pid_t pid = c.process->pid();
            later(now + e.span, [this, &c, pid] {
                if (!c.process || c.process->pid() != pid) return;
                ::kill(pid, SIGCONT);
                c.frozen = false;
                note("client " + std::to_string(c.index) + " goes on");
            });
            break;
        }
        case EventKind::ForeignLock: {
            const fs::path db = c.documents / "quelnet.sqlite";
            // A lock needs an existing database file, which the driver makes.
            if (!fs::exists(db)) return skip("no store yet");
            try {
                auto lock = std::make_unique<yx::test::WriteLockHolder>(db);
                // locks_ keeps the holder until the run is destroyed, so this pointer is still
                // good when the step runs.
                auto* held = lock.get();
                locks_.push_back(std::move(lock));
                later(now + e.span, [held] { held->release(); });
            } catch (const std::exception& ex) {
                return skip(ex.what());
            }
            break;
        }
        case EventKind::RelayRestartKeep:
        case EventKind::RelayRestartForget:
            // The relay is given the time it should stay down, so no step is queued to bring it
            // back.
            relay_->restart(e.kind == EventKind::RelayRestartKeep,
                            std::chrono::duration_cast<std::chrono::milliseconds>(e.span));
            break;
        case EventKind::RelayRefuse:
        case EventKind::RelayIgnore:
            if (e.kind == EventKind::RelayRefuse)
                relay_->refuseConnections(e.span);
            else
                relay_->ignoreConnections(e.span);
            // Uses the current account, which is the spare's number while the client is switched.
            relay_->resetNow(c.account);  // its next connection meets the fault
            break;
        case EventKind::LogoutLogin: {
            if (c.down || c.away || now < c.busyUntil) return skip("the client is busy");
            // Covers the logout, the pause and a second for the login to get going.
            c.busyUntil = now + e.span + 1s;
            ask(c, {{"cmd", "logout"}}, "logout");
            later(now + e.span, [this, &c] {
                // No number or password is given here, unlike in the account switch, where both
                // logins name theirs.
                if (c.process) ask(c, {{"cmd", "login"}}, "login");
            });
            break;
        }
        case EventKind::SwitchAccount: {
            if (c.down || c.away || now < c.busyUntil) return skip("the client is busy");
            // Two seconds of margin after the switch back, against one for the other faults.
            c.busyUntil = now + e.span + 2s;
            c.away = true;
            // Texts asked for before this moment may have been in the store that the switch
            // replaces. The checkers compare Sent::at with it.
            c.switches.push_back(now);
            // The mark below is set on all of this account's messages, resolved or not. check()
            // looks at it only for those never reported sent or failed.
            resolveIds();
            // What its account has not seen sent yet goes with the store.
            for (auto& s : sent_)
                if (s.client == c.index && s.author == c.account) s.wipedBySwitch = true;
            ask(c, {{"cmd", "logout"}}, "logout");
            // The spare account's login, and a text while it is in flight.
            ask(c, {{"cmd", "login"}, {"login", kSpare}, {"password", passwordOf(kSpare)}},
                "login");
            // Has to change before send(), which copies it as the author. The checkers would
            // otherwise blame the client's own account for the spare's text.
            c.account = kSpare;
            send(c, e, "text during a login",
                 {{"cmd", "text"}, {"to", peer.own}, {"text", body + " spare"}}, peer.own,
                 body + " spare");
            later(now + e.span, [this, &c] {
                if (!c.process) return;
                resolveIds();
                std::set<std::string> told;  // reported sent or failed so far
                for (const auto& l : c.process->lines())
                    if (ChatClientProcess::notification("ChatDeliveryNotification")(l))
                        told.insert(l["userInfo"].value(kQZMessageID, ""));
                for (auto& s : sent_)
                    if (s.client == c.index && s.author == c.account) {
                        s.wipedBySwitch = true;
                        // Only messages with an id and no delivery notice are asked about; for the
                        // others the row would prove nothing.
                        if (!s.id.empty() && !told.contains(s.id)) {
                            s.rowAsked = true;
                            // Must go out before the logout below, so the answer describes the
                            // spare account's store and not the one that follows it.
                            ask(c, {{"cmd", "row"}, {"id", s.id}});
                        }
                    }
                ask(c, {{"cmd", "logout"}}, "logout");
                ask(c, {{"cmd", "login"}, {"login", c.own}, {"password", passwordOf(c.own)}},
                    "login");
                // Changed only after the loop above has picked out the spare's messages by this
                // very field.
                c.account = c.own;
                c.away = false;
                note("client " + std::to_string(c.index) + " is back as " + c.own);
            });
            break;
        }
    }
    // Reached only by faults that took effect, so the tally can be lower than the schedule's
    // count.
    if (!traffic) ++made_[faultrun::toString(e.kind)];
    note(faultrun::describe(e));
}

// Waits until nothing moves: every client logged in, no new line from any
// driver and nothing the relay still holds, for a few seconds (bounded by
// --settle, which must outlast the clients' reconnection backoff).
bool Run::settle() {
    const auto deadline = Clock::now() + std::chrono::seconds(o_.settle);
    std::size_t last = 0;
    auto quietSince = Clock::now();
    while (Clock::now() < deadline) {
        // These counts serve only to notice change; their sum has no meaning of its own.
        std::size_t moved = relay_->deliveries().size() + relay_->log().size();
        for (const auto& c : clients_) moved += c.process ? c.process->lineCount() : 0;
        std::size_t held = 0;
        for (const auto& c : clients_) {
            // Pushes still queued or not acknowledged mean that more is to come, even if nothing
            // has moved lately.
            held += relay_->queuedPushes(c.own).size() + relay_->unacknowledgedPushes(c.own).size();
            // A client without a connection counts as held, so a long reconnection wait isn't
            // mistaken for quiet.
            if (relay_->connections(c.account).empty()) ++held;
        }
        // Any change or anything held starts the three seconds again: if the last line came at 10
        // s, quiet is reported at about 13 s.
        if (moved != last || held != 0) {
            last = moved;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= 3s) {
            return true;
        }
        std::this_thread::sleep_for(250ms);
    }
    // Running out of time is no finding in itself; the checkers run all the same and judge what is
    // there.
    return false;
}

// Goes through setup, faults, settling, reading and checking in that order. The faults begin only
// once everybody is in the group, and the stores are read only after the drivers have ended.
// Returns the exit code and throws if the setup fails.
int Run::go() {
    if (o_.dir) {
        // Kept after the run for a look at the stores; never one that holds anything.
        dir_ = *o_.dir;
        if (fs::exists(dir_) && !fs::is_empty(dir_))
            throw std::runtime_error(dir_.string() + " is not empty");
        fs::create_directories(dir_);
    } else {
        temp_ = std::make_unique<yx::test::TempDir>("yx-faultrun");
        dir_ = temp_->path();
    }
    // startClient() hands the certificate file written here to each driver.
    files_ = ca_.writeTo(dir_, identity_);
    tag_ = "fr" + std::to_string(o_.seed) + "-";

    // Made and printed before anything starts, so the plan is on record even if the setup fails.
    const auto schedule =
        faultrun::makeSchedule(o_.seed, std::chrono::seconds(o_.seconds), o_.clients);
    std::printf("seed %llu (%d s, %d clients)%s\n", static_cast<unsigned long long>(o_.seed),
                o_.seconds, o_.clients, o_.sabotage ? ", sabotage" : "");
    // Carries every value makeSchedule() depends on.
    std::printf("reproduce: yx_faultrun --seed %llu --seconds %d --clients %d%s\n",
                static_cast<unsigned long long>(o_.seed), o_.seconds, o_.clients,
                o_.sabotage ? " --sabotage" : "");
    std::printf("schedule: %zu events\n", schedule.size());
    for (const auto& e : schedule) std::printf("  %s\n", faultrun::describe(e).c_str());
    std::fflush(stdout);

    RelayService::Options relayOptions;
    relayOptions.identity = identity_;
    relay_ = std::make_unique<RelayService>(relayOptions);
    // All accounts must be known to the relay before a driver tries to log in.
    relay_->account().addAccount(kSpare, passwordOf(kSpare));
    for (int i = 0; i < o_.clients; ++i) {
        Client c;
        c.index = i;
        c.own = std::to_string(15550001 + i);
        c.account = c.own;
        c.documents = dir_ / c.own;
        relay_->account().addAccount(c.own, passwordOf(c.own));
        // The vector's last growth. The steps queued later hold references into it.
        clients_.push_back(std::move(c));
    }
    if (o_.verbose)
        relay_->setLogSink([](const std::string& l) { std::printf("relay: %s\n", l.c_str()); });

    // Before the faults: everyone logged in, and the group made with everyone in it.
    start_ = Clock::now();
    // All drivers are started before any is waited for, so their logins overlap.
    for (auto& c : clients_) startClient(c);
    for (auto& c : clients_)
        if (!c.process->waitFor(ChatClientProcess::state(kActiveWithSip), 0, 30s))
            throw std::runtime_error(c.own + " did not log in");
    // The first client makes the group and adds the others; it is not in `others` itself.
    Client& admin = clients_.front();
    ask(admin, {{"cmd", "createGroup"}, {"name", "run " + std::to_string(o_.seed)}}, "createGroup");
    const auto created = admin.process->waitFor(ChatClientProcess::result("createGroup"), 0, 20s);
    if (!created || created->value("group", "").empty())
        throw std::runtime_error("the group was not made");
    group_ = created->value("group", "");
    json others = json::array();
    for (std::size_t i = 1; i < clients_.size(); ++i) others.push_back(clients_[i].own);
    ask(admin, {{"cmd", "addMembers"}, {"group", group_}, {"numbers", others}}, "addMembers");
    if (!admin.process->waitFor(ChatClientProcess::result("addMembers"), 0, 20s))
        throw std::runtime_error("the group's members were not added");
    for (std::size_t i = 1; i < clients_.size(); ++i) {
        // Adding members is confirmed to the admin only, so each other client is asked until it
        // lists the group. A group text sent earlier could meet a client that doesn't know the
        // group.
        const bool joined = yx::test::waitUntil(
            [&] {
                // Uses call() instead of ask(), so these repeated queries don't enter the handler
                // counts.
                const auto groups = clients_[i].process->call({{"cmd", "groups"}}, 5s);
                if (!groups) return false;
                for (const auto& g : (*groups)["groups"])
                    if (g.dump().find(group_) != std::string::npos) return true;
                return false;
            },
            20s, 200ms);
        if (!joined) throw std::runtime_error(clients_[i].own + " never saw the group");
    }
    // The setup's own commands (groups) are no handlers to count.
    note("set up: group " + group_);

    // Not before the setup is done, as lost or delayed frames could make it fail.
    relay_->setFaults(yx::test::FaultPlan::everyKind(o_.seed));
    // Event times count from here while the log's stamps count from start_, so the stamps run
    // ahead by the length of the setup.
    const auto begin = Clock::now();
    for (const auto& e : schedule) {
        const auto at = begin + e.at;
        // Sleeps at most 20 ms at a time, so that restarts and thaws due between two events come
        // close to their time.
        while (Clock::now() < at) {
            runDue(Clock::now());
            std::this_thread::sleep_for(std::min<Clock::duration>(at - Clock::now(), 20ms));
        }
        // Due steps go first, so an event finds its client already back if its time has come.
        runDue(Clock::now());
        apply(e);
    }
    // The frames' faults end; what is still to come (starts, thaws, the
    // switch back) comes at its time.
    while (!later_.empty()) {
        runDue(Clock::now());
        std::this_thread::sleep_for(20ms);
    }
    relay_->setFaults(yx::test::FaultPlan{o_.seed});
    // A lock still held would keep a client from writing what it has received.
    for (auto& lock : locks_) lock->release();
    note("schedule done; settling");
    const bool quiet = settle();
    note(quiet ? "quiet" : "still moving at the end of the settle bound");
    resolveIds();
    // The drivers must be gone before the stores are read, and their output is complete only now.
    // Ending them also fills the last Life, which the checkers read.
    for (auto& c : clients_) endLife(c, false);

    std::vector<Store> stores;
    // After the switch back `account` equals the client's own number again.
    for (const auto& c : clients_)
        stores.push_back(readStore(c.account, c.documents / "quelnet.sqlite"));
    std::vector<std::string> planted;
    // Comes after the real stores were read, as it picks its targets from them, and reads them
    // again once it is done.
    if (o_.sabotage) sabotage(stores, planted);
    const auto findings = check(stores);

    // The tally: faults by kind (the schedule's and the relay's), findings by checker.
    std::map<std::string, int> relayFaults;
    for (const auto& f : relay_->faults()) {
        // Cuts the wording at its first digit or bracket, so faults that differ only in their
        // figures share one count: "delay 40 ms" would go under "delay".
        std::string kind = f.fault.substr(0, f.fault.find_first_of("0123456789("));
        while (!kind.empty() && kind.back() == ' ') kind.pop_back();
        if (kind.rfind("swap", 0) == 0) kind = "swap";
        ++relayFaults["relay " + kind];
        // The single faults are listed only when asked for or when there is something to explain.
        if (o_.verbose || !findings.empty()) std::printf("relay fault: %s\n", toString(f).c_str());
    }
    std::printf("tally: seed %llu; faults:", static_cast<unsigned long long>(o_.seed));
    for (const auto& [k, n] : made_) std::printf(" scheduled %s=%d;", k.c_str(), n);
    for (const auto& [k, n] : relayFaults) std::printf(" %s=%d;", k.c_str(), n);
    std::map<std::string, int> byChecker;
    for (const auto& f : findings) ++byChecker[f.checker];
    std::printf(" findings:");
    for (const auto& [k, n] : byChecker) std::printf(" %s=%d;", k.c_str(), n);
    std::printf("\n");
    for (const auto& f : findings)
        std::printf("FINDING [%s] %s\n", f.checker.c_str(), f.text.c_str());

    if (o_.sabotage) {
        int missed = 0;
        for (std::size_t i = 0; i < kCheckers.size(); ++i) {
            // An empty token means the run held nothing to plant on. That counts as missed,
            // because the checker was not put to the test.
            const std::string& token = planted[i];
            const bool found =
                !token.empty() &&
                std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
                    // Both must fit: a planted fault noticed only by a different checker doesn't
                    // count.
                    return f.checker == kCheckers[i] && f.text.find(token) != std::string::npos;
                });
            std::printf("sabotage: [%s] %s (planted: %s)\n", kCheckers[i].c_str(),
                        found ? "reported" : "MISSED", token.empty() ? "nothing" : token.c_str());
            if (!found) ++missed;
        }
        std::printf("sabotage: %s\n", missed ? "a checker missed its planted fault"
                                             : "every checker reported its planted fault");
        // Findings as such don't fail a sabotage run, as they are expected here.
        return missed ? 1 : 0;
    }
    std::printf("%s: seed %llu, %zu finding(s)\n", findings.empty() ? "clean" : "FAILED",
                static_cast<unsigned long long>(o_.seed), findings.size());
    return findings.empty() ? 0 : 1;
}

// One planted fault per checker, in the stores and the output they read; the
// token each finding must name, in the checkers' order.
void Run::sabotage(std::vector<Store>& stores, std::vector<std::string>& planted) {
    // One place per checker, in the order of kCheckers. go() indexes it the same way, so it must
    // have that size even when nothing could be planted.
    planted.assign(kCheckers.size(), "");
    const auto storeOf = [&](const std::string& account) -> Store* {
        for (auto& s : stores)
            if (s.account == account) return &s;
        return nullptr;
    };
    const auto rowOf = [](Store& s, const std::string& id) -> Row* {
        for (auto& r : s.rows)
            if (r.messageId == id) return &r;
        return nullptr;
    };
    // Keeps each store fault on a message of its own, so that one plant can't hide or cause
    // another's finding. The rows in memory aren't refreshed between plants, so this set is also
    // what rules out a deleted row.
    std::set<std::string> used;  // rows already planted on
    // Finds the first plain one-to-one text that has an id, was neither edited nor deleted, isn't
    // used yet and has a row at its addressee. `fits` can narrow this further.
    const auto candidate = [&](const std::function<bool(const Sent&, Store&, Row&)>& fits)
        -> std::optional<std::pair<const Sent*, Store*>> {
        for (const auto& s : sent_) {
            if (s.what != "text" || s.id.empty() || s.deleted || s.edited || used.contains(s.id))
                continue;
            Store* to = storeOf(s.to);
            Row* r = to ? rowOf(*to, s.id) : nullptr;
            if (r && fits(s, *to, *r)) return std::pair{&s, to};
        }
        return std::nullopt;
    };
    // A received row deleted.
    if (auto c = candidate([](const Sent&, Store&, Row&) { return true; })) {
        used.insert(c->first->id);
        // Taken from the addressee's store only. The sender's status stays, so the message still
        // counts as sent.
        Database(c->second->path).run("DELETE FROM history WHERE messageID = ?", {c->first->id});
        planted[0] = c->first->id;
    }
    // A row doubled (the same text under a new id).
    if (auto c = candidate([](const Sent&, Store&, Row&) { return true; })) {
        used.insert(c->first->id);
        Database(c->second->path)
            .run(
                "INSERT INTO history (remoteNumber, memberNumber, recordType, direction, "
                "messageID, data, status) SELECT remoteNumber, memberNumber, recordType, "
                "direction, messageID || '-again', data, status FROM history WHERE messageID = ?",
                {c->first->id});
        // The copy has an id of its own, so the token is the body, which the checker's finding
        // quotes.
        planted[1] = c->first->body;
    }
    // A row put into a third account's store.
    if (auto c = candidate([&](const Sent& s, Store&, Row&) {
            return std::any_of(stores.begin(), stores.end(), [&](const Store& o) {
                return o.account != s.to && o.account != s.author;
            });
        })) {
        used.insert(c->first->id);
        // With at least three clients there is a store that belongs to neither side. The row goes
        // in unchanged, so its id still leads to the original message.
        Store* third = nullptr;
        for (auto& o : stores)
            if (o.account != c->first->to && o.account != c->first->author) third = &o;
        const Row r = *rowOf(*c->second, c->first->id);
        Database(third->path)
            .run(
                "INSERT INTO history (remoteNumber, recordType, direction, messageID, data, "
                "status) VALUES (?, ?, ?, ?, ?, ?)",
                {r.remote, std::to_string(r.recordType), std::to_string(r.direction), r.messageId,
                 r.data, std::to_string(r.status)});
        planted[2] = c->first->id;
    }
    // A frame as if sent under another account.
    for (const auto& s : sent_)
        if (s.what == "text" && !s.id.empty()) {
            // Needs no store: the pair is added to the frames check() gets from the relay, under
            // the number of a client that didn't write the text.
            for (const auto& c : clients_)
                if (c.own != s.author) {
                    plantedFrames_.emplace_back(c.own, s.id);
                    planted[3] = s.id;
                    break;
                }
            break;
        }
    // A sent row put back to pending.
    for (auto& store : stores) {
        for (auto& r : store.rows)
            if (r.direction == 0 && r.status >= kStatusSent && r.status != kStatusFailed &&
                r.data.rfind(tag_, 0) == 0 && !used.contains(r.messageId) && planted[4].empty()) {
                // The test for an empty planted[4] above limits this to one row over all stores.
                used.insert(r.messageId);
                Database(store.path)
                    .run("UPDATE history SET status = 0 WHERE messageID = ?", {r.messageId});
                planted[4] = r.messageId;
            }
    }
    // A handler's result twice.
    if (!clients_.empty() && !clients_.front().lives.empty()) {
        // The first process logged in once by itself, so this makes two results for one ask.
        clients_.front().lives.front().lines.push_back(
            {{"event", "result"}, {"cmd", "login"}, {"planted", true}});
        planted[5] = "login";
    }
    // A member gone from one store's group.
    for (auto& store : stores) {
        auto it = store.groupMembers.find(group_);
        if (it == store.groupMembers.end()) continue;
        // The store's own account is passed over, because check() adds that number itself and
        // would not notice it missing.
        for (const auto& n : it->second)
            if (n != store.account) {
                // The members in memory have lost their plus sign, so both spellings are deleted.
                Database(store.path)
                    .run(
                        "DELETE FROM groupMembers WHERE groupID = ? AND (number = ? OR number = ?)",
                        {group_, n, "+" + n});
                // The opening words of that checker's finding, so the two wordings must be changed
                // together.
                planted[6] = "group " + group_ + " at " + store.account + " holds";
                break;
            }
        if (!planted[6].empty()) break;
    }
    // A broken index: the contacts' index pointed at the chat actions' (tables
    // no checker reads, so the other checkers still read this store).
    if (!stores.empty()) {
        Database db(stores.back().path);
        // SQLite refuses changes to its schema table unless this is on.
        db.run("PRAGMA writable_schema = ON");
        int changed = 0;
        // RETURNING gives a row per changed entry, which the callback counts. Anything but one
        // means the index wasn't there as expected, and nothing is claimed as planted.
        db.run(
            "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE "
            "name = 'sqlite_autoindex_chatAction_1') WHERE name = "
            "'sqlite_autoindex_contacts_1' RETURNING name",
            {}, [&](sqlite3_stmt*) { ++changed; });
        if (changed == 1) planted[7] = stores.back().account;
    }
    // The checkers read the stores as they are now.
    for (auto& s : stores) s = readStore(s.account, s.path);
}

// Runs all checkers on the stores, the drivers' lines and the relay's records, and returns their
// findings without changing anything on disk. Needs every driver ended and the ids resolved.
std::vector<Finding> Run::check(const std::vector<Store>& stores) {
    std::vector<Finding> out;
    const std::string seed = "seed " + std::to_string(o_.seed);
    // The number is a position in kCheckers, and sabotage() plants by the same numbers; a new
    // checker has to be added to all three.
    const auto finding = [&](std::size_t checker, std::string t) {
        out.push_back({kCheckers[checker], std::move(t)});
    };
    const auto storeOf = [&](const std::string& account) -> const Store* {
        for (const auto& s : stores)
            if (s.account == account) return &s;
        return nullptr;
    };
    const auto clientOf = [&](const std::string& account) -> const Client* {
        for (const auto& c : clients_)
            if (c.account == account) return &c;
        return nullptr;
    };
    const auto describeRow = [](const Row& r) {
        return "row {id " + r.messageId + ", remote " + r.remote + ", direction " +
               std::to_string(r.direction) + ", status " + std::to_string(r.status) + ", data \"" +
               r.data + "\"}";
    };
    // Pointers into sent_ are fine here, as nothing is sent any more.
    std::map<std::string, const Sent*> byId;
    for (const auto& s : sent_)
        if (!s.id.empty()) byId[s.id] = &s;
    const auto group = relay_->group(group_);
    // Stays empty if the relay doesn't know the group; the members' check then passes over every
    // store.
    std::set<std::string> members;
    if (group)
        for (const auto& m : group->members) members.insert(strip(m));

    // What each client's drivers reported about each message: sent or failed.
    std::map<std::string, std::int64_t> reported;  // id -> highest status
    std::set<std::string> failed;
    for (const auto& c : clients_)
        for (const auto& l : c.allLines()) {
            if (!ChatClientProcess::notification("ChatDeliveryNotification")(l)) continue;
            const std::string id = l["userInfo"].value(kQZMessageID, "");
            const std::int64_t status = l["userInfo"].value(kQZDeliveryStatus, std::int64_t{-1});
            // Tested first because 7 is higher than the other statuses and would win the maximum
            // below.
            if (status == kStatusFailed)
                failed.insert(id);
            else
                reported[id] = std::max(reported[id], status);
        }
    // The senders' rows count as reports too, so a status that reached the store is used even if
    // the process was killed before it printed a notice.
    for (const auto& store : stores)
        for (const auto& r : store.rows)
            if (r.direction == 0 && byId.contains(r.messageId)) {
                if (r.status == kStatusFailed)
                    failed.insert(r.messageId);
                else if (r.status >= kStatusSent)
                    reported[r.messageId] = std::max(reported[r.messageId], r.status);
            }

    // Every text reported sent is stored at each receiver (once: ids are unique in a store).
    for (const auto& s : sent_) {
        // Only messages reported sent have to arrive. Edits aren't expected to have a row under an
        // id of their own.
        if (s.id.empty() || s.what == "edit" || !reported.contains(s.id)) continue;
        std::vector<std::string> receivers;
        if (s.to.empty()) {
            // The relay's list decides who should have a group text, not the list in a member's
            // store.
            for (const auto& m : members)
                if (m != s.author) receivers.push_back(m);
        } else {
            receivers.push_back(s.to);
        }
        for (const auto& to : receivers) {
            const Client* c = clientOf(to);
            const Store* store = storeOf(to);
            if (!c || !store) continue;
            // Received before that account's switch began: gone with the store.
            if (std::any_of(c->switches.begin(), c->switches.end(),
                            [&](auto at) { return at > s.at; }))
                continue;
            const bool stored = std::any_of(store->rows.begin(), store->rows.end(),
                                            [&](const Row& r) { return r.messageId == s.id; });
            // A text deleted for everyone may or may not have left a row, so its absence proves
            // nothing.
            if (!stored && !s.deleted)
                finding(0, s.describe(o_.seed) + ": reported sent (status " +
                               std::to_string(reported[s.id]) + ") but no row at " + to);
        }
    }

    // Nothing doubled: no text twice in a store, none announced twice by one process.
    for (const auto& store : stores) {
        std::map<std::string, std::vector<const Row*>> byData;
        // Bodies are unique within a run, so two rows with the same remote number and text are one
        // message stored twice, whatever their ids say.
        for (const auto& r : store.rows)
            if (r.data.rfind(tag_, 0) == 0) byData[r.remote + "\n" + r.data].push_back(&r);
        for (const auto& [key, rows] : byData)
            if (rows.size() > 1) {
                std::string t = seed + ": " + std::to_string(rows.size()) + " rows of \"" +
                                rows.front()->data + "\" at " + store.account + ":";
                for (const Row* r : rows) t += " " + describeRow(*r);
                finding(1, t);
            }
    }
    for (const auto& c : clients_)
        for (std::size_t i = 0; i < c.lives.size(); ++i) {
            // Counted for each process separately: the same message announced again after a
            // restart is no finding.
            std::map<std::string, int> announced;
            for (const auto& l : c.lives[i].lines) {
                // A login after a switch wipes the store: what comes again after
                // it is new to that store.
                if (!c.switches.empty() && l.value("event", "") == "result" &&
                    l.value("cmd", "") == "login")
                    announced.clear();
                if (ChatClientProcess::notification("ChatNotification")(l))
                    ++announced[l["userInfo"].value(kQZMessageID, "")];
            }
            for (const auto& [id, n] : announced)
                if (n > 1 && byId.contains(id))
                    finding(1, byId[id]->describe(o_.seed) + ": announced " + std::to_string(n) +
                                   " times by one process of client " + std::to_string(c.index));
        }

    // No row of one account in another's store.
    for (const auto& store : stores)
        for (const auto& r : store.rows) {
            const auto it = byId.find(r.messageId);
            // Rows whose id the run never recorded can't be judged and are passed over.
            if (it == byId.end()) continue;
            const Sent& s = *it->second;
            bool wrong = false;
            // A sent row belongs in its author's store, a received one in the addressee's or, for
            // the group, in that of any member.
            if (r.direction == 0) {
                wrong = s.author != store.account;
            } else {
                wrong = s.to.empty() ? !members.contains(store.account) : s.to != store.account;
            }
            if (wrong)
                finding(2, s.describe(o_.seed) + ": in the store of " + store.account + ": " +
                               describeRow(r));
        }

    // No frame under another account: the relay knows whose connection it was.
    std::vector<std::pair<std::string, std::string>> frames = plantedFrames_;
    // The spare account has no client of its own but does have connections, so it is added by
    // hand.
    std::vector<std::string> numbers{kSpare};
    for (const auto& c : clients_) numbers.push_back(c.own);
    for (const auto& number : numbers)
        for (const auto& f : relay_->framesFrom(number)) {
            // Only the two requests that carry a chat message have an id to compare.
            if (f.kind != quelnet::E_CHAT_RQT && f.kind != quelnet::E_GROUP_CHAT_RQT) continue;
            const auto envelope = yx::test::parseEnvelope(f);
            if (!envelope) continue;
            frames.emplace_back(number, f.kind == quelnet::E_CHAT_RQT
                                            ? envelope->stchatreq().uchatid()
                                            : envelope->stgroupchatreq().uchatid());
        }
    // A frame sent several times under the same number gives one finding.
    std::set<std::pair<std::string, std::string>> told;
    for (const auto& [number, id] : frames) {
        const auto it = byId.find(id);
        // The order of the tests matters: only a frame under a wrong number gets as far as being
        // put into `told`.
        if (it == byId.end() || it->second->author == number || !told.insert({number, id}).second)
            continue;
        finding(3,
                it->second->describe(o_.seed) + ": sent to the relay on a connection of " + number);
    }

    // Nothing left unresolved: every accepted send is reported sent or
    // failed, and no row waits for good while its peer was up.
    for (const auto& s : sent_) {
        if (s.id.empty() || s.what == "edit" || reported.contains(s.id) || failed.contains(s.id))
            continue;
        // A message wiped by a switch may rightly never be resolved. It becomes a finding only if
        // its row was asked for and the answer was null.
        if (!s.wipedBySwitch) {
            finding(4, s.describe(o_.seed) + ": given an id, never reported sent nor failed");
        } else if (s.rowAsked) {
            // Unsent at the switch back: its row must still have been there.
            for (const auto& l : clients_[static_cast<std::size_t>(s.client)].allLines())
                if (l.value("event", "") == "result" && l.value("cmd", "") == "row" &&
                    l.value("id", "") == s.id && l["row"].is_null())
                    finding(4, s.describe(o_.seed) +
                                   ": gone from its sender's store before it was sent or failed");
        }
    }
    for (const auto& store : stores)
        for (const auto& r : store.rows) {
            if (r.direction != 0 || !byId.contains(r.messageId)) continue;
            const Sent& s = *byId[r.messageId];
            // A receipt its receiver took with its store to another account never comes.
            const Client* peer = s.to.empty() ? nullptr : clientOf(s.to);
            const bool peerSwitched =
                peer && std::any_of(peer->switches.begin(), peer->switches.end(),
                                    [&](auto at) { return at > s.at; });
            // A one-to-one row has to get beyond "sent", unless the receiver switched accounts
            // after the text was asked for. A failed row is settled.
            const bool stuck =
                r.status == kStatusPending || (r.status == kStatusSent && peer && !peerSwitched);
            if (stuck)
                finding(4, s.describe(o_.seed) + ": at " + store.account + " still " +
                               (r.status == kStatusPending ? "pending" : "sent, never delivered") +
                               " while its peer was up: " + describeRow(r));
        }

    // Every handler the run registered called once (a killed process may owe some).
    for (const auto& c : clients_)
        for (std::size_t i = 0; i < c.lives.size(); ++i) {
            const Life& life = c.lives[i];
            for (const auto& [cmd, asked] : life.asked) {
                int called = 0;
                std::string answers;  // what each call said, for the finding
                for (const auto& l : life.lines)
                    if (l.value("event", "") == "result" && l.value("cmd", "") == cmd) {
                        ++called;
                        answers += " " + (l.contains("error") && !l["error"].is_null()
                                              ? l["error"].dump()
                                              : std::string("ok"));
                    }
                // More results than asks are wrong for any process. Fewer are accepted only after
                // a kill: with one login asked, a killed process may show none, but two are always
                // a finding.
                if (called > asked || (!life.killed && called < asked))
                    finding(5, seed + ": client " + std::to_string(c.index) + " (process " +
                                   std::to_string(i + 1) + "): the " + cmd + " handler called " +
                                   std::to_string(called) + " time(s) for " +
                                   std::to_string(asked) + " ask(s); answers:" + answers);
            }
        }

    // The group's members agree: each member's store holds the relay's list.
    for (const auto& store : stores) {
        // A store outside the relay's list isn't held to it.
        if (!members.contains(store.account)) continue;
        std::set<std::string> held;
        if (auto it = store.groupMembers.find(group_); it != store.groupMembers.end())
            held = it->second;
        // Added so that a store agrees whether or not it lists its own account among the members.
        held.insert(store.account);
        if (held != members) {
            std::string t = seed + ": group " + group_ + " at " + store.account + " holds";
            for (const auto& n : held) t += " " + n;
            t += "; the relay's members:";
            for (const auto& n : members) t += " " + n;
            finding(6, t);
        }
    }

    // Anything but "ok" counts, including a missing file and an error while reading.
    for (const auto& store : stores)
        if (store.integrity != "ok")
            finding(7, seed + ": the store of " + store.account + " (" + store.path.string() +
                           "): " + store.integrity);
    return out;
}

// Accepts the whole text or nothing: "12x", an empty text and a value outside min to max, both
// inclusive, all give nullopt.
std::optional<long> number(std::string_view text, long min, long max) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --seed N [--seconds S (1-3600)] [--clients N (3-6)] [--settle S]\n"
                 "       [--dir PATH] [--client PATH] [--sabotage] [--verbose]\n",
                 self);
    // Differs from the 1 of a failed run, so a script can tell a wrong call from a finding.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sabotage") {
            o.sabotage = true;
            continue;
        }
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        // Every option from here on takes a value, so one at the very end is a mistake.
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string_view value = argv[++i];
        std::optional<long> n;
        // The number is parsed inside the condition, so a bad value matches no branch and ends in
        // usage(): "--clients 2" is refused because the range starts at 3.
        if (arg == "--seed" && (n = number(value, 0, LONG_MAX))) {
            o.seed = static_cast<std::uint64_t>(*n);
            o.seedGiven = true;
        } else if (arg == "--seconds" && (n = number(value, 1, 3600))) {
            o.seconds = static_cast<int>(*n);
        } else if (arg == "--clients" && (n = number(value, 3, 6))) {
            o.clients = static_cast<int>(*n);
        } else if (arg == "--settle" && (n = number(value, 1, 600))) {
            o.settle = static_cast<int>(*n);
        } else if (arg == "--dir") {
            o.dir = fs::path(value);
        } else if (arg == "--client") {
            o.client = fs::path(value);
        } else {
            return usage(argv[0]);
        }
    }
    // There is no default seed, as a run nobody chose the seed for could be mistaken for a random
    // one.
    if (!o.seedGiven) return usage(argv[0]);
    // A driver that ends makes writes to its pipe fail, not the run.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // The Run is a temporary, so an exception destroys it, along with its drivers, relay and
        // folder object, before the handler below prints.
        return Run(std::move(o)).go();
    } catch (const std::exception& e) {
        std::printf("FAILED: the run could not go on: %s\n", e.what());
        // A run that couldn't be carried out fails like one with findings, also with --sabotage.
        return 1;
    }
}
