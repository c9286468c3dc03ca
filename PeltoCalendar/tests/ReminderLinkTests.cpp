// The texts of a reminder alert and the custom action that follows the reminder's link.

#include "PeltoCalendar/tests/ReminderTestSupport.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/contacts/PhoneNumbers.h"
#include "kestros/device/Capabilities.h"
#include "kestros/ui/SystemColors.h"

namespace peltocalendar::testing {
namespace {

namespace contacts = kestros::contacts;

// Starts each test with an authorized contact store that holds one contact, Ada, whose two numbers
// have different labels. A lookup that matched the wrong number would therefore give the wrong
// label instead of passing by luck.
class ReminderLinkTest : public ReminderTest {
protected:
    void SetUp() override {
        ReminderTest::SetUp();
        contacts::ContactStore::setAuthorizationStatus(contacts::ContactAuthorizationStatus::Authorized);
        auto store = contacts::ContactStore::open();
        // The store is emptied before Ada is added, so a contact left behind elsewhere cannot
        // match a number and supply a label.
        store->removeAllContacts();
        contacts::Contact ada;
        ada.identifier = "ada";
        ada.fullName = "Ada Lind";
        // The labels are written in the store's raw form. The tests expect the shown form, so
        // "_$!<Mobile>!$_" has to come out as "mobile".
        ada.phoneNumbers = {{"_$!<Home>!$_", "+43 1 555 0100"}, {"_$!<Mobile>!$_", "+43 660 555 0199"}};
        store->addContact(ada);
    }
    void TearDown() override {
        contacts::ContactStore::open()->removeAllContacts();
        // The status is set through a static call and would outlive the fixture object. One test
        // also leaves it at Denied, so it is put back here.
        contacts::ContactStore::setAuthorizationStatus(contacts::ContactAuthorizationStatus::NotDetermined);
        ReminderTest::TearDown();
    }

    // Decides how a telephone link is treated: as a call when on, as a link that opens the phone
    // app when off. Tests of telephone links set it before they make the provider.
    static void setCellular(bool on) {
        kestros::device::setAnswerForTests(kestros::device::kCellularTelephonyCapability, kestros::plist::Value(on));
    }
    // Copies the system green into the bulletin colour type, so the expectations follow the system
    // colour and hold no component values of their own.
    static pst::PSTColor green() {
        const auto g = kestros::ui::SystemColors::green();
        return pst::PSTColor::colorWithRed(g.red, g.green, g.blue, g.alpha);
    }
};

// Follows one telephone link all the way: the texts the provider gives, the action on the posted
// bulletin, then the tap and what it leaves in the store.
TEST_F(ReminderLinkTest, ATelephoneLinkCallsInGreenAndCompletesTheReminder) {
    setCellular(true);
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Call the plumber", now() - 5);
    // The link holds the number percent-escaped: %2B is the plus sign and %20 a space, so it
    // unescapes to "+43 660 555 0199", Ada's mobile number.
    auto info = alertInfoFor(reminder, "tel:%2B43%20660%20555%200199");

    // The helper gets the part after "tel:" still escaped and has to unescape it itself. The
    // expected value comes from the phone number formatter, so the test does not fix a grouping of
    // digits.
    const std::string formatted = provider->_formattedPhoneNumberFromPhoneNumber("%2B43%20660%20555%200199");
    EXPECT_EQ(formatted, contacts::PhoneNumber::phoneNumberWithStringValue("+43 660 555 0199")->formattedStringValue());
    EXPECT_EQ(provider->_phoneNumberTypeStringFromPhoneNumber("%2B43%20660%20555%200199"), std::optional<std::string>("mobile"));
    // The second line joins label and number through a localized format, so the order of the two
    // belongs to the string table and not to the provider.
    EXPECT_EQ(provider->modalMessageForAlertInfo(info),
              std::optional<std::string>("Call the plumber\n" +
                                         AGXFormatLocalizedString(text("PHONE_NUMBER_DISPLAY_FORMAT"), {"mobile", formatted})));
    EXPECT_EQ(provider->modalSubtitleForAlertInfo(info), provider->modalMessageForAlertInfo(info));
    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(info), std::optional<std::string>(text("CALL")));
    EXPECT_EQ(provider->actionButtonColorForAlertInfo(info), std::optional<pst::PSTColor>(green()));
    EXPECT_TRUE(provider->shouldCompleteReminderWhenCustomActionExecuted(info));

