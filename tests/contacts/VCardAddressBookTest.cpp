// The address-book interface: its default name and label texts, the in-memory
// fake that other tests drive, and the vCard backend.

#include <YXAddressBook.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contacts/VCardAddressBook.h"
#include "support/FakeAddressBook.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/WithoutRoot.h"

namespace yx {
namespace {

using Status = YXAddressBookAuthorizationStatus;

// The name is joined from prefix, given, middle, family and suffix, in that order, with one space
// between the parts that are set, so an empty part leaves no double space. The organisation counts
// when all five are empty: "Ada" with "Org" set still gives "Ada", while "Acme Ltd" alone gives
// "Acme Ltd". With nothing set the result is nullopt, not an empty string.
TEST(AddressBookTest, DefaultFullNameAndLabel) {
    struct Case {
        YXAddressBookContact contact;
        std::optional<std::string> fullName;
    };
    auto named = [](std::string prefix, std::string given, std::string middle, std::string family,
                    std::string suffix, std::string org) {
        YXAddressBookContact c;
        c.namePrefix = std::move(prefix);
        c.givenName = std::move(given);
        c.middleName = std::move(middle);
        c.familyName = std::move(family);
        c.nameSuffix = std::move(suffix);
        c.organizationName = std::move(org);
        return c;
    };
    const Case cases[] = {
        {named("Dr.", "Ada", "B.", "Lovelace", "Jr.", "Org"), "Dr. Ada B. Lovelace Jr."},
        {named("", "", "", "Lovelace", "", ""), "Lovelace"},
        {named("", "Ada", "", "", "", "Org"), "Ada"},
        {named("", "", "", "", "", "Acme Ltd"), "Acme Ltd"},
        {named("", "", "", "", "", ""), std::nullopt},
    };
    yx::test::FakeAddressBook book;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullName.value_or("(none)"));
        EXPECT_EQ(book.fullName(c.contact), c.fullName);
    }
    EXPECT_EQ(book.localizedLabel("mobile"), "mobile");
    EXPECT_EQ(book.localizedLabel(""), std::nullopt);
    book.setLabelText("x-custom", std::nullopt);
    EXPECT_EQ(book.localizedLabel("x-custom"), std::nullopt);
}

