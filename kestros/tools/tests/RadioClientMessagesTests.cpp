// The radio-client tool's messages: JSON read the way the radios' clients build dictionaries, and
// what it received printed back.
#include <gtest/gtest.h>

#include "RadioClientMessages.h"
#include "kestros/qpc/Api.h"

namespace q = kestros::qpc;
using kestros::radioclient::describe;
using kestros::radioclient::messageFromJson;

// One nested message is parsed, read back with the typed getters and printed again. A plain
// non-negative integer becomes unsigned, while a negative one or one wrapped in $int64 becomes
// signed; $data holds bytes as hexadecimal text.
TEST(RadioClientMessagesTest, IntegersGoUnsignedUnlessNegativeOrMarkedSigned) {
    auto m = messageFromJson(
        R"({"kMessageId":300,"kMessageArgs":{"a":-1,"b":{"$int64":5},"c":1.5,"d":{"$data":"0aff"},"e":[true,"x"]}})");
    ASSERT_TRUE(m) << m.error().localizedDescription();
    EXPECT_EQ(q::qpc_get_type(q::qpc_dictionary_get_value(*m, "kMessageId")), q::Type::UInt64);
    q::qpc_object_t args = q::qpc_dictionary_get_dictionary(*m, "kMessageArgs");
    EXPECT_EQ(q::qpc_dictionary_get_int64(args, "a"), -1);
    EXPECT_EQ(q::qpc_dictionary_get_int64(args, "b"), 5);
    EXPECT_EQ(q::qpc_dictionary_get_double(args, "c"), 1.5);
    size_t length = 0;
    const void* bytes = q::qpc_dictionary_get_data(args, "d", &length);
    // The four digits 0aff make two bytes; the length is asserted before the second is read.
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(static_cast<const uint8_t*>(bytes)[1], 0xff);
    // The text differs from the input in one place: the bare -1 comes back wrapped in $int64,
    // which keeps its signed type visible.
    EXPECT_EQ(describe(*m),
              R"({"kMessageId":300,"kMessageArgs":{"a":{"$int64":-1},"b":{"$int64":5},"c":1.5,"d":{"$data":"0aff"},"e":[true,"x"]}})");
}

TEST(RadioClientMessagesTest, RefusesWhatIsNotAMessage) {
    // The first two texts are valid JSON but not dictionaries, and the third is cut off. In the
    // others the marker is known but its content is wrong: g is no hexadecimal digit, and $int64
    // holds a string.
    for (const char* text : {"[1]", "300", "{\"kMessageId\":", R"({"a":{"$data":"0g"}})", R"({"a":{"$int64":"5"}})"})
        EXPECT_FALSE(messageFromJson(text)) << text;
}
