/*
 * Checks how a Status or Result reads back after being built, copied, moved or assigned, and how
 * YX_RETURN_IF_ERROR leaves a function early. The first two tests share one error, so each route
 * into the types is compared with the same domain, code and description. The last test judges the
 * macro by a record of which steps ran, since the returned failure alone would not show that later
 * steps were skipped.
 */
#include <platform/Status.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace yx {
namespace {

// The os failure row compares this whole Error with one made from a std::error_code, so the code
// and the wording must stay those of the system.
const Error kDiskFull{kPosixErrorDomain, 28, "No space left on device"};

// How each way of making a Status reads back.
TEST(StatusAndResultTest, EachFormReadsBackWhatItHolds) {
    struct Row {
        const char* name;
        Status status;
        bool ok;
        Error error;  // when !ok
    };
    // Read twice: by the assignment to overwritten and then by the copy row, which would therefore
    // also show an assignment that emptied its source.
    Status failed = kDiskFull;
    Status reassigned = kDiskFull;
    reassigned = Status();
    Status overwritten;
    overwritten = failed;
    const Row rows[] = {
        {"default", Status(), true, {}},
        {"from an error", Status(kDiskFull), false, kDiskFull},
        {"copy of a failure", Status(failed), false, kDiskFull},
        {"failure assigned over", overwritten, false, kDiskFull},
        {"success assigned over", reassigned, true, {}},
        {"moved failure", Status(Status(kDiskFull)), false, kDiskFull},
        {"own failure", failure("no module"), false, {kInternalErrorDomain, -1, "no module"}},
        // ENOSPC is 28 on Linux; the message is the C library's.
        {"os failure", osFailure(std::make_error_code(std::errc::no_space_on_device)), false,
         kDiskFull},
        {"annotated failure",
         annotated(kDiskFull, "row"),
         false,
         {kPosixErrorDomain, 28, "row: No space left on device"}},
        {"annotated success", annotated(Status(), "row"), true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.status.ok(), r.ok);
        EXPECT_EQ(r.status.errorOrNull() == nullptr, r.ok);
        // Only a failed row is asked for error(); a success has to answer through errorOrNull(),
        // message() and equality.
        if (r.ok) {
            EXPECT_EQ(r.status.message(), "");
            EXPECT_EQ(r.status, Status());
        } else {
            EXPECT_EQ(r.status.error(), r.error);
            EXPECT_EQ(r.status.message(), r.error.description);
            EXPECT_EQ(r.status, Status(r.error));
            EXPECT_NE(r.status, Status());
        }
    }
    // A copy owns its error: the original's end leaves it whole.
    auto original = std::make_unique<Status>(kDiskFull);
    const Status copy = *original;
    original.reset();
    EXPECT_EQ(copy.error(), kDiskFull);
}

TEST(StatusAndResultTest, ResultHoldsTheValueOrTheFailure) {
    Result<std::unique_ptr<int>> value = std::make_unique<int>(7);
    ASSERT_TRUE(value.ok());
    // The first star reaches the unique_ptr inside the Result, the second the int it owns.
    EXPECT_EQ(**value, 7);
    EXPECT_TRUE(value.status().ok());
    EXPECT_EQ(value.message(), "");
    std::unique_ptr<int> taken = std::move(value).value();  // move-only values come out whole
    EXPECT_EQ(*taken, 7);

    const Result<std::string> failed = Status(kDiskFull);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), kDiskFull);
    EXPECT_EQ(failed.status(), Status(kDiskFull));
    EXPECT_EQ(failed.message(), kDiskFull.description);

    const Result<std::string> fromError = kDiskFull;
    EXPECT_EQ(fromError.status(), failed.status());
    const Result<std::string> text = std::string("abc");
    EXPECT_EQ(text->size(), 3u);
}

TEST(StatusAndResultTest, ReturnIfErrorStopsAtTheFirstFailure) {
    std::vector<int> ran;
    // Records n before handing back s, so a failing step is listed too.
    auto step = [&](int n, Status s) {
        ran.push_back(n);
        return s;
    };
    auto steps = [&]() -> Result<int> {
        YX_RETURN_IF_ERROR(step(1, Status()));
        YX_RETURN_IF_ERROR(step(2, failure("second")));
        YX_RETURN_IF_ERROR(step(3, Status()));
        return 3;
    };
    const Result<int> r = steps();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "second");
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace yx
