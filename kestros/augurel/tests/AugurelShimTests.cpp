// The prediction shim: rankings follow the visits it was told of, and malformed items or a
// missing context are refused without harm.

#include "kestros/augurel/AugurelShim.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace kestros::augurel {
namespace {

using plist::Value;

// Builds a well-formed item; the ranking reads only its identifier, the other two keys are there
// for completeness.
Value item(const std::string& id) {
    return Value::dictionary({{AGRItemIdentifierKey, id},
                              {AGRItemExpertTypeKey, AGRExpertTypeByPrediction},
                              {AGRItemExpertProposalKey, AGRNoDetailProposal()}});
}

class AugurelShimTest : public testing::DeviceTest {};

TEST_F(AugurelShimTest, VisitedItemsRankFirstAndTiesKeepTheirOrder) {
    auto shim = Shim::create("", "", "");
    std::vector<Value> items = {item("tides"), item("lunch"), item("timer")};
    auto first = shim->rankItems(items, false, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rankedIdentifiers, (std::vector<std::string>{"tides", "lunch", "timer"}));
    // Feedback leaves the counts at timer 2, lunch 1 and tides 0, the reverse of the given order,
    // so the next ranking cannot pass by keeping the input order. The limit of 2 then cuts off
    // tides.
    ASSERT_TRUE(shim->feedback(first, {item("timer"), item("timer"), item("lunch")}));
    auto second = shim->rankItems(items, false, 2);
    EXPECT_EQ(second->rankedIdentifiers, (std::vector<std::string>{"timer", "lunch"}));
    EXPECT_NE(first->serial, second->serial);
    // tides was ranked twice but never visited, so it must have no entry, not even a zero.
    EXPECT_EQ(shim->visitCounts(), (std::map<std::string, size_t>{{"lunch", 1}, {"timer", 2}}));
    // The newest shim comes first in the list.
    EXPECT_EQ(shimsMade().front(), shim);
}

TEST_F(AugurelShimTest, MalformedItemsAndAMissingContextAreIgnored) {
    auto shim = Shim::create("", "", "");
    // One item is not a dictionary and one has an integer as its identifier; both drop out of the
    // ranking without making the call fail.
    auto context = shim->rankItems({Value("not a dictionary"), Value::dictionary({{AGRItemIdentifierKey, int64_t(4)}}),
                                    item("lunch")},
                                   false, 5);
    EXPECT_EQ(context->rankedIdentifiers, std::vector<std::string>{"lunch"});
    EXPECT_EQ(context->items.size(), 3u) << "the context keeps what it was given";
    // Refused before anything is counted, so the single lunch visit expected below comes from the
    // next call alone.
    EXPECT_FALSE(shim->feedback(nullptr, {item("lunch")}));
    EXPECT_TRUE(shim->feedback(context, {Value("stray"), item("lunch")}));
    EXPECT_EQ(shim->visitCounts(), (std::map<std::string, size_t>{{"lunch", 1}}));
    // The refused call leaves no record either, while the accepted one is recorded despite its
    // stray item.
    EXPECT_EQ(shim->feedbacks().size(), 1u);
}

}  // namespace
}  // namespace kestros::augurel
