/*
 * Checks the string constants that serve as keys of request records, and the functions that decide
 * which keys and fields count as secret or private. Two tests take every constant from
 * yx::allKeyConstants(); the others use hand-picked keys and small YXRequest records. Together
 * they tie a key's spelling to how its value is shown, so changing a constant's text can break
 * lookups as well as the hiding of values in yx::describe. The tests share no state and can run in
 * any order.
 */
#include <YXKeys.h>

#include <gtest/gtest.h>

#include <yx/Value.h>

#include "link/ConsoleKeys.h"

#include <initializer_list>
#include <set>
#include <string>

namespace {

TEST(YXKeys, ValuesFollowTheNamingRuleWithItsExceptions) {
    const auto keys = yx::allKeyConstants();
    // The exact count makes adding or removing a constant a deliberate change here too; ASSERT
    // ends the test at once on a mismatch.
    ASSERT_EQ(keys.size(), 200u);

    // Values that are not the name without its three-letter prefix.
    const std::set<std::string_view> ownValue = {
        "kQZMuteType",
        "kQZMuteAction",
        "kQZMuteExpiry",
        "kQZPresenceControl",
        "kQZLastSeenControl",
        "kQZTypingControl",
        "kQZReadReceipt",
        "kQZList",
        "kQZRemoteUserName",
        "kQZbIsForMe",
        "kQZisEdit",
        "kQZisReply",
        "kQZisForwarded",
        "kQZOldChatId",
        "kQZCaptionMessage",
        "kQZCaptionContentType",
        "kQZisMuted",
        "kQZDidNumber",
        "kQZBitrate",
        "kQZServer",
        "kQZPort",
        "kQZSMSMessage",
        "kQZSMSIsReply",
        "kSMSID",
        "kOldSMSID",
        "kSMSStatus",
        "kSMSStatusCode",
        "kSMSPageSize",
        "kSMSOffSet",
        "kSMSFromNumber",
        "kDIDNumber",
    };
    std::set<std::string_view> names, values;
    for (const auto& k : keys) {
        SCOPED_TRACE(std::string(k.name));
        // insert().second is false when the element was already in the set, so one pass finds
        // duplicates among names and among values.
        EXPECT_TRUE(names.insert(k.name).second) << "declared twice";
        EXPECT_TRUE(values.insert(k.value).second) << "value shared with another key";
        // Names in ownValue are exempt from the comparison, so a new key that breaks the rule has
        // to be added there.
        if (!ownValue.count(k.name)) {
            // Drops three characters whatever they are: kANAppState gives "AppState". A name
            // shorter than three would make substr throw.
            EXPECT_EQ(k.value, k.name.substr(3));
        }
    }
}

// Pins exact texts for some of the exempt keys, plus a few regular ones with unusual prefixes or
// long names.
TEST(YXKeys, IrregularValues) {
    const struct {
        std::string_view key, value;
    } cases[] = {
        {kQZList, "kQZList"},
        {kQZServer, "ServerAddress"},
        {kQZPort, "ServerPort"},
        {kQZRemoteUserName, "remote_username"},
        {kQZMuteType, "emuteType"},
        {kQZReadReceipt, "bReadReceipts"},
        {kQZDidNumber, "didNumber"},
        {kQZSMSMessage, "kSMSMessage"},
        {kSMSID, "kSMSID"},
        {kDIDNumber, "kDIDNumber"},
        {KQZSDPRemoteAnswer, "SDPRemoteAnswer"},
        {kANAppState, "AppState"},
        {kQZMessageType, "MessageType"},
        {kQZIncomingCallEndedCount, "IncomingCallEndedCount"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key, c.value);
    }
}

TEST(YXKeys, WorkAsRecordKeysByValue) {
    YXRequest request;
    request[kQZMessageType] = 9;
    // The separate string has its own storage, so the lookup succeeds only if keys compare by
    // characters and not by address.
    const std::string spelled = "MessageType";  // a key built from the same characters
    EXPECT_EQ(yx::getInt32(request, spelled), 9);
    EXPECT_EQ(yx::getInt32(request, kQZMessageType), 9);
    EXPECT_EQ(request.count(kQZMessageType), 1u);
}

TEST(YXKeys, CredentialKeysAndFieldsAreSecret) {
    for (std::string_view k : {kQZPassword, kQZPasswordHash, kQZOTP, kQZAccessKey, kQZAccessSecret})
        EXPECT_TRUE(yx::isSecretRequestKey(k)) << k;
    // Device tokens and the device ID are treated like credentials.
    for (std::string_view k : {kQZRemoteDeviceToken, kQZVoipDeviceToken, kQZDeviceID})
        EXPECT_TRUE(yx::isSecretRequestKey(k)) << k;
    // Near misses: OTPFlag and SendOTP contain the secret key OTP, and "password" differs from
    // Password only in case, so neither a substring nor a case-blind match would pass.
    for (std::string_view k : std::initializer_list<std::string_view>{
             kQZLoginId, kQZAppKey, kQZOTPFlag, kQZSendOTP, kQZBucketName, kQZChatMessage,
             kQZTransactionId, "password"})
        EXPECT_FALSE(yx::isSecretRequestKey(k)) << k;

    for (std::string_view f :
         {"sPassHash", "sActCode", "sPassword", "sSipPassword", "sAccessKey", "sAccessSecret",
          "sTurnPassword", "sTurnServerPassword", "sAdminPassword", "sBrandPassword", "sAppSecret",
          "sDevPstnPassword", "sPushDevToken", "sIosVoipPushDevToken", "sDeviceId",
          "sNewLoginDeviceId"})
        EXPECT_TRUE(yx::isSecretWireField(f)) << f;
    // "spassword" against sPassword shows that field names are case-sensitive as well.
    for (std::string_view f : {"sMobNu", "sBucketName", "sAppId", "data", "spassword"})
        EXPECT_FALSE(yx::isSecretWireField(f)) << f;
}

// The log's text form knows the record keys of the user's words by value.
TEST(YXKeys, TextKeysAreDescribedByLength) {
    // The three texts have different lengths, 3, 4 and 5 bytes, so each length marker below can be
    // traced to one entry.
    const YXRequest r{{kQZChatMessage, "one"},
                      {kQZCaptionMessage, "two!"},
                      {kQZSMSMessage, "three"},
                      {kQZMessageID, "M-1"}};
    const std::string text = yx::describe(r);
    for (const char* words : {"\"one\"", "two!", "three"})
        EXPECT_EQ(text.find(words), std::string::npos) << text;
    EXPECT_NE(text.find("<3 bytes>"), std::string::npos) << text;
    EXPECT_NE(text.find("<4 bytes>"), std::string::npos) << text;
    EXPECT_NE(text.find("<5 bytes>"), std::string::npos) << text;
    EXPECT_NE(text.find("\"M-1\""), std::string::npos) << text;
}

// A record on the console shows no names and no words (numbers go at the console itself).
TEST(YXKeys, ConsoleRecordsLeaveOutNamesWordsAndSecrets) {
    const YXRequest r{{kQZUserName, "Bee"},   {kQZRemoteUserName, "Ann"}, {kQZProfileName, "Cat"},
                      {kQZGroupName, "Team"}, {kQZPassword, "pw"},        {kQZChatMessage, "hi"},
                      {kQZMessageID, "M-1"}};
    // The predicate passed here selects the keys whose values are held back.
    const std::string text = yx::describe(r, yx::isConsolePrivateKey);
    // These words are searched without quotes, so a sample value must not occur inside a key name
    // or marker either.
    for (const char* shown : {"Bee", "Ann", "Cat", "Team", "pw", "hi"})
        EXPECT_EQ(text.find(shown), std::string::npos) << text;
    // An ordinary value must still appear, which rules out a describe that hides everything.
    EXPECT_NE(text.find("\"M-1\""), std::string::npos) << text;
}

// Every key constant, and texts that differ from a private key only in one
// byte or its length, is private exactly when it is a credential or one of
// the console's own private keys.
TEST(YXKeys, ConsolePrivateKeysAreExactlyTheirList) {
    // Credentials are not repeated here, since isSecretRequestKey already accounts for them in the
    // expected result.
    const std::set<std::string> own = {kQZChatMessage,    kQZCaptionMessage, kQZUserName,
                                       kQZRemoteUserName, kQZProfileName,    kQZGroupName,
                                       kQZFileName};
    std::size_t privateKeys = 0;
    for (const auto& k : yx::allKeyConstants()) {
        const std::string key(k.value);
        const bool expected = yx::isSecretRequestKey(key) || own.count(key) > 0;
        EXPECT_EQ(yx::isConsolePrivateKey(key), expected) << key;
        privateKeys += expected ? 1 : 0;
        // For "UserName" the variants are "UserNamex", "UserNam", "xserName" and "UserNamx". The
        // key must not be empty, or substr(1) would throw.
        for (const std::string& near : {key + "x", key.substr(0, key.size() - 1),
                                        "x" + key.substr(1), key.substr(0, key.size() - 1) + "x"}) {
            // A variant may happen to equal another private key, so those are skipped.
            if (!yx::isSecretRequestKey(near) && own.count(near) == 0) {
                EXPECT_FALSE(yx::isConsolePrivateKey(near)) << near;
            }
        }
    }
    // Keeps the loop from passing on an empty or badly shortened key list.
    EXPECT_GE(privateKeys, own.size());
    EXPECT_FALSE(yx::isConsolePrivateKey(""));
}

}  // namespace
