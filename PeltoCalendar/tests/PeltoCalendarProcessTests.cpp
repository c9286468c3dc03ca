// The calendar notification provider in the notification server, as the device runs it: the host
// program under the launcher with the real plug-in in its plug-in folder, the calendar edited with
// kestrosctl calendar as another program would, the host's clock moved on with kestrosctl postrel
// sleep (the device asleep until the alarm), its actions taken with kestrosctl postrel tap.

#include "HostProcessSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <regex>

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;

constexpr const char* kAlertPrefix = "x-quillon-agendix-alert-";

bool isAlertAdd(const Value& line, const std::string& section) {
    if (line.getString("function").value_or("") != "PSTDataProviderAddBulletinForDestinations") return false;
    const Value* b = line.get("bulletin");
    return b && line.getString("sectionID").value_or("") == section &&
           b->getString("publisherBulletinID").value_or("").rfind(kAlertPrefix, 0) == 0;
}

class PeltoCalendarProcessTest : public PeltoCalendarHostTest {
protected:
    // The unique identifier kestrosctl calendar printed for the event or reminder it added
    // ("added event <uid> row ...").
    std::string addedItem(const std::string& args) {
        auto r = ctl("calendar " + args);
        EXPECT_EQ(r.first, 0) << r.second;
        std::smatch m;
        const std::regex added("added (event|reminder) ([^ ]+) row");
        if (!std::regex_search(r.second, m, added)) {
            ADD_FAILURE() << "nothing added: " << r.second;
            return {};
        }
        return m[2].str();
    }
    // The calendar database's line of the item (kestrosctl calendar list).
    std::string listed(const std::string& uid) {
        auto r = ctl("calendar list");
        std::istringstream in(r.second);
        for (std::string line; std::getline(in, line);)
            if (line.find(" " + uid + " ") != std::string::npos) return line;
        return {};
    }
    std::vector<Value> alertAdds(const std::string& section) const {
        std::vector<Value> out;
        for (const auto& l : callLog())
            if (isAlertAdd(l, section)) out.push_back(l);
        return out;
    }
    fs::path extras() const { return root() / "var/mobile/Library/Calendar/Extras.db"; }
};

TEST_F(PeltoCalendarProcessTest, TheHostLoadsThePlugInAndMakesTheProvidersItsListNames) {
    ASSERT_TRUE(startHost());
    auto list = ctl("postrel list");
    ASSERT_EQ(list.first, 0) << list.second;
    for (const char* section : {"com.quillon.PeltoCalendar", "com.quillon.PeltoReminders", "com.quillon.datebel.today"})
        EXPECT_NE(list.second.find(std::string("\"sectionID\":\"") + section + "\""), std::string::npos) << list.second;
    size_t loaded = 0;
    for (const auto& l : callLog()) loaded += l.getString("event").value_or("") == "providerLoaded";
    EXPECT_EQ(loaded, 3u);
    // Each section's settings as its provider gives them, and a first answer to the server's request.
    auto settings = ctl("postrel settings com.quillon.PeltoCalendar");
    ASSERT_EQ(settings.first, 0) << settings.second;
    EXPECT_NE(settings.second.find(R"("subsectionID":"com.quillon.datebel.bulletin-subsection.upcomingEvents")"), std::string::npos)
        << settings.second;
    EXPECT_TRUE(waitForCall([](const Value& l) {
        return l.getString("event").value_or("") == "bulletinsAnswered" &&
               l.getString("sectionID").value_or("") == "com.quillon.datebel.today";
    }));
    // A request for the today view is answered (the day may hold nothing: no line then).
    EXPECT_EQ(ctl("postrel bulletins com.quillon.datebel.today --destinations 16").first, 0);
}