// In Deferred mode requestAccess keeps the callback and returns, and the status stays
// NotDetermined until answerAccess delivers the answer, so the time between question and answer
// can be tested too.
TEST(AddressBookTest, FakeAnswersADeferredRequestFromAnotherThread) {
    yx::test::FakeAddressBook book;
    book.setAnswer(yx::test::FakeAddressBook::Answer::Deferred);
    std::atomic<bool> granted{false};
    std::atomic<int> calls{0};
    book.requestAccess([&](bool g, std::optional<std::string>) {
        granted = g;
        ++calls;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(book.authorizationStatus(), Status::NotDetermined);
    // The checks below do not wait, so the callback must have run by the time answerAccess
    // returns. The join makes that moment certain and keeps the captured locals alive until the
    // thread is done.
    std::thread([&] { EXPECT_TRUE(book.answerAccess(true)); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(granted);
    EXPECT_EQ(book.authorizationStatus(), Status::Authorized);
    // The first answer used up the request, so a second one finds nothing waiting and returns
    // false.
    EXPECT_FALSE(book.answerAccess(true));

    book.setContacts({yx::test::makeContact("1", "Ada", "L", {{"mobile", "+1 650 253 0000"}}),
                      yx::test::makeContact("2", "Bob", "M", {})});
    // The enumeration visits one contact and then fails, so "1" has already been handed over when
    // false comes back. A caller that collects contacts must look at the result before it takes
    // its list as complete.
    book.failEnumerationAfter(1);
    std::vector<std::string> ids;
    EXPECT_FALSE(book.enumerateContacts([&](const auto& c) { ids.push_back(c.identifier); }));
    EXPECT_EQ(ids, std::vector<std::string>{"1"});
}

// One contact as a line: identifier | family given middle prefix suffix | org |
// nickname | type | label=value, ...
std::string render(const YXAddressBookContact& c) {
    std::string s = c.identifier + "|" + c.familyName + "," + c.givenName + "," + c.middleName +
                    "," + c.namePrefix + "," + c.nameSuffix + "|" + c.organizationName + "|" +
                    c.nickname + "|" +
                    (c.type == YXAddressBookContactType::Organization ? "org" : "person") + "|";
    for (std::size_t i = 0; i < c.phoneNumbers.size(); ++i) {
        if (i) s += ", ";
        s += c.phoneNumbers[i].label + "=" + c.phoneNumbers[i].value;
    }
    return s;
}

std::vector<std::string> renderAll(const std::vector<YXAddressBookContact>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(render(c));
    return out;
}

// The second argument of parseVCards starts the ids it makes up: a card with a UID keeps it, as
// u-1 does, and one without gets that name and its zero-based place, so two such cards become f#0
// and f#1. Text outside a card, a card nested in another and a card that is never closed give no
// contact, and the card around the nested one is still f#0.
TEST(VCardReaderTest, ReadsCards) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because the control-character and binary rows hold NUL
        // bytes, at which a C string would end.
        std::string text;
        std::vector<std::string> contacts;
    };
    // A number's label comes from its types: CELL gives "mobile", HOME,FAX gives "home fax", an
    // unknown type gives none. In a group the first X-ABLabel wins over the type, so item2 gives
    // Boat and neither home nor Ship, yet the second TEL of that group keeps home. Unfolding
    // depends on the version: 3.0 drops the line break and one white space, so "Hop" and " per"
    // give "Hopper", while 2.1 drops the break alone and "Grace" and " per" give "Grace per".
    const Case cases[] = {
        {"3.0 with types",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nN:Lovelace;Ada;King;Lady;\r\n"
         "FN:Lady Ada King Lovelace\r\nORG:Analytical;Engines\r\nNICKNAME:Ada,Countess\r\n"
         "TEL;TYPE=CELL:+44 20 7031 3000\r\nTEL;TYPE=HOME,FAX:020 1\r\n"
         "TEL;TYPE=work;type=voice:020 2\r\nTEL:020 3\r\nTEL;TYPE=x-car:020 4\r\n"
         "END:VCARD\r\n",
         {"u-1|Lovelace,Ada,King,Lady,|Analytical|Ada|person|mobile=+44 20 7031 3000, "
          "home fax=020 1, work=020 2, =020 3, =020 4"}},
        {"2.1 bare parameters and quoted-printable",
         "BEGIN:VCARD\nVERSION:2.1\nNICKNAME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=\n"
         "=C3=BCrgen\nN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Ren=E9;Zo=E9\nTEL;CELL;PREF:555 1\n"
         "TEL;WORK;FAX:555 2\nTEL;PAGER:555 3\nTEL;HOME;VOICE:555 4\nEND:VCARD\n",
         {"f#0|Ren\u00e9,Zo\u00e9,,,||J\u00fcrgen|person|mobile=555 1, work fax=555 2, pager=555 "
          "3, "
          "home=555 4"}},
        {"4.0 uri numbers, FN only, organisation",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nFN:Acme\r\nORG:Acme\r\n"
         "TEL;VALUE=uri;TYPE=\"cell,text\":tel:+1-555-555-0100;ext=12\r\n"
         "TEL;VALUE=uri;PREF=1;TYPE=\"main\":tel:+1-555-555-0199\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Just Fn\r\nEND:VCARD\r\n",
         {"f#0|,,,,|Acme||org|mobile=+1-555-555-0100, main=+1-555-555-0199",
          "f#1|,Just Fn,,,|||person|"}},
        {"folded lines, any line ending",
         "BEGIN:VCARD\rVERSION:3.0\rN:Hop\r\n per;Gra\n\tce;;;\nNICKNAME:Ama\r\n zing\r\n"
         "TEL;TYPE=CELL:+1 650\r\n  253 0000\r\nEND:VCARD",
         {"f#0|Hopper,Grace,,,||Amazing|person|mobile=+1 650 253 0000"}},
        {"2.1 folding keeps the white space",
         "BEGIN:VCARD\nVERSION:2.1\nN:Hop;Grace\n per\nEND:VCARD\n",
         {"f#0|Hop,Grace per,,,|||person|"}},
        {"escapes",
         "BEGIN:VCARD\nVERSION:3.0\nN:O\\,Brien;Mary\\;Ann;Jo,Lee;;\nORG:Acme\\, Inc.;Sales\n"
         "NICKNAME:Al\\,ias,Second\nTEL:1\\\\2\\n3\nEND:VCARD\n",
         {"f#0|O,Brien,Mary;Ann,Jo Lee,,|Acme, Inc.|Al,ias|person|=1\\23"}},
        // Control characters (NUL, escape, bell, DEL) never reach a name or a
        // number; a name keeps its line breaks, a number none.
        {"control characters",
         std::string("BEGIN:VCARD\nVERSION:3.0\nN:Ev\x1b[2Jil;Na") + '\0' +
             "me\x07\x7f;;;\nNICKNAME:two\\nlines\nTEL:+1 650" + '\0' +
             " 253\x1b\\n0000\nEND:VCARD\n",
         {"f#0|Ev[2Jil,Name,,,||two\nlines|person|=+1 650 2530000"}},
        {"grouped labels",
         "BEGIN:VCARD\nVERSION:3.0\nN:A;B\nitem1.TEL:111\nitem1.X-ABLabel:_$!<Mobile>!$_\n"
         "item2.TEL;TYPE=HOME:222\nitem2.X-ABLabel:Boat\nitem2.X-ABLabel:Ship\nitem3.TEL:333\n"
         "item2.TEL;TYPE=HOME:444\nEND:VCARD\n",
         {"f#0|A,B,,,|||person|mobile=111, Boat=222, =333, home=444"}},
        {"base64 text",
         "BEGIN:VCARD\nVERSION:3.0\nNICKNAME;ENCODING=b:QmFz\n ZTY0\nEND:VCARD\n",
         {"f#0|,,,,||Base64|person|"}},
        {"broken cards",
         "TEL:outside\nEND:VCARD\nbegin:vcard\nversion:3.0\nno colon here\n:no name\n"
         "AGENT:\nBEGIN:VCARD\nN:Agent;Nested\nTEL:999\nEND:VCARD\nn:Kept;Card\ntel:1\n"
         "end:vcard\nBEGIN:VCARD\nN:Never;Closed\nTEL:2\n",
         {"f#0|Kept,Card,,,|||person|=1"}},
        {"padded markers", "BEGIN:VCARD  \nN:Pad\nEND: VCARD\t\n", {"f#0|Pad,,,,|||person|"}},
        {"nothing", "", {}},
        {"binary", std::string("BEGIN:VCARD\0\xff:\x01\nEND:VCARD\n", 26), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderAll(parseVCards(c.text, "f")), c.contacts);
    }
}

// Family names are compared without regard to case: "Adams" and "adams" tie, and the given names
// then put Amy (3) before zoe (1). A contact without a family name sorts by what it has: 4 by its
// organisation Bakery, 2 by its given name Bob, so both land between Adams and Curie (5).
TEST(VCardReaderTest, SortsByFamilyThenGivenName) {
    std::vector<YXAddressBookContact> cs = {
        yx::test::makeContact("1", "zoe", "Adams", {}), yx::test::makeContact("2", "Bob", "", {}),
        yx::test::makeContact("3", "Amy", "adams", {}), yx::test::makeContact("4", "", "", {}),
        yx::test::makeContact("5", "Al", "Curie", {})};
    cs[3].organizationName = "Bakery";
    sortContacts(cs);
    std::vector<std::string> ids;
    for (const auto& c : cs) ids.push_back(c.identifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "4", "2", "5"}));
}

