// What of a voice-trigger event info may be logged: the allow-listed timing and score keys with
// number or boolean values, nothing else.

#include <gtest/gtest.h>

#include "kestros/audio/VoiceTrigger.h"

namespace kestros::audio {
namespace {

// Mixes entries that must survive with ones that must go. triggerEndSeconds holds a number and
// stays, while triggerStartSeconds holds a string and is dropped, so a listed name alone is not
// enough. The speaker's name and the audio bytes must not reach a log.
TEST(VoiceTriggerTest, SanitizingKeepsOnlyAllowListedScalarKeys) {
    const auto info = plist::Dictionary()
                          .set("triggerEndSeconds", plist::Value(1.5))
                          .set("triggerScore", plist::Value::integer(int64_t(87)))
                          .set("channel", plist::Value::integer(int64_t(0)))
                          .set("speakerName", plist::Value(std::string("Orla Venn")))
                          .set("triggerAudio", plist::Value::data(plist::Bytes{1, 2, 3}))
                          .set("triggerStartSeconds", plist::Value(std::string("not a number")))
                          .freeze();
    const auto out = VTSanitizeEventInfoForLogging(info);
    ASSERT_TRUE(out);
    // Compares the whole dictionary, so a leaked extra key fails the test just as a missing one
    // does. The channel of 0 has to survive: zero is a value, not an absence.
    EXPECT_EQ(*out, plist::Dictionary()
                        .set("triggerEndSeconds", plist::Value(1.5))
                        .set("triggerScore", plist::Value::integer(int64_t(87)))
                        .set("channel", plist::Value::integer(int64_t(0)))
                        .freeze());
}

// Separates two empty outcomes: no info gives no result, while info of the wrong type gives a
// present but empty dictionary.
TEST(VoiceTriggerTest, NoInfoStaysNoneAndANonDictionaryBecomesEmpty) {
    EXPECT_FALSE(VTSanitizeEventInfoForLogging(std::nullopt));
    const auto out = VTSanitizeEventInfoForLogging(plist::Value(std::string("triggerScore")));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->isDictionary());
    EXPECT_EQ(out->size(), 0u);
}

}  // namespace
}  // namespace kestros::audio