// The plug-in registers all five classes: a list may name any of them; a name it does not register
// is logged and left out.
TEST_F(PeltoCalendarProcessTest, AListMayNameEveryRegisteredClassAndAnUnknownOneIsLeftOut) {
    const fs::path info = root() / kBundleFolder / "Info.plist";
    auto dictionary = kestros::plist::readFile(info);
    ASSERT_TRUE(dictionary);
    kestros::plist::Dictionary d(*dictionary);
    d.set("PSTDataProviderClasses",
          Value::array({Value("AGXPSTEventProvider"), Value("AGXPSTReminderProvider"), Value("AGXPSTTodayProvider"),
                        Value("AGXPSTVantleEventProvider"), Value("AGXPSTVantleReminderProvider"), Value("AGXNoSuchProvider")}));
    ASSERT_TRUE(kestros::plist::writeFile(info, std::move(d).freeze(), kestros::plist::Format::Xml));
    ASSERT_TRUE(startHost());
    auto list = ctl("postrel list");
    ASSERT_EQ(list.first, 0) << list.second;
    for (const char* section : {"com.quillon.datebel", "com.quillon.reminders", "com.quillon.datebel.today",
                                "com.quillon.PeltoCalendar", "com.quillon.PeltoReminders"})
        EXPECT_NE(list.second.find(std::string("\"sectionID\":\"") + section + "\""), std::string::npos) << list.second;
    bool missing = false;
    for (const auto& l : callLog())
        missing = missing || (l.getString("event").value_or("") == "providerMissing" &&
                              l.getString("class").value_or("") == "AGXNoSuchProvider");
    EXPECT_TRUE(missing);
}

TEST_F(PeltoCalendarProcessTest, AnEventAlarmAMinuteAheadAlertsOnTimeAndCloseAcknowledgesIt) {
    ASSERT_TRUE(startHost());
    const std::string uid = addedItem("add-event Standup --start-in 120 --duration 1800 --alarm-in 60");
    ASSERT_FALSE(uid.empty());
    const std::string event = "x-quillon-calevent://" + uid;
    // Nothing before the alarm's time.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(alertAdds("com.quillon.PeltoCalendar").empty());

    auto slept = ctl("postrel sleep 60");
    ASSERT_EQ(slept.first, 0) << slept.second;
    auto add = waitForCall([](const Value& l) { return isAlertAdd(l, "com.quillon.PeltoCalendar"); });
    ASSERT_TRUE(add);
    EXPECT_EQ(add->get("destinations")->asDouble(), 78);
    // The wrist calendar section names itself by its bundle, as the shell shows it.
    EXPECT_EQ(add->getString("sectionDisplayName").value_or(""), "Calendar");
    const Value* bulletin = add->get("bulletin");
    EXPECT_EQ(bulletin->get("sound")->get("toneAlertType")->asDouble(), 10);
    const std::string record = bulletin->getString("recordID").value_or("");
    EXPECT_EQ(record.rfind(event, 0), 0u) << record;
    EXPECT_EQ(bulletin->getString("publisherBulletinID").value_or(""), kAlertPrefix + record);
    EXPECT_EQ(alertAdds("com.quillon.PeltoCalendar").size(), 1u);
    // The wrist's reminders section takes no event alarm.
    EXPECT_TRUE(alertAdds("com.quillon.PeltoReminders").empty());

    auto tap = ctl("postrel tap --record '" + record + "' Close_action_identifier");
    ASSERT_EQ(tap.first, 0) << tap.second;
    ASSERT_TRUE(waitForCall([&](const Value& l) {
        return l.getString("function").value_or("") == "PSTDataProviderWithdrawBulletinsWithRecordID" &&
               l.getString("recordID").value_or("") == record;
    }));
    // The alarm is acknowledged in the calendar file, which every other program reads.
    EXPECT_TRUE(waitForText([&] { return listed(uid); }, " acknowledged ")) << listed(uid);
}

