/*
 * Checks the qpc object model and its conversion to and from property lists, without any
 * connection. The object tests build dictionaries through the C-style functions or the Object
 * methods and read them back to pin down typing, order, copying and description. The convert tests
 * send values from plist to qpc and back, and check what happens to objects that have no plist
 * form.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::qpc {
namespace {

// A getter never converts. Asking for the wrong type gives the same result as a missing key: 0, a
// null pointer or, for descriptors, -1, because 0 is a valid descriptor.
TEST(ObjectTest, TypedGettersTreatAnotherTypeAsAbsent) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "signed", -5);
    qpc_dictionary_set_uint64(d, "unsigned", 5);
    qpc_dictionary_set_string(d, "text", "abc");
    EXPECT_EQ(qpc_dictionary_get_int64(d, "signed"), -5);
    EXPECT_EQ(qpc_dictionary_get_uint64(d, "signed"), 0u);  // int64 and uint64 stay distinct
    EXPECT_EQ(qpc_dictionary_get_int64(d, "unsigned"), 0);
    EXPECT_EQ(qpc_dictionary_get_string(d, "signed"), nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(d, "text"), "abc");
    EXPECT_EQ(qpc_dictionary_get_value_of_type(d, "text", QPC_TYPE_DATA), nullptr);
    EXPECT_EQ(qpc_dictionary_dup_fd(d, "text"), -1);
    EXPECT_EQ(d->getUInt64("unsigned"), 5u);
    EXPECT_FALSE(d->getInt64("missing"));
}

// Starting from b, a, c, setting "a" again keeps it in second place and setting "c" to null
// removes it, which leaves b, a.
TEST(ObjectTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    auto d = qpc_dictionary_create();
    for (const char* k : {"b", "a", "c"}) qpc_dictionary_set_bool(d, k, true);
    qpc_dictionary_set_int64(d, "a", 2);
    qpc_dictionary_set_value(d, "c", nullptr);
    std::vector<std::string> keys;
    qpc_dictionary_apply(d, [&](const char* k, const qpc_object_t&) {
        keys.emplace_back(k);
        return true;
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(qpc_dictionary_get_int64(d, "a"), 2);
}

// Small dictionaries scan their entries, large ones keep a key index: both must keep order,
// replace in place and find every key after a removal shifts the entries behind it.
TEST(ObjectTest, DictionaryOfAnySizeKeepsOrderAcrossReplaceAndRemove) {
    // With n = 3 the entries go from k0, k1, k2 to k1, k2 after the first removal, to k1 after the
    // second, and end as k1, added, k0. Two removals and two additions bring the count back to n.
    for (size_t n : {size_t(3), size_t(16), size_t(17), size_t(300)}) {
        SCOPED_TRACE(n);
        auto d = Object::dictionary();
        for (size_t i = 0; i < n; ++i) d->set("k" + std::to_string(i), Object::int64(int64_t(i)));
        d->set("k1", Object::int64(-1));
        d->remove("k0");
        // A key that views the entry being removed.
        d->remove(d->entries().back().first);
        d->set("added", Object::int64(99));
        // A key that was removed and set again goes to the end, not back to its old place.
        d->set("k0", Object::int64(100));
        ASSERT_EQ(d->count(), n);
        EXPECT_EQ(d->entries()[0].first, "k1");
        EXPECT_EQ(d->getInt64("k1"), -1);
        // Untouched keys moved down by one when k0 left, so k2 is now at index 1. For n = 3 the
        // loop has nothing to check, as k2 was the last entry and is gone.
        for (size_t i = 2; i + 1 < n; ++i) {
            EXPECT_EQ(d->entries()[i - 1].first, "k" + std::to_string(i));
            ASSERT_EQ(d->getInt64("k" + std::to_string(i)), int64_t(i));
        }
        EXPECT_FALSE(d->get("k" + std::to_string(n - 1)));
        EXPECT_EQ(d->entries()[n - 2].first, "added");
        EXPECT_EQ(d->entries()[n - 1].first, "k0");
        EXPECT_EQ(d->getInt64("k0"), 100);

        auto c = d->copy();
        EXPECT_TRUE(c->equals(*d));
        // Removing from the copy checks two things: its other keys are still found afterwards, and
        // the source keeps its own k1.
        c->set("k1", nullptr);
        EXPECT_FALSE(c->get("k1"));
        EXPECT_EQ(c->getInt64("added"), 99);
        EXPECT_EQ(d->getInt64("k1"), -1) << "the copy is separate";
    }
}

// Both spellings of the key are hidden, also inside a nested dictionary. The hidden entry still
// counts, hence count = 3, and other strings such as "login" stay readable.
TEST(ObjectTest, DescriptionHidesPasswords) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_string(d, "kRequest", "login");
    qpc_dictionary_set_string(d, "Password", "hunter2");
    auto inner = qpc_dictionary_create();
    qpc_dictionary_set_string(inner, "password", "s3cret");
    qpc_dictionary_set_value(d, "inner", inner);
    std::string text = qpc_copy_description(d);
    EXPECT_NE(text.find("<dictionary: "), std::string::npos);
    EXPECT_NE(text.find("count = 3"), std::string::npos);
    EXPECT_NE(text.find("\"kRequest\" => <string: "), std::string::npos);
    EXPECT_NE(text.find("\"login\""), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("<hidden>"), std::string::npos);
}

TEST(ObjectTest, CopyIsDeepAndDuplicatesDescriptors) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_fd(d, "fd", p[0]);
    auto arr = qpc_array_create();
    qpc_array_append_value(arr, qpc_int64_create(1));
    qpc_dictionary_set_value(d, "list", arr);
    auto c = qpc_copy(d);
    // Appending to the source array after the copy shows whether the array was shared: the copy
    // must still have one element.
    qpc_array_append_value(arr, qpc_int64_create(2));
    EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(c, "list")), 1u);
    int a = qpc_dictionary_get_value(d, "fd")->fdValue();
    int b = qpc_dictionary_get_value(c, "fd")->fdValue();
    EXPECT_GE(b, 0);
    // Different numbers mean that the copy has a descriptor of its own and closing one does not
    // close the other.
    EXPECT_NE(a, b);
    ::close(p[0]);
    ::close(p[1]);
}

// An error object answers the dictionary string getter for its description although its type is
// not dictionary. The two errors must compare unequal, since handlers tell them apart by
// comparison.
TEST(ObjectTest, ErrorsCarryTheirDescription) {
    EXPECT_EQ(qpc_get_type(QPC_ERROR_CONNECTION_INVALID), QPC_TYPE_ERROR);
    EXPECT_STREQ(qpc_dictionary_get_string(QPC_ERROR_CONNECTION_INTERRUPTED, QPC_ERROR_KEY_DESCRIPTION),
                 "Connection interrupted");
    EXPECT_NE(QPC_ERROR_CONNECTION_INVALID, QPC_ERROR_CONNECTION_INTERRUPTED);
}

// plist -> qpc -> plist for each kind in the mapping table.
TEST(ConvertTest, MapsEveryPlistKind) {
    // The expected result is kept apart from the input because some kinds do not come back
    // unchanged: uid 4 becomes a plain unsigned 4, and a 32-bit -3 comes back as a 64-bit one. The
    // value 2^63 is one more than int64 can hold, so it must map to UInt64.
    struct Case {
        plist::Value in;
        Type type;
        plist::Value back;
    };
    const Case cases[] = {
        {plist::Value(), Type::Null, plist::Value()},
        {plist::Value(true), Type::Bool, plist::Value(true)},
        {plist::Value(int32_t(-3)), Type::Int64, plist::Value(int64_t(-3))},
        {plist::Value(uint64_t(1) << 63), Type::UInt64, plist::Value(uint64_t(1) << 63)},
        {plist::Value(2.5), Type::Double, plist::Value(2.5)},
        {plist::Value("x"), Type::String, plist::Value("x")},
        {plist::Value::data(plist::Bytes{1, 2}), Type::Data, plist::Value::data(plist::Bytes{1, 2})},
        {plist::Value::date(10.5), Type::Date, plist::Value::date(10.5)},
        {plist::Value::uid(4), Type::UInt64, plist::Value(uint64_t(4))},
        {plist::Value::array({1, "a"}), Type::Array, plist::Value::array({int64_t(1), "a"})},
    };
    for (const auto& c : cases) {
        auto o = fromPlist(c.in);
        EXPECT_EQ(o->type(), c.type) << c.in.description();
        auto back = toPlist(o);
        // Stops the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, c.back) << c.in.description();
    }
    // A date keeps its instant across the two epochs.
    EXPECT_EQ(fromPlist(plist::Value::date(0))->dateValue(), int64_t(978307200) * 1000000000);
}

// Inside a dictionary the descriptor is skipped and the rest converts, so only "n" remains.
// Converted on its own, a descriptor or an error has nothing to fall back to and the conversion
// fails.
TEST(ConvertTest, ObjectsWithoutPlistFormAreLeftOutOrRefused) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_fd(d, "fd", p[0]);
    qpc_dictionary_set_int64(d, "n", 1);
    auto v = toPlist(d);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->size(), 1u);
    EXPECT_FALSE(toPlist(qpc_dictionary_get_value(d, "fd")).ok());
    EXPECT_FALSE(toPlist(QPC_ERROR_CONNECTION_INVALID).ok());
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace
}  // namespace kestros::qpc
