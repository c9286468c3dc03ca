// The wrist calendar section's store notifications as the device runs them: the notification
// server's host under the launcher with the real plug-in, the calendar edited with kestrosctl
// calendar as another program would. An invitation added to the calendar file reaches the host's
// calendar provider through the system-wide change, is posted as an invitation bulletin with its
// answers, and an answer tapped through kestrosctl postrel is recorded on the event, forwarded to
// the remote mutator and ends the bulletin.

#include "HostProcessSupport.h"

#include <regex>

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

constexpr const char* kSection = "com.quillon.PeltoCalendar";

class EventProcessTest : public PeltoCalendarHostTest {
protected:
    // What kestrosctl calendar add-notification printed: the event it made for an invitation and
    // the notification's URI.
    struct Added {
        std::string event;
        std::string uri;
    };
    Added addNotification(const std::string& args) {
        auto r = ctl("calendar add-notification " + args);
        EXPECT_EQ(r.first, 0) << r.second;
        Added added;
        std::smatch m;
        if (std::regex_search(r.second, m, std::regex("added event ([^ ]+) row"))) added.event = m[1].str();
        if (std::regex_search(r.second, m, std::regex("added notification ([^ ]+) type"))) added.uri = m[1].str();
        EXPECT_FALSE(added.uri.empty()) << r.second;
        return added;
    }
    fs::path remoteMutations() const { return root() / "var/mobile/Library/Logs/Calendar/RemoteMutations.jsonl"; }
};

TEST_F(EventProcessTest, AnInvitationIsPostedWithItsAnswersAndAcceptingIsRecordedAndEndsIt) {
    ASSERT_TRUE(startHost());
    const Added added = addNotification("invitation 'Design review' --from 'Saga Virta' saga@example.fi --start-in 7200");
    ASSERT_FALSE(added.event.empty());
    ASSERT_EQ(added.uri, "x-quillon-calevent://" + added.event);

    // The store's change reaches the host; the monitor finds the invitation not alerted yet and the
    // provider posts it to every destination.
    auto add = waitForCall([&](const Value& l) {
        const Value* b = l.get("bulletin");
        return l.getString("function").value_or("") == "PSTDataProviderAddBulletin" &&
               l.getString("sectionID").value_or("") == kSection && b && b->getString("recordID").value_or("") == added.uri;
    });
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->get("allDestinations")->boolValue());
    const Value* bulletin = add->get("bulletin");
    EXPECT_EQ(bulletin->get("sectionSubtype")->asDouble(), 1);
    EXPECT_EQ(bulletin->getString("publisherBulletinID").value_or(""), added.uri);
    EXPECT_EQ(bulletin->getString("title").value_or(""), "Design review");
    EXPECT_NE(bulletin->getString("message").value_or("").find("Saga Virta"), std::string::npos);
    EXPECT_EQ(bulletin->get("sound")->get("toneAlertType")->asDouble(), 10);
    const Value* actions = bulletin->get("actions");
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->get("default"));
    EXPECT_EQ(actions->get("default")->getString("launchURL").value_or(""), "calinvite:" + added.uri);
    const Value* compact = actions->get("supplementary")->get("1");
    ASSERT_TRUE(compact && compact->isArray());
    ASSERT_EQ(compact->elements().size(), 2u);
    EXPECT_EQ(compact->elements()[0].stringValue(), "Invitation_accept_identifier");
    EXPECT_EQ(compact->elements()[1].stringValue(), "Invitation_decline_identifier");

    // The wearer accepts on the wrist.
    auto tap = ctl("postrel tap --record '" + added.uri + "' Invitation_accept_identifier");
    ASSERT_EQ(tap.first, 0) << tap.second;
    // Forwarded to the phone's calendar: status 2 (accepted) for all occurrences.
    ASSERT_TRUE(waitForText([&] { return readText(remoteMutations()); }, "\"setParticipantStatus\""))
        << readText(remoteMutations());
    std::optional<Value> mutation;
    std::istringstream lines(readText(remoteMutations()));
    for (std::string line; std::getline(lines, line);)
        if (auto v = kestros::plist::decodeJson(line); v && v->getString("operation").value_or("") == "setParticipantStatus")
            mutation = *v;
    ASSERT_TRUE(mutation);
    EXPECT_EQ(mutation->getString("item").value_or(""), added.uri);
    EXPECT_EQ(mutation->get("participantStatus")->asDouble(), 2);
    EXPECT_EQ(mutation->get("span")->asDouble(), 2);
    EXPECT_NE(calendarLog().find("Set participant status:2 recordID:" + added.uri), std::string::npos);
    // The answered invitation is no longer among the store's notifications: the next load withdraws it.
    EXPECT_TRUE(waitForCall([&](const Value& l) {
        return l.getString("function").value_or("") == "PSTDataProviderWithdrawBulletinsWithRecordID" &&
               l.getString("sectionID").value_or("") == kSection && l.getString("recordID").value_or("") == added.uri;
    }));
}

}  // namespace
}  // namespace peltocalendar::testing