TEST_F(PeltoCalendarProcessTest, AReminderAlarmAlertsInTheRemindersSectionWithToneEleven) {
    ASSERT_TRUE(startHost());
    const std::string uid = addedItem("add-reminder Pills --due-in 60 --alarm-in 60");
    ASSERT_FALSE(uid.empty());
    ASSERT_EQ(ctl("postrel sleep 60").first, 0);
    auto add = waitForCall([](const Value& l) { return isAlertAdd(l, "com.quillon.PeltoReminders"); });
    ASSERT_TRUE(add);
    EXPECT_EQ(add->get("bulletin")->get("sound")->get("toneAlertType")->asDouble(), 11);
    EXPECT_EQ(add->get("bulletin")->get("sectionSubtype")->asDouble(), 6);
    EXPECT_EQ(add->get("destinations")->asDouble(), 78);
    EXPECT_EQ(add->get("bulletin")->getString("recordID").value_or(""), "x-quillon-reminder://" + uid);
    EXPECT_TRUE(alertAdds("com.quillon.PeltoCalendar").empty());
    // The wearer clears it: the host takes it off and the provider hears of it.
    auto cleared = ctl("postrel clear com.quillon.PeltoReminders x-quillon-reminder://" + uid);
    EXPECT_EQ(cleared.first, 0) << cleared.second;
    EXPECT_TRUE(waitForCall([](const Value& l) { return l.getString("event").value_or("") == "cleared"; }));
    EXPECT_EQ(ctl("postrel held com.quillon.PeltoReminders").second.find(uid), std::string::npos);
}

// The telephony service's remind-me-later message, as another program hands it to the host: the
// reminders section puts the call-back reminder on the lock screen; the caller's name reaches the
// bulletin, not the calendar log.
TEST_F(PeltoCalendarProcessTest, ARemindMeLaterMessageReachesTheRemindersSection) {
    ASSERT_TRUE(startHost());
    auto sent = ctl("postrel message com.quillon.PeltoReminders DWXRemindMeLaterPostrelMessage "
                    "'{\"DWXRemindMeLaterIsWhenILeave\": 1, \"DWXRemindMeLaterCaller\": \"Ilmari Varis\", "
                    "\"DWXRemindMeLaterCallBackFormatString\": \"Ring %@ back\"}'");
    ASSERT_EQ(sent.first, 0) << sent.second;
    auto add = waitForCall([](const Value& l) {
        return l.getString("function").value_or("") == "PSTDataProviderAddBulletinToLockScreen" &&
               l.getString("sectionID").value_or("") == "com.quillon.PeltoReminders";
    });
    ASSERT_TRUE(add);
    EXPECT_EQ(add->get("bulletin")->getString("title").value_or(""), "Ring Ilmari Varis back");
    EXPECT_TRUE(waitForText([&] { return calendarLog(); }, "Received message: DWXRemindMeLaterPostrelMessage"));
    EXPECT_EQ(calendarLog().find("Ilmari"), std::string::npos);
    // A section no provider gives is named.
    auto none = ctl("postrel message com.example.none DWXRemindMeLaterPostrelMessage");
    EXPECT_EQ(none.first, 1);
    EXPECT_NE(none.second.find("no provider of section com.example.none"), std::string::npos) << none.second;
}

