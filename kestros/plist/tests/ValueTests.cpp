/*
 * Checks the Value type in memory, without files or encoding: typed reads, number kinds and
 * conversions, dictionary order, equality with hashing, the printed description, and conversion to
 * and from error user info. A theme throughout is that a read of the wrong type yields nothing
 * instead of converting, while equality looks past how a number is stored.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/plist/Value.h"

namespace kestros::plist {
namespace {

TEST(PlistValue, TypedReadsTreatWrongTypeAsAbsent) {
    Value d = Value::dictionary({{"s", "text"},
                                 {"i", 42},
                                 {"b", true},
                                 {"r", 2.5},
                                 {"t", Value::date(10)},
                                 {"x", Value::data(Bytes{1, 2})},
                                 {"a", Value::array({1})},
                                 {"d", Value::dictionary({})}});
    // Each typed read answers for its own key only, and for nothing else.
    EXPECT_EQ(d.getString("s"), "text");
    EXPECT_EQ(d.getInt("i"), 42);
    EXPECT_EQ(d.getBool("b"), true);
    EXPECT_EQ(d.getDouble("r"), 2.5);
    EXPECT_EQ(d.getDate("t"), 10.0);
    EXPECT_EQ(d.getData("x"), (Bytes{1, 2}));
    EXPECT_TRUE(d.getArray("a"));
    EXPECT_TRUE(d.getDictionary("d"));

    // Leaves out "i" and "r", the two numeric entries. Either of them may answer a number read, so
    // only the other kinds have to come back empty.
    for (const char* key : {"s", "t", "x", "a", "d", "b", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(d.getInt(key));  // numbers only: not booleans, not strings
        EXPECT_FALSE(d.getDouble(key));
    }
    for (const char* key : {"i", "r", "t", "x", "a", "d", "s"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(d.getBool(key));  // booleans only: not numbers
    }
    EXPECT_FALSE(d.getString("i"));
    EXPECT_FALSE(d.getData("s"));
    EXPECT_FALSE(d.getArray("d"));
    EXPECT_FALSE(d.getDictionary("a"));
    EXPECT_FALSE(Value("scalar").getString("s"));  // reads on a non-dictionary

    Value a = Value::array({"zero", 1, false});
    EXPECT_EQ(a.getString(0), "zero");
    EXPECT_EQ(a.getInt(1), 1);
    EXPECT_EQ(a.getBool(2), false);
    EXPECT_FALSE(a.getInt(0));
    EXPECT_FALSE(a.getString(3));  // out of range
    // Past the end, operator[] gives a null Value while get gives a null pointer, so only get can
    // tell a missing element from a stored null.
    EXPECT_TRUE(a[7].isNull());
    EXPECT_EQ(a.get(3), nullptr);
}

TEST(PlistValue, BooleanIsDistinctFromNumber) {
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(false), Value(0));
    EXPECT_TRUE(Value(true).truthValue());
    EXPECT_TRUE(Value(7).truthValue());
    EXPECT_TRUE(Value(0.5).truthValue());
    EXPECT_FALSE(Value(0).truthValue());
    EXPECT_FALSE(Value(false).truthValue());
    // truthValue accepts booleans and nonzero numbers, but text is false whatever it says.
    EXPECT_FALSE(Value("yes").truthValue());
    // Unlike truthValue, boolValue does not accept a number, not even 1.
    EXPECT_FALSE(Value(1).boolValue());
}

// int64_t is expected to be LongLong even on platforms where it is defined as long. The Long and
// ULong cases are therefore made through the factories that name the kind.
TEST(PlistValue, IntegersTakeTheKindOfTheirCType) {
    struct Case {
        Value value;
        NumberKind kind;
    } cases[] = {
        {Value(int8_t(-3)), NumberKind::Char},        {Value(short(3)), NumberKind::Short},
        {Value(3), NumberKind::Int},                  {Value(int64_t(3)), NumberKind::LongLong},
        {Value(3LL), NumberKind::LongLong},           {Value(uint8_t(3)), NumberKind::UChar},
        {Value(uint16_t(3)), NumberKind::UShort},     {Value(3u), NumberKind::UInt},
        {Value(uint64_t(3)), NumberKind::ULongLong},  {Value(1.5f), NumberKind::Float},
        {Value(1.5), NumberKind::Double},             {Value::number(-3, NumberKind::Long), NumberKind::Long},
        {Value::unsignedNumber(3, NumberKind::ULong), NumberKind::ULong},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.value.isNumber());
        EXPECT_EQ(c.value.numberKind(), c.kind);
    }
    Value big(UINT64_MAX);
    EXPECT_EQ(big.asUInt64(), UINT64_MAX);
    // All 64 bits are set, which reads as -1 when taken as signed.
    EXPECT_EQ(big.asInt64(), -1);  // as a C cast
    // The fraction is dropped towards zero; rounding down would give -3.
    EXPECT_EQ(Value(-2.7).asInt64(), -2);
    EXPECT_EQ(Value(1e300).asInt64(), INT64_MAX);  // saturates rather than overflowing
}

TEST(PlistValue, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    for (int n : {3, 40}) {  // small ones are searched linearly, big ones through an index
        SCOPED_TRACE(n);
        Dictionary b;
        // Keys go in from highest to lowest, so sorted output could not pass for insertion order.
        // With n = 3 the order is k3, k2, k1; replacing k2 and removing k1 leaves k3, k2, which
        // matches "k" + (n - i) for i = 0 and 1.
        for (int i = n; i > 0; --i) b.set("k" + std::to_string(i), i);
        b.set("k2", "replaced");
        b.remove("k1");
        Value d = b.freeze();
        ASSERT_EQ(d.size(), size_t(n - 1));
        for (int i = 0; i < n - 1; ++i) EXPECT_EQ(d.entries()[i].first, "k" + std::to_string(n - i));
        EXPECT_EQ(d.getString("k2"), "replaced");
        EXPECT_FALSE(d.contains("k1"));
        EXPECT_EQ(d.getInt("k3"), 3);
    }
    // Duplicate keys handed over at once keep the first position and the last value.
    std::vector<Entry> dup;
    // Each of the ten keys occurs twice: k0 comes with 0 and again with 10, so ten entries remain
    // and k0 reads 10.
    for (int i = 0; i < 20; ++i) dup.emplace_back("k" + std::to_string(i % 10), i);
    Value d = Value::dictionary(std::move(dup));
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d.entries()[0].first, "k0");
    EXPECT_EQ(d.getInt("k0"), 10);
}

TEST(PlistValue, EqualityIsDeepAndIgnoresNumberKindAndKeyOrder) {
    Value a = Value::dictionary({{"x", Value::array({1, "two", Value::data(Bytes{3})})}, {"y", 2.0}});
    Value b = Value::dictionary({{"y", 2}, {"x", Value::array({int64_t(1), "two", Value::data(Bytes{3})})}});
    EXPECT_EQ(a, b);
    // Equal values must hash alike, so the hash may depend neither on key order nor on whether 2
    // is stored as an integer or a double.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, Value::dictionary({{"x", Value::array({1, "two"})}, {"y", 2.0}}));
    // These two share the same 64-bit pattern, so comparing raw bits or asInt64 results would
    // wrongly call them equal.
    EXPECT_NE(Value(-1), Value(UINT64_MAX));
    EXPECT_NE(Value::date(1), Value(1.0));
    EXPECT_NE(Value::uid(1), Value(1));
    // Differs from C++ doubles, where NaN is unequal to itself; here a value holding NaN still
    // equals its copy.
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
}

TEST(PlistValue, DescriptionIsReadableAndHidesPasswords) {
    Bytes longData(100, 0xab);
    Value v = Value::dictionary({{"name", "Ann Lee"},
                                 {"Password", "hunter2"},
                                 {"n", 3},
                                 {"list", Value::array({true, Value::date(0)})},
                                 {"blob", Value::data(Bytes{0, 1, 2, 3, 4})},
                                 {"big", Value::data(longData)},
                                 {"none", Value()}});
    std::string d = v.description();
    EXPECT_EQ(d.find("hunter2"), std::string::npos);
    // The key is kept and only its value is replaced, so a reader can still see that a password
    // was present.
    EXPECT_NE(d.find("Password = <hidden>;"), std::string::npos);
    EXPECT_NE(d.find("name = \"Ann Lee\";"), std::string::npos);
    EXPECT_NE(d.find("n = 3;"), std::string::npos);
    // Date 0 is the start of 2001 in UTC, not the Unix epoch of 1970.
    EXPECT_NE(d.find("2001-01-01 00:00:00 +0000"), std::string::npos);
    // Bytes print as hex in groups of four, so five bytes give one full group and a remainder.
    EXPECT_NE(d.find("<00010203 04>"), std::string::npos);
    EXPECT_NE(d.find("(100 bytes)"), std::string::npos);
    EXPECT_LT(d.size(), 400u);  // the long data is cut short
    EXPECT_NE(d.find("none = <null>;"), std::string::npos);
}

TEST(PlistValue, ConvertsErrorUserInfoBothWays) {
    Error::UserInfo info{{"s", std::string("x")}, {"i", int64_t(-4)}, {"d", 0.5}, {"b", true}};
    Value v = userInfoToValue(info);
    EXPECT_EQ(v.getInt("i"), -4);
    EXPECT_EQ(v.getBool("b"), true);
    EXPECT_EQ(valueToUserInfo(v), info);
    Value withOthers = Value::dictionary({{"s", "x"}, {"data", Value::data(Bytes{1})}, {"a", Value::array({})}});
    // Only "s" survives: data and arrays are dropped without an error, because they have no user
    // info counterpart.
    EXPECT_EQ(valueToUserInfo(withOthers).size(), 1u);
}

}  // namespace
}  // namespace kestros::plist
