#include "Telvane/Source/Capabilities/SubscriberIdentity.h"

#include <gtest/gtest.h>

namespace {

using kestros::plist::Value;

TEST(SubscriberIdentityTest, ReadsFieldsOfTheirTypesOnly) {
    Value full = Value::dictionary({{"subscriberId", Value("3104101234")},
                                    {"fetchedFromGroovalSim", Value(true)},
                                    {"slotId", Value::integer(int64_t{2})}});
    EXPECT_EQ(readSubscriberIdentity(full), (SubscriberIdentity{"3104101234", true, 2}));

    Value wrongTypes = Value::dictionary({{"subscriberId", Value::integer(int64_t{5})},
                                          {"fetchedFromGroovalSim", Value::integer(int64_t{1})},
                                          {"slotId", Value("1")}});
    EXPECT_EQ(readSubscriberIdentity(wrongTypes), SubscriberIdentity());
    Value hugeSlot = Value::dictionary({{"slotId", Value::integer(int64_t{1} << 40)}});
    EXPECT_EQ(readSubscriberIdentity(hugeSlot).slotId, 0);
    for (const Value& notDictionary : {Value(), Value("x"), Value::array({full})})
        EXPECT_EQ(readSubscriberIdentity(notDictionary), SubscriberIdentity());
}

TEST(SubscriberIdentityTest, PairWithoutRealKeyHasEmptyReal) {
    Value effective = Value::dictionary({{"subscriberId", Value("A")}, {"slotId", Value::integer(int64_t{1})}});
    SubscriberIdentityPair pair = readSubscriberIdentityPair(Value::dictionary({{"effective", effective}}));
    EXPECT_EQ(pair.effective, (SubscriberIdentity{"A", false, 1}));
    EXPECT_EQ(pair.real, SubscriberIdentity());
    EXPECT_EQ(readSubscriberIdentityPair(Value("nope")), SubscriberIdentityPair());
}

}  // namespace