    post(provider, info);
    auto added = calls(Function::AddBulletinForDestinations);
    ASSERT_EQ(added.size(), 1u);
    auto bulletin = added.front().bulletin;
    auto call = bulletin->actionWithIdentifier("Launch_action_identifier");
    ASSERT_TRUE(call);
    // The literal differs from the key "CALL", so a lookup that merely returned its key would fail
    // here, although the comparison with text("CALL") above would pass.
    EXPECT_EQ(call->appearance->title, "Call");
    EXPECT_EQ(call->appearance->color, std::optional<pst::PSTColor>(green()));
    // The launch URL keeps the escapes of the original link. Unescaping is for the shown text
    // only.
    EXPECT_EQ(call->launchURL, std::optional<std::string>("tel:%2B43%20660%20555%200199"));
    EXPECT_EQ(bulletin->contextPropertyValue("actionURL"), kestros::plist::Value("tel:%2B43%20660%20555%200199"));

    // The tap goes through the host, as it would for a delivered bulletin. The queue is drained
    // before the store is read, so that work started by the tap has finished.
    ASSERT_TRUE(host().tapAction(bulletin, "Launch_action_identifier"));
    drain();
    // The reminder is fetched again by its identifier, so the checks read what the store holds and
    // not the object made at the start.
    auto stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    EXPECT_TRUE(stored->isCompleted());
    // Acknowledging the alarm and completing the reminder are separate effects. Without cellular
    // calls the same link gives the first but not the second.
    EXPECT_TRUE(stored->alarms().front()->acknowledgedDate());
    EXPECT_EQ(cal::CalUsageStatistics::scalar("alarm.fire.openLink", 5), 1);
    EXPECT_EQ(count(Function::WithdrawBulletinsWithRecordID), 1u);
}

TEST_F(ReminderLinkTest, WithoutCellularCallsATelephoneLinkOpensThePhoneAppAndDoesNotComplete) {
    setCellular(false);
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Call the plumber", now() - 5);
    auto info = alertInfoFor(reminder, "tel:%2B43%20660%20555%200199");
    // The number line belongs to the call action. When the link only opens an app, the message is
    // the bare title.
    EXPECT_EQ(provider->modalMessageForAlertInfo(info), std::optional<std::string>("Call the plumber"));
    // The app's name is taken from its record, so the expected title holds for whatever localized
    // name is installed. The assertion guards the dereference below.
    auto phone = kestros::activity::applicationRecordWithBundleIdentifier("com.quillon.mobilephone");
    ASSERT_TRUE(phone);
    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(info),
              std::optional<std::string>(AGXFormatLocalizedString(text("OPEN_APP"), {phone->localizedName})));
    EXPECT_FALSE(provider->actionButtonColorForAlertInfo(info));
    EXPECT_FALSE(provider->shouldCompleteReminderWhenCustomActionExecuted(info));

    // The action is taken straight from the provider and performed without posting a bulletin, so
    // this checks the action's own effect on the store.
    auto action = provider->customActionSupplementaryActionForAlertInfo(info, pst::PSTBulletinRequest::create());
    ASSERT_TRUE(action);
    action->perform();
    drain();
    auto stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    EXPECT_FALSE(stored->isCompleted());
    EXPECT_TRUE(stored->alarms().front()->acknowledgedDate());
}

