#include "QRM/Modules/CallModule/ImsAuthRecords.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestros::qpc;

namespace {

std::vector<std::string> keysOf(const qpc_object_t& d) {
    std::vector<std::string> keys;
    qpc_dictionary_apply(d, [&](const char* k, const qpc_object_t&) {
        keys.emplace_back(k);
        return true;
    });
    std::sort(keys.begin(), keys.end());
    return keys;
}

void setBytes(const qpc_object_t& d, const char* key, std::initializer_list<uint8_t> b) {
    std::vector<uint8_t> v(b);
    qpc_dictionary_set_data(d, key, v.data(), v.size());
}

TEST(ImsAuthRecordsTest, IsimFilesCarryOnlyWhatIsThere) {
    ims::IsimFiles only;
    only.privateId = "p@ims";
    EXPECT_EQ(keysOf(only.Serialize()), std::vector<std::string>{"kRegKeyInfoTypePrivateID"});
    ims::IsimFiles all{"p", {"a", "b"}, "d", {"pcscf1"}, {"pcscf2"}};
    auto d = all.Serialize();
    EXPECT_EQ(keysOf(d).size(), 5u);
    EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_value(d, "kRegKeyInfoTypePublicID")), 2u);
    EXPECT_EQ(keysOf(ims::IsimFiles{}.Serialize()).size(), 0u);
}

TEST(ImsAuthRecordsTest, RequestsReadTheItemsOfTheirMode) {
    auto naf = qpc_dictionary_create();
    qpc_dictionary_set_int64(naf, "kRegKeyAuthRequestMode", 2);
    setBytes(naf, "kIMSRegKeyAuthRequestNafId", {1});
    setBytes(naf, "kRegKeyAuthRequestRand", {2});
    setBytes(naf, "kRegKeyAuthRequestToken", {3});
    setBytes(naf, "kIMSRegKeyAuthRequestGbaKeyLifetime", {4});
    qpc_dictionary_set_int64(naf, "kRegKeyAuthTransactionId", 4000000000LL);
    ims::aka::Request r;
    EXPECT_TRUE(r.Deserialize(naf));
    EXPECT_FALSE(r.isValid()) << "no B-TID";
    EXPECT_TRUE(r.autn.empty()) << "GBA-NAF carries no token";
    EXPECT_EQ(r.transactionId, 4000000000u);
    setBytes(naf, "kIMSRegKeyAuthRequestGbaBTid", {5});
    EXPECT_TRUE(r.Deserialize(naf));
    EXPECT_TRUE(r.isValid());

    ims::aka::Request bad;
    EXPECT_FALSE(bad.Deserialize(nullptr));
    auto wrong = qpc_dictionary_create();
    qpc_dictionary_set_string(wrong, "kRegKeyAuthRequestRand", "not bytes");
    qpc_dictionary_set_int64(wrong, "kRegKeyAuthRequestMode", 999);  // out of range: kept as it was
    EXPECT_TRUE(bad.Deserialize(wrong));
    EXPECT_EQ(bad.mode, ims::aka::kAKA);
    EXPECT_TRUE(bad.rand.empty());
    EXPECT_FALSE(bad.isValid());
}

TEST(ImsAuthRecordsTest, ResponsesLeaveOutWhatIsNotValid) {
    ims::aka::Response success;
    success.result = 1;
    success.mode = ims::aka::kAKA;
    success.success.res = {1};
    success.success.ik = {2};  // CK missing
    auto d = success.Serialize();
    EXPECT_FALSE(qpc_dictionary_get_value(d, "kRegKeyAuthResultSuccess"));
    success.success.ck = {3};
    EXPECT_TRUE(qpc_dictionary_get_value(success.Serialize(), "kRegKeyAuthResultSuccess"));

    ims::aka::Response sync;
    sync.result = 2;
    EXPECT_FALSE(qpc_dictionary_get_value(sync.Serialize(), "kRegKeyAuthResultSFailure"));
    sync.syncFailure.auts = {9};
    ims::aka::Response back;
    EXPECT_TRUE(back.Deserialize(sync.Serialize()));
    EXPECT_EQ(back.syncFailure.auts, (ims::Bytes{9}));

    auto noId = sync.Serialize();
    auto copy = qpc_dictionary_create();
    qpc_dictionary_apply(noId, [&](const char* k, const qpc_object_t& v) {
        if (std::string(k) != "kRegKeyAuthTransactionId") qpc_dictionary_set_value(copy, k, v);
        return true;
    });
    EXPECT_FALSE(back.Deserialize(copy));
}

