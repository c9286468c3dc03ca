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

}  // namespace
