// A decoded binary document keeps its nodes together: parts of it copied out must outlive the
// document, and a decode that fails part way must free what it made (the sanitizer runs check
// both).

#include <gtest/gtest.h>

#include <thread>

#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

// Large enough to span many of the decoder's chunks, with strings too long to sit inline.
Value bigDocument() {
    Array records;
    for (int i = 0; i < 3000; ++i) {
        records.append(Value::dictionary({
            {"identifier", "a long identifier for record " + std::to_string(i)},
            {"payload", Value::data(Bytes(40, uint8_t(i)))},
            {"tags", Value::array({"shared tag", std::to_string(i)})},
        }));
    }
    return std::move(records).freeze();
}

TEST(PlistDecodedDocument, PartsOutliveTheDocument) {
    Value original = bigDocument();
    auto bytes = encodeBinary(original);
    ASSERT_TRUE(bytes);
    auto decoded = decodeBinary(*bytes);
    ASSERT_TRUE(decoded);
    Value last = (*decoded)[2999];
    Value tags = last["tags"];
    Value first = (*decoded)[0]["identifier"];
    decoded = Value();  // the root goes first
    EXPECT_EQ(last, original[2999]);
    EXPECT_EQ(first.stringValue(), "a long identifier for record 0");
    // Copies dropped on another thread, the last one there.
    std::thread t([moved = std::move(tags)]() mutable {
        Value copy = moved;
        EXPECT_EQ(copy[0].stringValue(), "shared tag");
    });
    t.join();
    last = Value();
    EXPECT_EQ(first.stringValue(), "a long identifier for record 0");
}

TEST(PlistDecodedDocument, FailedDecodeFreesWhatItMade) {
    auto bytes = encodeBinary(bigDocument());
    ASSERT_TRUE(bytes);
    // Break the last object's offset: the decoder fails after making nearly everything.
    Bytes broken = *bytes;
    size_t n = broken.size();
    unsigned offSize = broken[n - 26];
    uint64_t count = 0, table = 0;
    for (int i = 0; i < 8; ++i) count = count << 8 | broken[n - 24 + i];
    for (int i = 0; i < 8; ++i) table = table << 8 | broken[n - 8 + i];
    // The top array is object 0, written first; its last record is written last.
    for (unsigned i = 0; i < offSize; ++i) broken[table + (count - 1) * offSize + i] = 0xFF;
    auto decoded = decodeBinary(broken);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code(), int64_t(ErrorCode::Corrupt));
}

}  // namespace
}  // namespace kestros::plist
