// Address-book import (normalise every number, list it, store the new ones in
// one transaction) next to the raw work it is made of: libphonenumber's parse,
// validity check and E.164 format of the same numbers, plus raw sqlite3
// inserting the same rows in one transaction. The ratio import / (raw phone +
// raw insert) is the figure to watch.
//
// Each run imports into a fresh file; setting it up is not timed. The raw
// inserts open the file as the store does (RawSqlite.h); they pay neither the
// look-up of the numbers already stored nor the list the import builds.

#include <YXConfiguration.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXSettings.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumberutil.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RawSqlite.h"
#include "config/MemoryDefaults.h"
#include "contacts/ContactStoreFactory.h"
#include "contacts/VCardAddressBook.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "store/Schema.h"
#include "support/FakeAddressBook.h"

namespace {

// Scratch directory tied to a scope: created in the constructor, removed with its contents in the
// destructor. Whatever keeps files in it has to be declared after it, so that C++ destroys those
// objects first and the directory last.
class BenchDir {
  public:
    BenchDir() {
        // mkdtemp overwrites the six X characters in place, hence a writable string and not a
        // literal. path_ is set only when the call succeeds.
        std::string pattern = "/tmp/yx-contacts-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which a
        // destructor must not let escape.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// National-form numbers as people write them; valid North American numbers.
std::vector<std::string> writtenNumbers(int count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // i = 0 gives "2000000", written "(650) 200-0000"; i = 99999 gives "2099999", written
        // "(650) 209-9999". The split after three digits relies on the sum keeping seven digits,
        // so count has to stay at or below 8000000.
        const std::string digits = std::to_string(2000000 + i);  // 7 digits
        out.push_back("(650) " + digits.substr(0, 3) + "-" + digits.substr(3));
    }
    return out;
}

std::vector<YXAddressBookContact> entries(const std::vector<std::string>& numbers) {
    std::vector<YXAddressBookContact> out;
    out.reserve(numbers.size());
    int i = 0;
    for (const auto& n : numbers) {
        YXAddressBookContact c;
        c.identifier = "id" + std::to_string(i);
        c.givenName = "Person";
        // The increment comes after identifier has used i, so both carry the same number: the
        // first contact is "id0", Person 0.
        c.familyName = std::to_string(i++);
        c.phoneNumbers.push_back({"mobile", n});
        out.push_back(std::move(c));
    }
    return out;
}

void setUpProcess() {
    // A function-local static runs its initialiser once per process, so each benchmark can call
    // this without replacing the defaults or login that an earlier one set up.
    static const bool once = [] {
        yx::platform::setConsoleSink([](std::string_view) {});
        YXSettings::setDefaults(std::make_shared<yx::MemoryDefaults>());
        YXSettings::setLoginId("+16502530000");
        return true;
    }();
    (void)once;
}

// The import of `book` (holding state.range(0) contacts) into a fresh store.
void importThroughContactStore(benchmark::State& state,
                               const std::shared_ptr<YXAddressBook>& book) {
    setUpProcess();
    // Nothing pumps this loop while the import is timed; tasks posted to it wait until the runOnce
    // loop at the end of the iteration.
    yx::platform::RunLoop loop("bench-main");
    // One worker, so tasks run in the order they were posted. The completion marker posted after
    // the import depends on this: with two workers it could run while the import was still going.
    yx::platform::BackgroundQueue queue(1, "bench-bg");
    YXIDGenerator registry(loop);
    yx::platform::NotificationCenter center;

    for (auto _ : state) {
        state.PauseTiming();
        // Declared before config and db, so it is destroyed after them. A new directory per
        // iteration means no number is stored yet and every contact is inserted.
        BenchDir dir;
        YXConfiguration config(dir.path() / "none.plist");
        config.setNativeContactsEnabled(true);
        auto db = yx::store::DataStoreFactory::make(dir.path(), nullptr, nullptr, &center);
        (void)db->openDatabaseConnection();
        yx::contacts::ContactStoreCollaborators c;
        // The store, registry, loop, queue, center and configuration are handed over as raw
        // pointers, so they must outlive the contact store built from c.
        c.store = db.get();
        c.registry = &registry;
        c.send = [](const YXRequest&) {};
        c.center = &center;
        c.mainLoop = &loop;
        c.background = &queue;
        c.addressBook = book;
        c.configuration = &config;
        c.documents = dir.path();
        state.ResumeTiming();

        auto store = yx::contacts::ContactStoreFactory::make(std::move(c));
        std::promise<void> done;
        // Capturing done by reference is sound because this thread blocks on the future before
        // done leaves scope.
        queue.post([&done] { done.set_value(); });  // behind the import
        done.get_future().wait();

        state.PauseTiming();
        // The generated numbers are all different, so a complete import leaves exactly one row per
        // contact. A smaller count would mean the time covers less work than the raw benchmarks
        // do.
        if (db->getAllContactsNumbers().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("rows missing");
        // The contact store goes first, while db and config still exist. Then the loop is emptied,
        // so no task left by this iteration runs in the next one.
        store.reset();
        while (loop.runOnce()) {
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ImportThroughContactStore(benchmark::State& state) {
    // The book is built once, outside the timed loop, and shared by all iterations.
    const auto book = std::make_shared<yx::test::FakeAddressBook>();
    book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    book->setContacts(entries(writtenNumbers(static_cast<int>(state.range(0)))));
    importThroughContactStore(state, book);
}
BENCHMARK(BM_ImportThroughContactStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same import read from a vCard file (parsing included in the time).
void BM_ImportFromVCardFile(benchmark::State& state) {
    BenchDir dir;
    const auto file = dir.path() / "contacts.vcf";
    {
        // The inner scope closes the stream, which flushes the cards to disk before the address
        // book is given the file.
        std::ofstream out(file);
        int i = 0;
        for (const auto& n : writtenNumbers(static_cast<int>(state.range(0)))) {
            // N puts the family name first, so card 0 reads as family "0", given "Person", the
            // same names that entries() produces.
            out << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" << i << ";Person;;;\r\nFN:Person " << i
                << "\r\nTEL;TYPE=CELL:" << n << "\r\nEND:VCARD\r\n";
            ++i;
        }
    }
    importThroughContactStore(state, std::make_shared<yx::VCardAddressBook>(file));
}
BENCHMARK(BM_ImportFromVCardFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// libphonenumber alone: strip, parse with the region, check, format.
void BM_RawPhoneNumbers(benchmark::State& state) {
    const auto numbers = writtenNumbers(static_cast<int>(state.range(0)));
    const auto& util = *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    for (auto _ : state) {
        std::size_t valid = 0;
        for (const auto& text : numbers) {
            std::string stripped;
            for (char ch : text) {
                // "(650) 200-0000" becomes "6502000000".
                if (ch != '(' && ch != ')' && ch != '-' && ch != ' ') stripped += ch;
            }
            i18n::phonenumbers::PhoneNumber parsed;
            // The text has no "+", so the region supplies the country code. Canada and the United
            // States share code 1, so "6502000000" formats as "+16502000000".
            if (util.Parse(stripped, "CA", &parsed) !=
                i18n::phonenumbers::PhoneNumberUtil::NO_PARSING_ERROR)
                continue;
            if (!util.IsValidNumber(parsed)) continue;
            std::string e164;
            util.Format(parsed, i18n::phonenumbers::PhoneNumberUtil::E164, &e164);
            benchmark::DoNotOptimize(e164);
            ++valid;
        }
        // Every generated number is valid, so a shortfall means some skipped the formatting step
        // and the figure is too low to compare with.
        if (valid != numbers.size()) state.SkipWithError("numbers did not validate");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawPhoneNumbers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Raw sqlite3: the same new rows into the same table, one transaction.
void BM_RawSqliteInserts(benchmark::State& state) {
    setUpProcess();
    std::vector<std::string> numbers;
    // These are the E.164 forms of what writtenNumbers() produces, "+16502000000" for i = 0, so
    // both sides store the same keys.
    for (int i = 0; i < state.range(0); ++i)
        numbers.push_back("+1650" + std::to_string(2000000 + i));
    for (auto _ : state) {
        state.PauseTiming();
        BenchDir dir;
        {
            // The scope destroys this store once the schema exists, before the raw connection
            // opens the same file.
            auto db = yx::store::DataStoreFactory::make(dir.path(), nullptr, nullptr);
            (void)db->openDatabaseConnection();  // the schema
        }
        sqlite3* raw =
            yx::bench::openRawConnection(dir.path() / yx::store::schema::kDatabaseFileName);
        state.ResumeTiming();

        // IMMEDIATE takes the write lock at once rather than at the first insert. Without an
        // explicit transaction, sqlite would commit after each row.
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        // Prepared once and reused for all rows. The six parameters are, in order, number, type,
        // groupStatus, nativecontactname, mobileNumber and email.
        sqlite3_prepare_v2(raw,
                           "insert into contacts (number, name, statusText, profileImage, type, "
                           "downloadStatus, contactStatus, groupStatus, syncStatus, "
                           "profileSyncStatus, blockedStatus, nativecontactname, muteStatus, "
                           "favourite, pinChat, sipusername, mobileNumber, email, favouriteName) "
                           "VALUES (?, '', '', '', ?, 0, 0, ?, 1, 0, 0, ?, 0, 0, 0, '', ?, ?, '')",
                           -1, &st, nullptr);
        for (const auto& n : numbers) {
            // SQLITE_STATIC makes sqlite use the caller's bytes without copying; numbers is not
            // changed and outlives the statement.
            sqlite3_bind_text(st, 1, n.data(), static_cast<int>(n.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 2, 0);
            sqlite3_bind_int64(st, 3, 0);
            sqlite3_bind_text(st, 4, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(st, 6, "", 0, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
            // A stepped statement must be reset before it can be bound again for the next row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        sqlite3_close_v2(raw);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSqliteInserts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