TEST_F(PeltoCalendarProcessTest, TheSideTableHoldsTheAlarmsAheadAndARestartSetsTheTimerForTheEarliest) {
    ASSERT_TRUE(startHost());
    ASSERT_FALSE(addedItem("add-event Review --start-in 7200 --duration 1800 --alarm-in 3600").empty());
    ASSERT_FALSE(addedItem("add-event Trip --start-in 864000 --duration 3600 --alarm-in 860400").empty());
    // A change of the database reaches the engine, which fills the table.
    const auto until = std::chrono::steady_clock::now() + 60s;
    int rows = -1;
    while (std::chrono::steady_clock::now() < until) {
        sqlite3* db = nullptr;
        if (fs::exists(extras()) &&
            sqlite3_open_v2(extras().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Z_Alarm", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                rows = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        if (rows >= 2) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(rows, 2);
    struct stat folder {};
    ASSERT_EQ(::stat(extras().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    stopHost();
    const size_t before = PeltoCalendarHostTest::countOf(calendarLog(), "Setting persistent timer to fire at");
    ASSERT_TRUE(startHost());
    EXPECT_TRUE(waitForText([&] {
        const std::string log = calendarLog();
        return PeltoCalendarHostTest::countOf(log, "Setting persistent timer to fire at") > before ? log : std::string();
    }, "Setting persistent timer to fire at"));
}

#ifdef WHIRLEX_BINARY
#ifndef PELTOCALENDAR_PICTURES_DIR
#define PELTOCALENDAR_PICTURES_DIR "peltocalendar-pictures"
#endif
// The alert reaches the shell's bulletin board and the shell shows it: what the README's
// screenshot shows.
TEST_F(PeltoCalendarProcessTest, TheShellShowsTheEventAlarmsAlert) {
    ASSERT_TRUE(startHost(/*withShell=*/true));
    ASSERT_TRUE(harness.waitForOutput(kShellJob, "launch finished; serving", 120s)) << harness.output(kShellJob);
    auto picture = [&](const std::string& name) {
        const fs::path folder = PELTOCALENDAR_PICTURES_DIR;
        fs::create_directories(folder);
        const fs::path png = folder / (name + ".png");
        auto shot = ctl("screenshot --out '" + png.string() + "'");
        EXPECT_EQ(shot.first, 0) << shot.second;
        return readText(png);
    };
    ASSERT_EQ(ctl("display wait unblanked --timeout 20").first, 0);
    const std::string face = picture("clock-face");
    const std::string uid = addedItem("add-event Standup --start-in 120 --duration 1800 --alarm-in 60");
    ASSERT_FALSE(uid.empty());
    ASSERT_EQ(ctl("postrel sleep 60").first, 0);
    ASSERT_TRUE(waitForCall([](const Value& l) { return isAlertAdd(l, "com.quillon.PeltoCalendar"); }));
    // The shell puts the bulletin's alert up.
    ASSERT_TRUE(harness.waitForOutput(kShellJob, "didShowViewController <WLXBulletinAlertViewController", 60s))
        << harness.output(kShellJob);
    const std::string alert = picture("calendar-alert");
    EXPECT_FALSE(alert.empty());
    EXPECT_NE(alert, face);
}

// The wearer answers the alert on the shell: opened into its long look and swiped away, the shell
// answers the alert's dismiss action (Close), which goes back over the board's connection to the
// host: the provider withdraws the alert and the alarm is acknowledged in the calendar file.
TEST_F(PeltoCalendarProcessTest, DismissingTheAlertOnTheShellClosesItInTheHost) {
    ASSERT_TRUE(startHost(/*withShell=*/true));
    ASSERT_TRUE(harness.waitForOutput(kShellJob, "launch finished; serving", 120s)) << harness.output(kShellJob);
    ASSERT_EQ(ctl("display wait unblanked --timeout 20").first, 0);
    const std::string uid = addedItem("add-event Standup --start-in 120 --duration 1800 --alarm-in 60");
    ASSERT_FALSE(uid.empty());
    ASSERT_EQ(ctl("postrel sleep 60").first, 0);
    auto add = waitForCall([](const Value& l) { return isAlertAdd(l, "com.quillon.PeltoCalendar"); });
    ASSERT_TRUE(add);
    const std::string record = add->get("bulletin")->getString("recordID").value_or("");
    ASSERT_TRUE(harness.waitForOutput(kShellJob, "didShowViewController <WLXBulletinAlertViewController", 60s))
        << harness.output(kShellJob);
    // Into the long look, then pulled down past the threshold and let go.
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool responded = false;
    while (!responded && std::chrono::steady_clock::now() < until) {
        auto tapped = ctl("ui tap 78 97");
        EXPECT_EQ(tapped.first, 0) << tapped.second;
        std::this_thread::sleep_for(1s);
        auto swiped = ctl("ui swipe 78 30 78 180 0.3");
        EXPECT_EQ(swiped.first, 0) << swiped.second;
        responded = bool(waitForCall(
            [](const Value& l) {
                return l.getString("event").value_or("") == "responded" &&
                       l.getString("actionIdentifier").value_or("") == "Close_action_identifier";
            },
            5s));
    }
    ASSERT_TRUE(responded) << harness.output(kShellJob);
    ASSERT_TRUE(waitForCall([&](const Value& l) {
        return l.getString("function").value_or("") == "PSTDataProviderWithdrawBulletinsWithRecordID" &&
               l.getString("recordID").value_or("") == record;
    }));
    EXPECT_TRUE(waitForText([&] { return listed(uid); }, " acknowledged ")) << listed(uid);
}
#endif

}  // namespace
}  // namespace peltocalendar::testing
