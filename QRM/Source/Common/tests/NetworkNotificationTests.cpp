/*
 * Tests how a notification of the form NAME?key=value;key=value becomes a kind, a name and a typed
 * dictionary, and how edits get back into the text. The name picks the kind, and the kind decides
 * which keys are kept and how their values are converted. Text that does not parse has no
 * dictionary, though a URL is kept as such. Edits change the dictionary first; the text is rebuilt
 * just when the caller asks for that.
 */
#include "QRM/Source/Common/NetworkNotification.h"

#include <gtest/gtest.h>

#include "kestros/time/Clock.h"

namespace {

using kestros::plist::Value;

TEST(NetworkNotificationTest, ParsesKindAndRecognisedKeys) {
    struct Case {
        const char* text;
        NetworkNotification::Kind kind;
        size_t entries;  // including "notification"; 0 for no dictionary
    };
    // Unknown keys are dropped, so "STATE?x=1" leaves just the name entry, and empty pairs as in
    // ";;" are skipped. An empty key, an empty value or a missing "=" rejects the whole text. A
    // value that does not convert, such as "success=maybe", costs just its own entry: name plus
    // "used" makes 2.
    const Case cases[] = {
        {"MBOXUPDATE?m=3;server=host", NetworkNotification::kVoicemail, 3},
        {"STATE?x=1", NetworkNotification::kVoicemail, 1},
        {"STATE", NetworkNotification::kVoicemail, 1},
        {"REG-REQ?t=1;;n=2", NetworkNotification::kRegistration, 3},
        {"REG-REQ?t=", NetworkNotification::kNone, 0},
        {"REG-REQ?=1", NetworkNotification::kNone, 0},
        {"REG-REQ?t", NetworkNotification::kNone, 0},
        {"DATA-USAGE?used=12;success=maybe", NetworkNotification::kDataPlan, 2},
        {"", NetworkNotification::kNone, 0},
        {"HELLO?a=b", NetworkNotification::kNone, 0},
    };
    for (const Case& c : cases) {
        NetworkNotification n(c.text);
        EXPECT_EQ(n.kind(), c.kind) << c.text;
        Value d = n.parsedNotification();
        // A null value is counted as 0, to tell "no dictionary" from one that holds just the name.
        EXPECT_EQ(d.isDictionary() ? d.size() : 0u, c.entries) << c.text;
        EXPECT_EQ(n.name().has_value(), c.entries > 0) << c.text;
    }
    NetworkNotification m("MBOXUPDATE?m=3;server=host");
    EXPECT_EQ(m.parsedNotification().getString("m"), "3");
    EXPECT_EQ(m.parsedNotification().getString("server"), "host");
    EXPECT_EQ(m.name(), "MBOXUPDATE");
}

TEST(NetworkNotificationTest, ConvertsDataPlanValuesAndDropsBadOnes) {
    // "used" becomes an integer and "success" a boolean in either letter case; "maybe" is no
    // boolean and "1.5" no integer, so both entries disappear while the rest stay.
    NetworkNotification n("DATA-USAGE?used=12;success=YES;intl=maybe;delay=1.5;end=02:29:2024:13:45:00;plan=gold");
    Value d = n.parsedNotification();
    EXPECT_EQ(d.getInt("used"), 12);
    EXPECT_EQ(d.getBool("success"), true);
    EXPECT_FALSE(d.contains("intl"));
    EXPECT_FALSE(d.contains("delay"));
    EXPECT_EQ(d.getString("plan"), "gold");
    ASSERT_TRUE(d.getDate("end").has_value());
    // The order is month:day:year:hour:minute:second, read as UTC: 29 February 2024, 13:45:00.
    EXPECT_DOUBLE_EQ(kestros::time::unixFromAbsoluteTime(*d.getDate("end")), 1709214300.0);
    // Month 13 is out of range.
    NetworkNotification badDate("DATA-USAGE?end=13:01:2024:00:00:00");
    EXPECT_FALSE(badDate.parsedNotification().contains("end"));
}

TEST(NetworkNotificationTest, NotificationParameterReplacesNameInDataPlanAndRegistration) {
    // A "notification" parameter lands on the same dictionary entry as the name and so replaces
    // it, where the kind recognises that key.
    NetworkNotification n("REG-RESP?notification=OTHER;v=1");
    EXPECT_EQ(n.name(), "OTHER");
    NetworkNotification v("STATE?notification=OTHER");
    EXPECT_EQ(v.name(), "STATE");  // not a voicemail key
}

TEST(NetworkNotificationTest, UnknownNameThatIsUrlIsKeptAsUrl) {
    NetworkNotification url("https://carrier.example/activate?x=1");
    // A URL is given the voicemail kind but has neither name nor dictionary, so callers must check
    // url() before using the parsed values.
    EXPECT_EQ(url.kind(), NetworkNotification::kVoicemail);
    EXPECT_EQ(url.url(), "https://carrier.example/activate?x=1");
    EXPECT_FALSE(url.name().has_value());
    EXPECT_TRUE(url.parsedNotification().isNull());
    NetworkNotification notUrl("just text");
    EXPECT_EQ(notUrl.kind(), NetworkNotification::kNone);
    EXPECT_FALSE(notUrl.url().has_value());
}

TEST(NetworkNotificationTest, RebuildsTextOnlyAfterTrackedChange) {
    NetworkNotification n("DATA-USAGE?used=12;success=yes");
    // The last argument asks for the text to be rebuilt. With false the dictionary holds 20 while
    // the text still says 12.
    EXPECT_TRUE(n.setValueForKey("20", "used", false));
    EXPECT_EQ(n.notificationString(), "DATA-USAGE?used=12;success=yes");
    // A value that does not convert is refused, leaving dictionary and text as they were.
    EXPECT_FALSE(n.setValueForKey("lots", "used", true));
    EXPECT_EQ(n.notificationString(), "DATA-USAGE?used=12;success=yes");
    EXPECT_TRUE(n.setValueForKey("NO", "success", true));
    // The rebuild writes the whole dictionary, so the earlier untracked 20 appears now too, and
    // the boolean comes out as lower-case "no".
    EXPECT_EQ(n.notificationString(), "DATA-USAGE?used=20;success=no");
    // The rebuilt text parses back to the same values.
    NetworkNotification again(n.notificationString());
    EXPECT_EQ(again.parsedNotification().getInt("used"), 20);
    EXPECT_EQ(again.parsedNotification().getBool("success"), false);

    NetworkNotification bare("STATE");
    EXPECT_TRUE(bare.setValueForKey("1", "state", true));
    EXPECT_EQ(bare.notificationString(), "STATE?state=1");
    NetworkNotification none("nothing");
    // Without a dictionary there is nothing to set the key in.
    EXPECT_FALSE(none.setValueForKey("1", "state", true));
}

TEST(NetworkNotificationTest, LogTextHidesVoicemailPassword) {
    NetworkNotification n("STATE?state=R;pw=s3cret;server=imap");
    std::string text = n.describeForLog();
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The key stays visible, so a log still shows that a password was present.
    EXPECT_NE(text.find("pw=<hidden>"), std::string::npos);
}

}  // namespace
