// The vCard book's watch thread against the threads that replace its handler,
// read the book and destroy it, while the file keeps changing.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "contacts/VCardAddressBook.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace yx {
namespace {

TEST(VCardAddressBookConcurrencyTest, AReplacedHandlerIsNeverCalledAgain) {
    yx::test::TempDir dir;
    const auto file = dir / "book.vcf";
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;B\r\nTEL:1\r\nEND:VCARD\r\n";
    std::ofstream(file) << card;

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop && i < 100000; ++i) std::ofstream(file) << card;
    });

    auto book = std::make_unique<VCardAddressBook>(file);
    std::atomic<int> retiredUpTo{-1};  // handlers up to this one were replaced
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    for (int i = 0; i < 20; ++i) {
        book->setChangeHandler([&, i] {
            if (i <= retiredUpTo) ++lateCalls;
            ++calls;
        });
        retiredUpTo = i - 1;
        const int before = calls;
        // Each handler sees at least one change before it is replaced.
        EXPECT_TRUE(yx::test::waitUntil([&] { return calls > before; }));
        std::size_t n = 0;
        book->enumerateContacts([&](const YXAddressBookContact&) { ++n; });
        EXPECT_LE(n, 1u);
    }
    book->setChangeHandler(nullptr);
    retiredUpTo = 19;
    book->setChangeHandler([&] { ++calls; });
    book.reset();  // while changes keep coming
    stop = true;
    writer.join();
    EXPECT_EQ(lateCalls, 0);
}

}  // namespace
}  // namespace yx
