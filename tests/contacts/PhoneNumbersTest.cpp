// Phone-number parsing, the locale's region, the calling-code table and the
// normalisation that the address-book import applies to every number.

#include "contacts/PhoneNumbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contacts/CountryCodes.h"
#include "support/Capture.h"

namespace yx::phone {
namespace {

// Sets the locale variables for one test and puts the old values back afterwards.
class ScopedLocale {
  public:
    ScopedLocale(const char* lcAll, const char* lcCtype, const char* lang) {
        set("LC_ALL", lcAll);
        set("LC_CTYPE", lcCtype);
        set("LANG", lang);
    }
    ~ScopedLocale() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first, it->second->c_str(), 1);
            } else {
                unsetenv(it->first);
            }
        }
    }

  private:
    void set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(PhoneNumbersTest, NormalisesAddressBookNumbers) {
    struct Case {
        const char* input;
        const char* region;  // as the login id's calling code gives it
        bool validate;
        std::optional<std::string> held;  // none: skipped
        int logLines;
    };
    const Case cases[] = {
        // "+1" maps to CA; a US number still validates, since validity follows the
        // number's own area code.
        {"(650) 253-0000", "CA", true, "+16502530000", 0},
        {"(650) 253-0000", "US", true, "+16502530000", 0},
        // Too long for the US, valid with "+" in front: an Indian mobile number.
        {"919876543210", "US", true, "+919876543210", 0},
        // National form with a trunk prefix, tabs and no-break spaces.
        {"020\t7031\u00a03000", "GB", true, "+442070313000", 0},
        {"+1 650-253-0000", "", true, "+16502530000", 0},
        // Begins with "+" and does not parse: stripped, one log line.
        {"+999 (123) 45", "US", true, "+99912345", 1},
        // Parses but is invalid: the same.
        {"+1 555 0100", "US", true, "+15550100", 1},
        // Invalid as written and with "+": stripped, nothing logged.
        {"12-34", "US", true, "1234", 0},
        // No region and no "+": only the "+" retry can succeed.
        {"44 20 7031 3000", "", true, "+442070313000", 0},
        // Validation off: only the strip set goes.
        {"(650) 253-0000", "US", false, "6502530000", 0},
        {"+1 (650)\u2009253\u20130000", "US", false, "+1650253\u20130000", 0},
        // Strips to nothing: skipped, whatever the switch.
        {"( - )", "US", true, std::nullopt, 0},
        {"( - )", "US", false, std::nullopt, 0},
        {"", "US", true, std::nullopt, 0},
        {"\u3000\n", "US", true, std::nullopt, 0},
        // Bytes that are not UTF-8 are kept.
        {"\xff\xfe", "US", true, "\xff\xfe", 0},
        // ... unless, once a space between them is gone, they spell a no-break space.
        {"1\xc2 \xa0\x32", "US", false, "12", 0},  // \x32 is "2"
        {"\xe2\x80 \x80", "US", true, std::nullopt, 0},
        // Control characters go as white space does: C0, DEL, C1.
        {"+1 650\a253\x1b"
         "0000",
         "US", true, "+16502530000", 0},
        {"650\x7f"
         "253\u0090"
         "0000\x1f",
         "US", false, "6502530000", 0},
        {"\x1b[0m\a", "US", false, "[0m", 0},
        {"\x01\x1b\x7f\u009b", "US", true, std::nullopt, 0},
    };
    // A NUL in the middle, which a C string cannot hold.
    EXPECT_EQ(normaliseNumber(std::string("650\0"
                                          "2530000",
                                          11),
                              "US", false),
              "6502530000");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\" region " << c.region
                                        << " validate " << c.validate);
        yx::test::LogCapture log;
        EXPECT_EQ(normaliseNumber(c.input, c.region, c.validate), c.held);
        const std::string stripped = stripNumber(c.input);
        EXPECT_EQ(stripNumber(stripped), stripped);
        const auto lines = log.lines();
        EXPECT_EQ(static_cast<int>(lines.size()), c.logLines);
        if (c.logLines == 1) {
            EXPECT_EQ(lines[0].rfind("parse error or invalid international number : ", 0), 0u)
                << lines[0];
        }
    }
}

TEST(PhoneNumbersTest, ParsesWithAndWithoutRegion) {
    auto us = parse("(650) 253-0000", "US");
    ASSERT_TRUE(us.ok()) << us.message();
    EXPECT_EQ(us->countryCode, 1);
    EXPECT_TRUE(us->valid);
    EXPECT_EQ(us->e164, "+16502530000");

    // Without a region only an international number parses.
    EXPECT_EQ(parse("650 253 0000", "").message(), "invalid country code");
    auto in = parse("+91 98765 43210", "");
    ASSERT_TRUE(in.ok()) << in.message();
    EXPECT_EQ(in->countryCode, 91);

    EXPECT_EQ(parse("hello", "US").message(), "not a number");
    // A region the library does not know behaves as none.
    EXPECT_FALSE(parse("650 253 0000", "AN").ok());
    EXPECT_FALSE(isSupportedRegion("AN"));
    EXPECT_TRUE(isSupportedRegion("NO"));
    EXPECT_FALSE(isSupportedRegion("no"));
}