TEST(ImsAuthRecordsTest, ChallengeResponseWithoutResponseIsTypeOnly) {
    ims::AuthChallengeResponse r;
    EXPECT_EQ(keysOf(r.Serialize()), std::vector<std::string>{"kRegKeyAuthType"});
    r.response = std::make_unique<ims::aka::Response>();
    EXPECT_EQ(keysOf(r.Serialize()), (std::vector<std::string>{"kRegKeyAuthResult", "kRegKeyAuthType"}));
    EXPECT_EQ(ims::aka::asString(2), "GBA-NAF");
    EXPECT_EQ(ims::aka::asString(4), "");
}

// What a success carries depends on the mode: all three AKA keys for AKA and GBA-ME, RES alone for
// GBA-BS, the NAF key alone for GBA-NAF; an unknown mode has no valid success.
TEST(ImsAuthRecordsTest, ASuccessCarriesTheKeysOfItsMode) {
    ims::aka::AuthSuccess all;
    all.res = {1};
    all.ik = {2};
    all.ck = {3};
    all.ksExtNaf = {4};
    struct Case {
        uint8_t mode;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {ims::aka::kAKA, {"kRegKeyAuthResultCipher", "kRegKeyAuthResultInteg", "kRegKeyAuthResultResp"}},
        {ims::aka::kGBA_ME, {"kRegKeyAuthResultCipher", "kRegKeyAuthResultInteg", "kRegKeyAuthResultResp"}},
        {ims::aka::kGBA_BS, {"kRegKeyAuthResultResp"}},
        {ims::aka::kGBA_NAF, {"kIMSRegKeyAuthResultExtNaf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto d = all.Serialize(c.mode);
        ASSERT_TRUE(d);
        EXPECT_EQ(keysOf(d), c.keys);
        ims::aka::AuthSuccess back;
        EXPECT_TRUE(back.Deserialize(c.mode, d));
        EXPECT_TRUE(back.isValid(c.mode));
    }
    EXPECT_FALSE(all.Serialize(4));
    ims::aka::AuthSuccess resOnly;
    resOnly.res = {1};
    EXPECT_TRUE(resOnly.isValid(ims::aka::kGBA_BS));
    EXPECT_FALSE(resOnly.isValid(ims::aka::kGBA_ME));
    EXPECT_FALSE(resOnly.isValid(ims::aka::kGBA_NAF));
    EXPECT_FALSE(resOnly.Deserialize(ims::aka::kAKA, nullptr));
}

// A response is read only with its result and transaction id; a success or sync failure needs its
// own dictionary; any other result is a failure that needs nothing more.
TEST(ImsAuthRecordsTest, AResponseIsReadWithWhatItsResultNeeds) {
    auto base = [](int64_t result) {
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kRegKeyAuthRequestContext", 7);
        qpc_dictionary_set_int64(d, "kRegKeyAuthRequestMode", ims::aka::kGBA_BS);
        qpc_dictionary_set_int64(d, "kRegKeyAuthResult", result);
        qpc_dictionary_set_int64(d, "kRegKeyAuthTransactionId", 42);
        return d;
    };
    auto success = qpc_dictionary_create();
    setBytes(success, "kRegKeyAuthResultResp", {5, 6});
    struct Case {
        const char* name;
        qpc_object_t dict;
        bool ok;
    };
    auto withSuccess = base(1);
    qpc_dictionary_set_value(withSuccess, "kRegKeyAuthResultSuccess", success);
    auto noResult = base(3);
    qpc_dictionary_set_value(noResult, "kRegKeyAuthResult", nullptr);
    const Case cases[] = {
        {"success with its dictionary", withSuccess, true},
        {"success without its dictionary", base(1), false},
        {"sync failure without its dictionary", base(2), false},
        {"failure", base(3), true},
        {"no result", noResult, false},
        {"no dictionary", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ims::aka::Response r;
        EXPECT_EQ(r.Deserialize(c.dict), c.ok);
    }
    ims::aka::Response r;
    ASSERT_TRUE(r.Deserialize(withSuccess));
    EXPECT_EQ(r.context, 7);
    EXPECT_EQ(r.mode, ims::aka::kGBA_BS);
    EXPECT_EQ(r.transactionId, 42);
    EXPECT_EQ(r.success.res, (ims::Bytes{5, 6}));

    // Only an AKA or GBA answer (type 1) carries the response.
    ims::AuthChallengeResponse other;
    other.type = 2;
    other.response = std::make_unique<ims::aka::Response>();
    EXPECT_EQ(keysOf(other.Serialize()), std::vector<std::string>{"kRegKeyAuthType"});
}

}  // namespace