// Binary mode keeps the \r\n of the cards on any platform. The stream is a temporary that closes
// at the end of the statement, so nothing is left in its buffer when the function returns.
void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string card(const std::string& uid, const std::string& family, const std::string& tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + family +
           ";\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}

TEST(VCardAddressBookTest, PermissionFollowsTheFileSystem) {
    YX_RUN_WITHOUT_ROOT();  // the locked rows need modes that hold
    yx::test::TempDir dir;
    const auto file = dir / "book.vcf";
    const auto folder = dir / "books";
    writeFile(file, card("a", "A", "1"));
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(dir / "dir.vcf");
    writeFile(dir / "file", "");
    writeFile(dir / "locked.vcf", card("b", "B", "2"));
    std::filesystem::create_directory(dir / "lockedfolder");
    chmod((dir / "locked.vcf").c_str(), 0);
    chmod((dir / "lockedfolder").c_str(), 0);

    using S = YXAddressBookAuthorizationStatus;
    struct Case {
        std::filesystem::path path;
        S status;
    };
    // The ending of the path decides what is expected there: a file for .vcf, otherwise a folder.
    // That is why dir.vcf, a folder, and file, a plain file, are both Denied. A path that leads
    // nowhere is NotDetermined and not Denied, also when its parent is missing or is a file.
    const Case cases[] = {
        {file, S::Authorized},
        {folder, S::Authorized},
        {dir / "missing.vcf", S::NotDetermined},
        {dir / "missing", S::NotDetermined},
        {dir / "missing" / "deeper.vcf", S::NotDetermined},
        {dir / "file" / "below.vcf", S::NotDetermined},  // a file as a parent folder
        {dir / "dir.vcf", S::Denied},                    // a folder where a file belongs
        {dir / "file", S::Denied},                       // a file where a folder belongs
        {dir / "locked.vcf", S::Denied},
        {dir / "lockedfolder", S::Denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        VCardAddressBook book(c.path);
        EXPECT_EQ(book.authorizationStatus(), c.status);
        // The count is checked right after the call, without waiting, so this book must answer
        // before requestAccess returns, and exactly once. An error text comes with a refusal and
        // is absent with a grant.
        int answers = 0;
        book.requestAccess([&](bool granted, std::optional<std::string> error) {
            ++answers;
            EXPECT_EQ(granted, c.status == S::Authorized);
            EXPECT_EQ(error.has_value(), !granted);
        });
        EXPECT_EQ(answers, 1);
        if (c.status != S::Authorized) {
            // Without access nothing may be visited, and the false result is the sign of it.
            // FAIL() returns from the function it stands in, which works here because the lambda
            // returns void.
            EXPECT_FALSE(book.enumerateContacts([](const auto&) { FAIL() << "nothing to visit"; }));
        }
    }
    chmod((dir / "locked.vcf").c_str(), 0600);
    chmod((dir / "lockedfolder").c_str(), 0700);
}

// Two cards with one UID (in one file or in two) are two contacts with a
// record id each: the first in file order keeps the UID, a later one takes its
// place in its file, the same at every reading.
TEST(VCardAddressBookTest, CardsSharingAUidGetRecordIdsOfTheirOwn) {
    yx::test::TempDir dir;
    writeFile(dir / "a.vcf", card("u", "Able", "1") + card("u", "Other", "2"));
    // Able is the first with u and keeps it. Other is the second card of a.vcf and becomes
    // a.vcf#1, Baker the first of b.vcf and becomes b.vcf#0. Zed brings the UID a.vcf#1, which
    // Other already holds, so it falls back to its own place, b.vcf#1: a made-up id counts as
    // taken just like a real one.
    writeFile(dir / "b.vcf", card("u", "Baker", "3") + card("a.vcf#1", "Zed", "4"));
    VCardAddressBook book(dir.path());
    // A second reading must not treat the ids handed out by the first as taken, or they would
    // change although the files did not.
    for (int reading = 0; reading < 2; ++reading) {
        std::vector<std::string> ids;
        EXPECT_TRUE(book.enumerateContacts(
            [&](const auto& c) { ids.push_back(c.familyName + "=" + c.identifier); }));
        EXPECT_EQ(ids, (std::vector<std::string>{"Able=u", "Baker=b.vcf#0", "Other=a.vcf#1",
                                                 "Zed=b.vcf#1"}));
    }
}

TEST(VCardAddressBookTest, ReadsAFolderOfFilesInSortOrder) {
    yx::test::TempDir dir;
    writeFile(dir / "b.vcf", card("b1", "Baker", "2") + card("z1", "Zeta", "26"));
    // The ending is matched without regard to case, so A.VCF is read. notes.txt is skipped, and
    // the folder sub is not entered although it holds a .vcf file.
    writeFile(dir / "A.VCF", card("a1", "Able", "1"));
    writeFile(dir / "notes.txt", card("n1", "Nope", "0"));
    std::filesystem::create_directory(dir / "sub");
    writeFile(dir / "sub" / "c.vcf", card("c1", "Charlie", "3"));
    VCardAddressBook book(dir.path());
    std::vector<std::string> ids;
    EXPECT_TRUE(book.enumerateContacts([&](const auto& c) { ids.push_back(c.identifier); }));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b1", "z1"}));

    // A .vcf entry that cannot be read fails the enumeration; the rest still comes.
    // (A FIFO must not hang the reader.)
    std::filesystem::create_directory(dir / "broken.vcf");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it like a plain file would not return.
    ASSERT_EQ(mkfifo((dir / "pipe.vcf").c_str(), 0600), 0);
    ids.clear();
    EXPECT_FALSE(book.enumerateContacts([&](const auto& c) { ids.push_back(c.identifier); }));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b1", "z1"}));
}

TEST(VCardAddressBookTest, ReportsChangesOfTheFileAndTheFolder) {
    yx::test::TempDir dir;
    const auto file = dir / "book.vcf";
    writeFile(file, card("a", "A", "1"));
    VCardAddressBook fileBook(file);
    std::atomic<int> fileChanges{0};
    fileBook.setChangeHandler([&] { ++fileChanges; });

    const auto folder = dir / "books";
    VCardAddressBook folderBook(folder);  // missing at first
    std::atomic<int> folderChanges{0};
    folderBook.setChangeHandler([&] { ++folderChanges; });

    // Replaced the way editors save: a new file renamed over the old one.
    writeFile(dir / "book.vcf.tmp", card("a", "A", "1") + card("b", "B", "2"));
    // The rename puts another file under the old name, so a watch tied to the old file itself
    // would miss it. The test waits for more than zero reports and not for exactly one, as a
    // single save may be reported several times.
    std::filesystem::rename(dir / "book.vcf.tmp", file);
    EXPECT_TRUE(yx::test::waitUntil([&] { return fileChanges > 0; }));
    std::size_t n = 0;
    EXPECT_TRUE(fileBook.enumerateContacts([&](const auto&) { ++n; }));
    EXPECT_EQ(n, 2u);

    std::filesystem::create_directory(folder);
    EXPECT_TRUE(yx::test::waitUntil([&] { return folderChanges > 0; }));
    // Once the folder exists, a file written inside it counts as well.
    EXPECT_TRUE(yx::test::waitUntil([&] {
        // Each try writes again and waits 200 ms, since a write can come before the new folder is
        // being watched and then go unreported. The count is taken anew in each try, so only a
        // report after that point ends the wait.
        const int before = folderChanges;
        writeFile(folder / "new.vcf", card("c", "C", "3"));
        return yx::test::waitUntil([&] { return folderChanges > before; },
                                   std::chrono::milliseconds(200));
    }));

    // A removed handler is no longer called; the book can go while it watches.
    fileBook.setChangeHandler(nullptr);
    const int before = fileChanges;
    const int folderBefore = folderChanges;
    writeFile(file, card("a", "A", "1"));
    writeFile(folder / "new.vcf", card("c", "C", "3"));
    // Waiting for the folder's report gives the first book time as well: checked right after the
    // write, fileChanges could still be unchanged even with its handler in place.
    EXPECT_TRUE(yx::test::waitUntil([&] { return folderChanges > folderBefore; }));
    EXPECT_EQ(fileChanges, before);
}

// The interface's contract, on the vCard book and on the fake that stands in for
// it elsewhere: the same two contacts, authorised, and one change.
class VCardEnv {
  public:
    // The book is built before this body runs and writes its file. Bauer is written before Adams,
    // so the order the test expects comes from sorting and not from the file.
    VCardEnv() {
        writeFile(file_, card("b", "Bauer", "+49 30 1") + card("a", "Adams", "+1 650 253 0000"));
    }
    YXAddressBook& book() { return book_; }
    void change() { writeFile(file_, card("a", "Adams", "+1 650 253 0000")); }

  private:
    // Members are built in this order and destroyed in reverse: the path needs dir_, the book
    // needs the path, and the book is gone before the directory is.
    yx::test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "book.vcf";
    VCardAddressBook book_{file_};
};

class FakeEnv {
  public:
    FakeEnv() {
        book_.setStatus(YXAddressBookAuthorizationStatus::Authorized);
        book_.setContacts({yx::test::makeContact("a", "", "Adams", {{"mobile", "+1 650 253 0000"}}),
                           yx::test::makeContact("b", "", "Bauer", {{"mobile", "+49 30 1"}})});
    }
    YXAddressBook& book() { return book_; }
    void change() { book_.fireChange(); }

  private:
    yx::test::FakeAddressBook book_;
};

template <typename Env>
class AddressBookContractTest : public testing::Test {
  protected:
    Env env;
};
using Envs = testing::Types<VCardEnv, FakeEnv>;
TYPED_TEST_SUITE(AddressBookContractTest, Envs);

TYPED_TEST(AddressBookContractTest, GrantsEnumeratesInOrderAndReportsAChange) {
    YXAddressBook& book = this->env.book();
    EXPECT_EQ(book.authorizationStatus(), YXAddressBookAuthorizationStatus::Authorized);
    std::atomic<int> answers{0};
    book.requestAccess([&](bool granted, std::optional<std::string>) {
        EXPECT_TRUE(granted);
        ++answers;
    });
    EXPECT_TRUE(yx::test::waitUntil([&] { return answers == 1; }));

    std::vector<std::string> seen;
    EXPECT_TRUE(book.enumerateContacts([&](const YXAddressBookContact& c) {
        seen.push_back(c.identifier + " " + book.fullName(c).value_or("-") + " " +
                       book.localizedLabel(c.phoneNumbers.at(0).label).value_or("-") + " " +
                       c.phoneNumbers.at(0).value);
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a Adams mobile +1 650 253 0000",
                                              "b Bauer mobile +49 30 1"}));

    std::atomic<int> changes{0};
    book.setChangeHandler([&] { ++changes; });
    this->env.change();
    EXPECT_TRUE(yx::test::waitUntil([&] { return changes > 0; }));
    // The handler refers to the local counter, while the book lives on in the fixture after this
    // body ends, so the handler must be removed before the counter goes.
    book.setChangeHandler(nullptr);
}

}  // namespace
}  // namespace yx