TEST(PhoneNumbersTest, LocaleRegionComesFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        std::string region;
    };
    const Case cases[] = {
        {nullptr, nullptr, "en_GB.UTF-8", "GB"},
        {nullptr, "de_AT.UTF-8@euro", "en_GB.UTF-8", "AT"},
        {"nb_no", "de_AT.UTF-8", "en_GB.UTF-8", "NO"},
        // The first variable that is set decides, even when it names no territory.
        {"C", "de_AT.UTF-8", "en_GB.UTF-8", ""},
        {"", "", "fr_FR", "FR"},  // empty counts as not set
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, "es_419.UTF-8", ""},
        {nullptr, nullptr, "en_U1", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcCtype ? c.lcCtype : "-") << " / "
                     << (c.lang ? c.lang : "-"));
        ScopedLocale locale(c.lcAll, c.lcCtype, c.lang);
        EXPECT_EQ(localeRegion(), c.region);
    }
}

TEST(PhoneNumbersTest, ValidityUsesTheLocaleWhenNoRegionIsGiven) {
    {
        ScopedLocale locale(nullptr, nullptr, "en_GB.UTF-8");
        EXPECT_TRUE(isValidPhoneNumber("020 7031 3000", std::nullopt));
        EXPECT_FALSE(isValidPhoneNumber("(650) 253-0000", std::nullopt));
        EXPECT_TRUE(isValidPhoneNumber("(650) 253-0000", "US"));
        EXPECT_FALSE(isValidPhoneNumber("not a number", "US"));
    }
    ScopedLocale locale("C", nullptr, nullptr);
    EXPECT_FALSE(isValidPhoneNumber("020 7031 3000", std::nullopt));
    EXPECT_TRUE(isValidPhoneNumber("+44 20 7031 3000", std::nullopt));
}

TEST(PhoneNumbersTest, DefaultRegionFollowsTheLoginIdsCallingCode) {
    ScopedLocale locale(nullptr, nullptr, "de_DE.UTF-8");
    struct Case {
        const char* loginId;
        std::string region;
    };
    const Case cases[] = {
        {"+16502530000", "CA"},   // "+1" is listed first with CA
        {"+919876543210", "IN"},  //
        {"+4722334455", "NO"},    // NO before SJ and BV
        {"+442070313000", "GB"},  //
        {"6502530000", "DE"},     // no "+": a parse error, so the locale's region
        {"+999 1234", "DE"},      // an unassigned calling code: also a parse error
        {"+80012345678", ""},     // parses, but "+800" is not in the table
        {"", "DE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loginId);
        EXPECT_EQ(defaultRegionForLoginId(c.loginId), c.region);
    }
}

TEST(CountryCodesTest, TableAndMap) {
    const auto pairs = countryCodePairs();
    EXPECT_EQ(pairs.size(), 258u);
    std::set<std::string_view> keys;
    for (const auto& p : pairs) keys.insert(p.key);
    EXPECT_EQ(keys.size(), 227u);

    const auto& map = countryCodeMap();
    EXPECT_EQ(map.size(), 227u);
    EXPECT_EQ(regionForCallingCode("+91"), "IN");
    EXPECT_EQ(regionForCallingCode("+93"), "AF");
    EXPECT_EQ(regionForCallingCode("+47"), "NO");
    EXPECT_EQ(regionForCallingCode("+1721"), "SX");
    for (const char* unknown : {"+999", "+0", "91", "", "+", "+91 "}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(regionForCallingCode(unknown), std::nullopt);
    }
}

TEST(CountryCodesTest, SharedKeysMapToTheFirstRegionTheLibraryKnows) {
    // Every key listed with more than one region (the library lacks AN and GS).
    const std::pair<const char*, const char*> shared[] = {
        {"+1", "CA"},   {"+7", "KZ"},   {"+44", "GB"},  {"+47", "NO"},  {"+61", "AU"},
        {"+211", "SS"}, {"+212", "MA"}, {"+262", "YT"}, {"+358", "FI"}, {"+500", "FK"},
        {"+590", "GP"}, {"+599", "BQ"}, {"+672", "NF"}, {"+689", "PF"}, {"+972", "IL"},
    };
    for (const auto& [key, region] : shared) {
        SCOPED_TRACE(key);
        EXPECT_EQ(regionForCallingCode(key), region);
    }
    // A key listed once maps to its one region, known to the library or not (PN
    // is listed under "+872", which the library gives no region); a shared key
    // maps to a region the library can parse with.
    for (const auto& p : countryCodePairs()) {
        SCOPED_TRACE(p.key);
        const auto region = regionForCallingCode(p.key);
        ASSERT_TRUE(region);
        int listed = 0;
        for (const auto& q : countryCodePairs()) listed += q.key == p.key;
        if (listed == 1) {
            EXPECT_EQ(*region, p.region);
        } else {
            EXPECT_TRUE(isSupportedRegion(*region));
        }
    }
}

}  // namespace
}  // namespace yx::phone
