// The telephony service's remind-me-later message: its reading, the safe form of its title
// template, the bulletin it puts on the lock screen, and what reaches the log.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PeltoCalendar/tests/ReminderTestSupport.h"
#include "kestros/dwx/DWXRemindMeLater.h"
#include "kestros/plist/Serialization.h"

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;
namespace dwx = kestros::dwx;

// Sends messages as the telephony service would and reads back what the host recorded for the lock
// screen.
class ReminderMessageTest : public ReminderTest {
protected:
    // Builds a message with exactly four entries. The log test expects "<4 entries>", so adding an
    // entry here changes that text too.
    static Value whenILeave(const std::string& format, const std::string& caller = "Ada Lind") {
        // The flag is sent as the integer 1, while the reading test sends a boolean. Both have to
        // count as true.
        return Value::dictionary({
            {dwx::kDWXRemindMeLaterPostrelMessageCallerKey, Value(caller)},
            {dwx::kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey, Value(1)},
            {dwx::kDWXRemindMeLaterPostrelMessageCallBackFormatStringKey, Value(format)},
            {dwx::kDWXRemindMeLaterPostrelMessageWhenILeaveStringKey, Value("When you leave Harbour Street")},
        });
    }
    // Returns the calls recorded since the last clearCalls, so index 0 is the newest bulletin only
    // where the record was cleared just before.
    std::vector<pst::PSTDataProviderCall> lockScreen() { return calls(Function::AddBulletinToLockScreen); }
};

// The template arrives in a message, so it is accepted only with exactly one %@ and otherwise
// nothing but %% and plain text.
TEST(RemindMeLaterTitle, TakesOnlyOnePlaceholderAndNoOtherConversion) {
    struct Case {
        const char* format;
        std::optional<std::string> title;
    };
    // "100%% sure: call %@" becomes "100% sure: call Ada", because %% yields one percent sign and
    // does not count as a placeholder. One good placeholder does not save a template: "%n%@" has
    // another conversion, "%@ %" ends in a lone percent sign, and "%1$@" is positional.
    const Case cases[] = {
        {"Call %@ back", "Call Ada back"},
        {"%@", "Ada"},
        {"100%% sure: call %@", "100% sure: call Ada"},
        {"Call back", std::nullopt},
        {"%@ %@", std::nullopt},
        {"Call %@ %d times", std::nullopt},
        {"%s", std::nullopt},
        {"%n%@", std::nullopt},
        {"%1$@", std::nullopt},
        {"%@ %", std::nullopt},
        {"%", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AGXFormatCallBackTitle(c.format, "Ada"), c.title) << c.format;
    // The caller's own text is never read as a format.
    EXPECT_EQ(AGXFormatCallBackTitle("Call %@", "%n%s%@"), std::optional<std::string>("Call %n%s%@"));
}

TEST(RemindMeLaterMessage, ReadsEachEntryByItsKind) {
    const auto full = AGXRemindMeLaterMessage::from(Value::dictionary({
        {dwx::kDWXRemindMeLaterPostrelMessageCallerKey, Value("Ada")},
        {dwx::kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey, Value(true)},
        {dwx::kDWXRemindMeLaterPostrelMessageReminderIdentifierKey, Value("r-1")},
        {dwx::kDWXRemindMeLaterPostrelMessageLocationTextKey, Value("Pier 9")},
        {dwx::kDWXRemindMeLaterPostrelMessageCallBackFormatStringKey, Value("Call %@")},
        {dwx::kDWXRemindMeLaterPostrelMessageWhenILeaveStringKey, Value("When you leave")},
    }));
    EXPECT_EQ(full.caller, std::optional<std::string>("Ada"));
    EXPECT_TRUE(full.isWhenILeave);
    EXPECT_EQ(full.reminderIdentifier, std::optional<std::string>("r-1"));
    EXPECT_EQ(full.locationText, std::optional<std::string>("Pier 9"));
    EXPECT_EQ(full.callBackFormatString, std::optional<std::string>("Call %@"));
    EXPECT_EQ(full.whenILeaveString, std::optional<std::string>("When you leave"));

    // Each entry here has the wrong kind: a number as caller, a string as flag, an array as
    // identifier. None is converted: the optional entries stay empty and the flag stays false,
    // even for "yes".
    const auto wrong = AGXRemindMeLaterMessage::from(Value::dictionary({
        {dwx::kDWXRemindMeLaterPostrelMessageCallerKey, Value(42)},
        {dwx::kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey, Value("yes")},
        {dwx::kDWXRemindMeLaterPostrelMessageReminderIdentifierKey, Value::array({Value("r-1")})},
    }));
    EXPECT_FALSE(wrong.caller);
    EXPECT_FALSE(wrong.isWhenILeave);
    EXPECT_FALSE(wrong.reminderIdentifier);
    // A value that is no dictionary gives an empty message and not an error, so callers can read
    // the fields without checking first.
    EXPECT_FALSE(AGXRemindMeLaterMessage::from(Value("not a dictionary")).isWhenILeave);
}

// The title comes from template and caller, the message from the when-I-leave text, and the rest
// from the provider.
TEST_F(ReminderMessageTest, AWhenILeaveMessagePutsABulletinOnTheLockScreen) {
    auto provider = makeReminderProvider();
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, whenILeave("Call %@ back"));
    ASSERT_EQ(lockScreen().size(), 1u);
    const auto request = lockScreen()[0].bulletin;
    EXPECT_EQ(request->title, "Call Ada Lind back");
    EXPECT_EQ(request->message, "When you leave Harbour Street");
    // The message holds neither of these two identifiers, so the provider supplies them itself. No
    // reminder stands behind this bulletin.
    EXPECT_EQ(request->recordID, "When I leave");
    EXPECT_EQ(request->publisherBulletinID, "When I leave");
    EXPECT_EQ(request->sectionID, "com.quillon.reminders");
    EXPECT_EQ(request->expirationEvents, 1u);
    EXPECT_EQ(request->recencyDate, std::optional<double>(now()));
    ASSERT_TRUE(request->defaultAction);
    // The default action launches the app by bundle ID, as there is no reminder whose URL could be
    // opened.
    EXPECT_EQ(request->defaultAction->launchBundleID, std::optional<std::string>("com.quillon.reminders"));

    // Other names are ignored.
    provider->receiveMessageWithName("SomethingElse", whenILeave("Call %@ back"));
    // The record was not cleared after the first message, so a count of 1 means that the second
    // one added nothing.
    EXPECT_EQ(lockScreen().size(), 1u);
}