// Runs one alert per kind of link through the four questions that depend on it: title, colour,
// completion and whether there is an action at all.
TEST_F(ReminderLinkTest, TheKindOfLinkDecidesTitleColourAndCompletion) {
    setCellular(true);
    auto provider = makeReminderProvider(false);
    const auto viewTitle = std::optional<std::string>(text("VIEW"));
    struct Case {
        std::optional<std::string> action;
        std::optional<std::string> title;
        bool green;
        bool completes;
    };
    // Message links get the plain view title with no colour and no completion, while the visoral
    // link gets its own title, the green and completion. A reminder's own URL counts as no link,
    // just like an absent action.
    const Case cases[] = {
        {"sms:+4366055501", viewTitle, false, false},
        {"message:ada@example.test", viewTitle, false, false},
        {"visoral:ada@example.test", text("VISORAL"), true, true},
        {"x-quillon-reminder://other", std::nullopt, false, false},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        auto info = alertInfo("Linked", c.action);
        SCOPED_TRACE(c.action.value_or("(none)"));
        EXPECT_EQ(provider->actionButtonTitleForAlertInfo(info), c.title);
        EXPECT_EQ(provider->actionButtonColorForAlertInfo(info).has_value(), c.green);
        EXPECT_EQ(provider->shouldCompleteReminderWhenCustomActionExecuted(info), c.completes);
        // Title and action must agree: a title without an action would be a dead button, and an
        // action without a title could not be shown. Both null rows therefore expect a null
        // action.
        EXPECT_EQ(provider->customActionSupplementaryActionForAlertInfo(info, pst::PSTBulletinRequest::create()) != nullptr,
                  provider->actionButtonTitleForAlertInfo(info).has_value());
    }
    // Schemes compare case-sensitively: "SMS" is some other URL, not a message link.
    EXPECT_NE(provider->actionButtonTitleForAlertInfo(alertInfo("Linked", "SMS:+4366055501")), viewTitle);
}

TEST_F(ReminderLinkTest, AWebLinkNamesTheAppThatClaimsItOrTheOneThatOpensIt) {
    auto provider = makeReminderProvider(false);
    // The claim is made for the site's root and the alert links to "/route/1" below it, so the
    // claim has to match as a prefix. The second link is on another host and falls through to the
    // default opener.
    kestros::activity::KRAppLinkService::setClaim("https://maps.example.test/", "com.quillon.Maps");
    auto maps = kestros::activity::applicationRecordWithBundleIdentifier("com.quillon.Maps");
    // The workspace is asked which app opens a web address, so the test does not depend on a
    // particular browser.
    auto browser = kestros::activity::KRWorkspace::shared().applicationForOpeningResource("https://example.test/");
    ASSERT_TRUE(maps && browser);
    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(alertInfo("Route", "https://maps.example.test/route/1")),
              std::optional<std::string>(AGXFormatLocalizedString(text("OPEN_APP"), {maps->localizedName})));
    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(alertInfo("Read", "https://example.test/article")),
              std::optional<std::string>(AGXFormatLocalizedString(text("OPEN_APP"), {browser->localizedName})));
}

TEST_F(ReminderLinkTest, AnAppLinkOpensTheActivityWithTheVideoCallsColourAndNeverCompletes) {
    auto provider = makeReminderProvider();
    auto reminder = addReminderWithAlarm("Review the list", now() - 5);
    // The info is filled field by field so that it can carry an ordinary action and an app link at
    // once, which is the case under test.
    AGXCalendarItemAlertInfo::Fields f;
    f.title = "Review the list";
    f.entityID = reminder->externalURI();
    f.publisherBulletinID = reminder->externalURI();
    // The alarm's external ID ties the info to the stored alarm. The acknowledgement checked
    // further down has to land on that alarm.
    f.externalID = reminder->alarms().front()->externalID();
    f.alarmID = f.externalID;
    // On its own this link would complete the reminder. Beside an app link it only lends its
    // colour: title, opening and completion follow the app link.
    f.action = "visoral:ada@example.test";
    f.appLink = kestros::activity::UserActivity::initWithTypeIdentifier("com.quillon.reminders.viewList", 0, {});
    auto info = AGXCalendarItemAlertInfo::create(f);

    EXPECT_EQ(provider->actionButtonTitleForAlertInfo(info),
              std::optional<std::string>(AGXFormatLocalizedString(text("OPEN_APP"), {"Reminders"})));
    EXPECT_EQ(provider->actionButtonColorForAlertInfo(info), std::optional<pst::PSTColor>(green()));
    auto bulletin = pst::PSTBulletinRequest::create();
    auto action = provider->customActionSupplementaryActionForAlertInfo(info, bulletin);
    ASSERT_TRUE(action);
    // The activity is opened through the workspace when the action is performed, so neither the
    // action nor the bulletin may carry the visoral URL.
    EXPECT_FALSE(action->launchURL);
    EXPECT_FALSE(bulletin->contextValue("actionURL"));

    // An opening that fails leaves the alert as it is.
    kestros::activity::KRWorkspace::shared().setOpenUserActivityResultForTesting(
        std::optional<kestros::Error>(kestros::Error("KRWorkspaceErrorDomain", 1, "no app")));
    action->perform();
    drain();
    EXPECT_EQ(calendarLog().levelOf("Error opening app link: "), 4);
    auto stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    EXPECT_FALSE(stored->alarms().front()->acknowledgedDate());

    // An empty error stands for a successful opening. The same action object is performed again,
    // so a failed attempt must not use it up.
    kestros::activity::KRWorkspace::shared().setOpenUserActivityResultForTesting(std::optional<kestros::Error>());
    action->perform();
    drain();
    // The reminder has to be fetched again, because the earlier object was read before the second
    // attempt.
    stored = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
    EXPECT_TRUE(stored->alarms().front()->acknowledgedDate());
    EXPECT_FALSE(stored->isCompleted());
    // Openings and the usage count include the failed attempt, so both are 2 although only the
    // second one acknowledged the alarm.
    EXPECT_EQ(kestros::activity::KRWorkspace::shared().openings().size(), 2u);
    EXPECT_EQ(cal::CalUsageStatistics::scalar("alarm.fire.openLink", 5), 2);
}

