// The address-book interface: its default name and label texts, the in-memory
// fake that other tests drive, and the vCard backend.

#include <YXAddressBook.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeAddressBook.h"

namespace yx {
namespace {

using Status = YXAddressBookAuthorizationStatus;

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
    std::thread([&] { EXPECT_TRUE(book.answerAccess(true)); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(granted);
    EXPECT_EQ(book.authorizationStatus(), Status::Authorized);
    EXPECT_FALSE(book.answerAccess(true));

    book.setContacts({yx::test::makeContact("1", "Ada", "L", {{"mobile", "+1 650 253 0000"}}),
                      yx::test::makeContact("2", "Bob", "M", {})});
    book.failEnumerationAfter(1);
    std::vector<std::string> ids;
    EXPECT_FALSE(book.enumerateContacts([&](const auto& c) { ids.push_back(c.identifier); }));
    EXPECT_EQ(ids, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace yx