TEST_F(ReminderMessageTest, AnUnsafeTemplateGivesTheFixedTitle) {
    auto provider = makeReminderProvider();
    // The fallback goes through the same formatter as the message's template. The localized string
    // must therefore obey the one-placeholder rule itself, or this dereference has no value to
    // read.
    const std::string fixed = *AGXFormatCallBackTitle(text("REMIND_ME_LATER_CALL_BACK_FORMAT"), "Ada Lind");
    // The templates fail for different reasons: an extra conversion, no %@ among other
    // conversions, two placeholders, a foreign conversion first, and no placeholder at all. Each
    // must still post a bulletin, only with the fixed title.
    for (const char* format : {"%@ %n", "%s%s%s", "%@ and %@", "%x %@", "no placeholder"}) {
        host().clearCalls();
        provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, whenILeave(format));
        ASSERT_EQ(lockScreen().size(), 1u) << format;
        EXPECT_EQ(lockScreen()[0].bulletin->title, fixed) << format;
    }
}

// With the flag at 0 the identifier decides: the provider looks the reminder up and posts it at
// once, although its alarm is still 600 seconds away.
TEST_F(ReminderMessageTest, AReminderIdentifierPostsThatReminderWithoutExpiry) {
    auto provider = makeReminderProvider();
    cal::CalStructuredLocation pier;
    pier.title = "Pier 9";
    auto located = addReminderWithAlarm("Call Bo back", now() + 600, pier);
    auto dated = addReminderWithAlarm("Call Cleo back", now() + 600);
    // Both reminders get the same location text, so any difference between the two bulletins comes
    // from the reminders themselves.
    auto message = [](const std::string& identifier) {
        return Value::dictionary({
            {dwx::kDWXRemindMeLaterPostrelMessageCallerKey, Value("Bo Sten")},
            {dwx::kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey, Value(0)},
            {dwx::kDWXRemindMeLaterPostrelMessageReminderIdentifierKey, Value(identifier)},
            {dwx::kDWXRemindMeLaterPostrelMessageLocationTextKey, Value("When you leave Pier 9")},
        });
    };
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, message(located->uniqueIdentifier()));
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, message(dated->uniqueIdentifier()));
    ASSERT_EQ(lockScreen().size(), 2u);
    const auto first = lockScreen()[0].bulletin;
    // The title is the reminder's own and is not built from the caller, who is "Bo Sten" in the
    // message.
    EXPECT_EQ(first->title, "Call Bo back");
    EXPECT_EQ(first->message, "When you leave Pier 9");
    EXPECT_EQ(first->recordID, located->externalURI());
    EXPECT_FALSE(first->expirationDate);
    EXPECT_FALSE(first->expireAction);
    EXPECT_EQ(first->expirationEvents, 1u);
    // This reminder has a date alarm without a location, so the location text sent along is
    // dropped.
    EXPECT_EQ(lockScreen()[1].bulletin->message, "");

    // Not a reminder, or unknown: logged at warning, nothing posted.
    host().clearCalls();
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, message("no-such-reminder"));
    EXPECT_TRUE(lockScreen().empty());
    EXPECT_EQ(calendarLog().levelOf("Could not get reminder with identifier \"no-such-reminder\" from event store!"), 4);
    // An empty dictionary has neither the flag nor an identifier, so neither path applies and
    // nothing is posted.
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, Value::dictionary({}));
    EXPECT_TRUE(lockScreen().empty());
}