// Goes down the fallbacks of the second line: text that is no number, a number without a contact,
// and a contact that may not be read. The line itself stays in all three cases.
TEST_F(ReminderLinkTest, ThePhoneNumberLineFallsBackToWhatCanBeShown) {
    setCellular(true);
    auto provider = makeReminderProvider(false);
    // Not a number: the unescaped text as the second line, no label.
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo("Ring", "tel:call%20me")),
              std::optional<std::string>("Ring\ncall me"));
    // A number nobody has: the formatted number alone.
    const std::string unknown = provider->_formattedPhoneNumberFromPhoneNumber("5550123");
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo("Ring", "tel:5550123")), std::optional<std::string>("Ring\n" + unknown));
    // Without contacts authorization there is no label.
    contacts::ContactStore::setAuthorizationStatus(contacts::ContactAuthorizationStatus::Denied);
    // This is Ada's own mobile number, which has a label while access is authorized. The missing
    // label is therefore due to the status and not to a failed match.
    EXPECT_FALSE(provider->_phoneNumberTypeStringFromPhoneNumber("+43 660 555 0199"));
    // The plus sign is literal here and only the spaces are escaped. The formatted number must
    // still appear, since it does not depend on contacts.
    EXPECT_EQ(provider->modalMessageForAlertInfo(alertInfo("Ring", "tel:+43%20660%20555%200199")),
              std::optional<std::string>("Ring\n" + provider->_formattedPhoneNumberFromPhoneNumber("+43 660 555 0199")));
}

TEST_F(ReminderLinkTest, TextsAndTheViewURL) {
    auto provider = makeReminderProvider(false);
    auto reminder = addReminder("Buy stamps", now(), true, "Ten of them");
    auto info = alertInfoFor(reminder);
    EXPECT_EQ(provider->modalTitleForAlertInfo(info), std::optional<std::string>(text("TOPIC_REMINDER")));
    EXPECT_EQ(provider->emptyModalTitle(), std::optional<std::string>(text("NO_REMINDER_TITLE")));
    EXPECT_EQ(provider->viewButtonTitleForAlertInfo(info), text("VIEW_REMINDER"));
    // The message string is the reminder's notes. An alert for an event gets none from this
    // provider.
    EXPECT_EQ(provider->messageStringForAlert(info), std::optional<std::string>("Ten of them"));
    EXPECT_FALSE(provider->messageStringForAlert(
        eventAlertInfo("x", "x-quillon-calevent://e1")));

    EXPECT_EQ(provider->defaultURLForAlertInfo(info), std::optional<std::string>(reminder->externalURI() + "?pst=true"));
    auto located = alertInfoFor(reminder, std::nullopt, "Post office");
    EXPECT_EQ(provider->defaultURLForAlertInfo(located),
              std::optional<std::string>(reminder->externalURI() + "?pst=true?loc=true"));
}

}  // namespace
}  // namespace peltocalendar::testing
