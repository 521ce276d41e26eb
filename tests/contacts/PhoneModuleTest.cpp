// The phone module: opened from the build tree, the same library however
// often; and a process whose module cannot be opened, where every parse fails
// as an unparsable number's does: numbers are held as stripped, none is valid,
// and the log says why once. The loader's refusals are SdkModuleTest's.

#include "contacts/PhoneModule.h"
#include "contacts/PhoneNumbers.h"

#include "contacts/ContactStoreFixture.h"
#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace yx::phone {
namespace {

using yx::test::LogCapture;

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const char* text) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [text](const std::string& l) { return l.find(text) != std::string::npos; });
    return out;
}

using platform::openSdkModule;

TEST(PhoneModuleTest, TheBuiltModuleOpensOnceForTheProcess) {
    const auto opened = openSdkModule<PhoneModuleTraits>(YX_PHONE_MODULE_FILE);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const PhoneNumberLibrary* first = *opened;
    EXPECT_EQ(openSdkModule<PhoneModuleTraits>(YX_PHONE_MODULE_FILE).value(), first);
    // A program of the build tree linking the static libraries finds it too.
    EXPECT_EQ(phoneNumberLibrary(), first);

    EXPECT_TRUE(first->isSupportedRegion("GB"));
    EXPECT_FALSE(first->isSupportedRegion("gb"));
    const auto parsed = first->parse("020 7031 3000", "GB");
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed->countryCode, 44);
    EXPECT_TRUE(parsed->valid);
    EXPECT_EQ(parsed->e164, "+442070313000");
    const auto refused = first->parse("not a number", "GB");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "not a number");
}

// A loader whose candidates are a missing file and a damaged one, standing in
// for the process's module while the test lives.
class MissingPhoneModule {
  protected:
    MissingPhoneModule() {
        std::ofstream(dir / PhoneModuleTraits::kFileName) << "not a shared object";
    }

    yx::test::TempDir dir{"yx-phone-module"};
    PhoneModuleLoader loader{
        {dir / "missing" / PhoneModuleTraits::kFileName, dir / PhoneModuleTraits::kFileName}};
    ScopedPhoneModuleLoader scoped{loader};
};

class PhoneModuleMissingTest : public MissingPhoneModule, public ::testing::Test {};

TEST_F(PhoneModuleMissingTest, NumbersAreHeldStrippedAndNoneIsValid) {
    LogCapture log(LogCapture::Level::Default);
    struct Case {
        const char* input;
        const char* region;
        std::optional<std::string> held;  // none: skipped
    };
    const Case cases[] = {
        // Each of these has an E.164 form with the module.
        {"(650) 253-0000", "US", "6502530000"}, {"+1 650-253-0000", "", "+16502530000"},
        {"919876543210", "US", "919876543210"}, {"020\t7031\u00a03000", "GB", "02070313000"},
        {"( - )", "US", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseNumber(c.input, c.region, true), c.held) << c.input;
        EXPECT_FALSE(isValidPhoneNumber(c.input, std::string_view(c.region))) << c.input;
    }
    const auto unparsed = parse("+16502530000", "US");
    ASSERT_FALSE(unparsed.ok());
    EXPECT_EQ(unparsed.message(), "phone module not loaded");
    EXPECT_FALSE(isSupportedRegion("US"));
    // The login id does not parse: the locale decides, as for an unparsable id.
    EXPECT_EQ(defaultRegionForLoginId("+16502530000"), localeRegion());

    const auto lines = linesWith(log.lines(), "Phone module not loaded");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("missing/" + std::string(PhoneModuleTraits::kFileName) + " is missing"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find((dir / PhoneModuleTraits::kFileName).string()), std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace yx::phone

namespace yx::contacts::test {
namespace {

class PhoneModuleMissingImportTest : public phone::MissingPhoneModule, public ContactStoreFixture {
  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        config->setNativeContactsEnabled(true);
        book->setStatus(YXAddressBookAuthorizationStatus::Authorized);
    }
};

TEST_F(PhoneModuleMissingImportTest, TheImportListsAndStoresTheStrippedNumbers) {
    book->setContacts({
        person("a", "Ann", {"(650) 253-0001", "+1 650 253 0002"}),
        person("b", "Bob", {"( - )", "+999 12"}),
    });
    makeStore();
    settle();

    EXPECT_TRUE(store->contactReadCompleted());
    std::vector<std::shared_ptr<YXContact>> list;
    ASSERT_TRUE(store->getContactList_flag(list, true));
    std::vector<std::string> listed;
    for (const auto& c : list)
        for (const auto& n : c->numbers()) listed.push_back(n->number().value_or("<nil>"));
    EXPECT_EQ(listed, (std::vector<std::string>{"6502530001", "+16502530002", "+99912"}));
    std::vector<std::string> stored;
    for (const auto& n : db->getAllContactsNumbers()) stored.push_back(*n->number());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"+16502530002", "+99912", "6502530001"}));
}

}  // namespace
}  // namespace yx::contacts::test