TEST_F(ReminderMessageTest, TheUserInfoDoesNotReachTheLog) {
    auto provider = makeReminderProvider();
    // The caller's name is one that the other log texts would not contain, so a hit in the search
    // below can only come from the message.
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, whenILeave("Call %@ back", "Zora Quill"));
    ASSERT_EQ(lockScreen().size(), 1u);
    // The log gives the message name and the number of entries, which is enough to follow the flow
    // without the caller or the place.
    EXPECT_TRUE(calendarLog().contains("Received message: DWXRemindMeLaterPostrelMessage userInfo: <4 entries>"));
    for (const auto& message : calendarLog().messages()) {
        EXPECT_EQ(message.find("Zora"), std::string::npos) << message;
        EXPECT_EQ(message.find("Harbour"), std::string::npos) << message;
    }
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("Zora"), std::string::npos) << line;
}

// The fuzz harness's seeds, replayed through the provider: none crashes, none posts twice.
TEST_F(ReminderMessageTest, ReplaysTheSeedCorpus) {
    auto provider = makeReminderProvider();
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PELTOCALENDAR_REMINDER_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ++seeds;
        host().clearCalls();
        // Seeds that do not decode as a property list stop here, but they have already been
        // counted.
        auto value = kestros::plist::decode(bytes.str());
        if (!value) continue;
        provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, *value);
        EXPECT_LE(lockScreen().size(), 1u) << entry.path();
        const auto message = AGXRemindMeLaterMessage::from(*value);
        // The title is checked only where the fallback must have been used: a bulletin was posted,
        // the message is of the when-I-leave kind, and its template is refused. A missing caller
        // is formatted as an empty string.
        if (!lockScreen().empty() && message.isWhenILeave && message.callBackFormatString &&
            !AGXFormatCallBackTitle(*message.callBackFormatString, message.caller.value_or(""))) {
            EXPECT_EQ(lockScreen()[0].bulletin->title,
                      *AGXFormatCallBackTitle(text("REMIND_ME_LATER_CALL_BACK_FORMAT"), message.caller.value_or("")))
                << entry.path();
        }
    }
    // A missing or nearly empty directory would make the loop pass without testing anything, so a
    // minimum number of seeds is required.
    EXPECT_GE(seeds, 5u);
}

}  // namespace
}  // namespace peltocalendar::testing
