// The running shell's icon field as another program drives and sees it: an entitled program
// touches, pans, presses and turns the shell's crown through the platform's event injection and
// looks at the screen through its screenshot service.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInjection = "com.quillon.kestros.ui.event-injection";
constexpr const char* kScreenshot = "com.quillon.kestros.ui.screenshot";

// The field's geometry on the 156 x 195 point screen (2 pixels a point) while the clock is centred:
// hex (q, r) has its centre 48 points apart along a row and 41.57 points between rows.
struct Hex {
    int q, r;
    bool operator==(const Hex&) const = default;
};
constexpr Hex kRing[] = {{0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}, {-1, 0}};
double hexX(Hex h, double dx = 0) { return 78 + 48 * (h.q + h.r / 2.0) + dx; }
double hexY(Hex h) { return 97.5 + 41.57 * h.r; }
bool grey(uint32_t p) { return ((p >> 16) & 0xFF) > 0x40 && ((p >> 8) & 0xFF) > 0x40 && (p & 0xFF) > 0x40; }
// Whether an icon covers the centre of the hex (shifted by dx points).
bool iconAt(const ui::Surface& s, Hex h, double dx = 0) {
    const int x = int(hexX(h, dx) * 2), y = int(hexY(h) * 2);
    return s.width > x && x >= 0 && s.height > y && grey(s.at(x, y));
}
// Whether the clock stands at x points on the middle row: dark inside, its ring across the top.
bool clockAt(const ui::Surface& s, double x) {
    const int px = int(x * 2);
    if (px < 0 || px >= s.width || s.height < 195 || grey(s.at(px, 195))) return false;
    for (int y = 195 - 46; y <= 195 - 30; ++y)
        if (grey(s.at(px, y))) return true;
    return false;
}
bool near(uint32_t a, uint32_t b) {
    for (int c = 0; c < 32; c += 8)
        if (std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)) > 2) return false;
    return true;
}
std::vector<Hex> occupiedRing(const ui::Surface& s) {
    std::vector<Hex> out;
    for (auto h : kRing)
        if (iconAt(s, h)) out.push_back(h);
    return out;
}

constexpr uint32_t kLiveBlue = 0xFF0D598Cu;  // an application's live view

class IconFieldProcessTest : public whirlextest::ShellProcessTest {
protected:
    void installApplication(const std::string& identifier, const std::string& name) {
        auto dir = root::path("/Applications/" + name + ".app");
        fs::create_directories(dir);
        ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(identifier)},
                                                               {"CFBundleDisplayName", plist::Value(name)},
                                                               {"CFBundleExecutable", plist::Value("FakeApp")}}),
                                     plist::Format::Xml));
        fs::copy_file(KESTROS_FAKEAPP_PATH, dir / "FakeApp", fs::copy_options::overwrite_existing);
    }
    // The shell's navigation and launcher lines.
    static void enableShellLogging() {
        const auto user = prefs::currentUser();
        ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
        {
            prefs::UserDefaults shell("com.quillon.Whirlex");
            shell.setInteger(2, "WLXGeneralLogging");
            shell.setInteger(2, "WLXBBLogging");
            shell.synchronize();
        }
        (void)prefs::setCurrentUser(user);
    }
    static std::optional<plist::Value> storedIconPositions() {
        const auto user = prefs::currentUser();
        EXPECT_TRUE(prefs::setCurrentUser("mobile").ok());
        std::optional<plist::Value> v;
        {
            prefs::UserDefaults d("com.quillon.Whirlex");
            d.synchronize();
            if (auto o = d.objectForKey("IconPositions")) v = *o;
        }
        (void)prefs::setCurrentUser(user);
        return v;
    }
    // The stored arrangement: each bundle's hex (q, r), read from the keyed archive's objects.
    static std::map<std::string, std::pair<int64_t, int64_t>> hexesOf(const plist::Value& archived) {
        std::map<std::string, std::pair<int64_t, int64_t>> out;
        if (!archived.isData()) return out;
        auto decoded = plist::decodeBinary(archived.dataValue());
        if (!decoded) return out;
        auto objects = decoded->getArray("$objects");
        if (!objects) return out;
        auto at = [&](const plist::Value* uid) -> const plist::Value* {
            return uid && uid->isUid() ? objects->get(size_t(uid->uidValue())) : nullptr;
        };
        for (const auto& o : objects->elements()) {
            if (!o.isDictionary()) continue;
            const plist::Value* bundle = at(o.get("Bundle"));
            const plist::Value* position = at(o.get("Position"));
            if (!bundle || !bundle->isString() || !position || !position->isDictionary()) continue;
            out[bundle->stringValue()] = {position->getInt("q").value_or(99), position->getInt("r").value_or(99)};
        }
        return out;
    }
    qpc::qpc_object_t send(const char* service, qpc::qpc_object_t message) {
        auto c = qpc::qpc_connection_create_mach_service(service, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, message);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    // The service's error text; empty when the events were delivered.
    std::string inject(qpc::qpc_object_t message) {
        auto r = send(kInjection, message);
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return "no reply";
        const char* e = qpc::qpc_dictionary_get_string(r, "error");
        return e ? e : "";
    }
    struct Step {
        const char* phase;
        double x, y, delay;
    };
    std::string touch(const std::vector<Step>& steps, int64_t id = 1) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "touch");
        qpc::qpc_dictionary_set_int64(m, "id", id);
        auto a = qpc::qpc_array_create();
        for (auto& s : steps) {
            auto d = qpc::qpc_dictionary_create();
            qpc::qpc_dictionary_set_string(d, "phase", s.phase);
            qpc::qpc_dictionary_set_double(d, "x", s.x);
            qpc::qpc_dictionary_set_double(d, "y", s.y);
            qpc::qpc_dictionary_set_double(d, "delay", s.delay);
            qpc::qpc_array_append_value(a, d);
        }
        qpc::qpc_dictionary_set_value(m, "steps", a);
        return inject(m);
    }
    // A finger moving from one point to another in frames of 16 ms.
    static std::vector<Step> drag(double x0, double y0, double x1, double y1, int frames, double firstDelay = 0) {
        std::vector<Step> steps;
        for (int i = 1; i <= frames; ++i)
            steps.push_back({"moved", x0 + (x1 - x0) * i / frames, y0 + (y1 - y0) * i / frames, i == 1 ? firstDelay : 0.016});
        return steps;
    }
    std::string press(int64_t buttons, int64_t type) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "button");
        qpc::qpc_dictionary_set_int64(m, "buttons", buttons);
        qpc::qpc_dictionary_set_int64(m, "type", type);
        return inject(m);
    }
    std::string turn(double delta) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "crown");
        qpc::qpc_dictionary_set_double(m, "delta", delta);
        return inject(m);
    }
    // The running shell's screen; kept as name.png when WLX_NAVIGATION_PNG_DIR names a folder.
    ui::Surface screen(const std::string& name) {
        auto shot = send(kScreenshot, qpc::qpc_dictionary_create());
        if (!shot || qpc::qpc_get_type(shot) != qpc::QPC_TYPE_DICTIONARY) return {};
        size_t length = 0;
        auto* png = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(shot, "png", &length));
        if (!png || length < 8) return {};
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            fs::create_directories(dir);
            std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png), std::streamsize(length));
        }
        auto s = ui::decodePNG(std::vector<uint8_t>(png, png + length));
        return s ? *s : ui::Surface();
    }
    // Polls (bounded: the shell is another process) until the condition holds.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    }
    // Presses the go-home button until the shell takes it (it drops buttons until its launch work
    // is done), then waits for the zoom into the field and for its icons on the screen.
    void goToField(const std::string& name, ui::Surface* s, size_t from = 0) {
        from = std::max(from, output().size());
        ASSERT_TRUE(waitFor([&] {
            EXPECT_EQ(press(0x20000, 2), "");
            return waitForLine("Go Home Button, zooming to field of icons", from, std::chrono::milliseconds(300));
        })) << output().substr(from);
        ASSERT_TRUE(waitForLine("Finished Launcher Zoom Transaction", from)) << output().substr(from);
        ASSERT_TRUE(waitFor([&] {
            *s = screen(name);
            return clockAt(*s, 78) && !occupiedRing(*s).empty();
        })) << output().substr(from);
    }
    // The shell's log lines since position from (its output so far).
    bool waitForLine(const std::string& text, size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitFor([&] { return output().find(text, from) != std::string::npos; }, limit);
    }
};

TEST_F(IconFieldProcessTest, TheRunningShellsIconFieldScrollsZoomsKeepsAMovedIconAndLaunchesAnApplication) {
    const std::vector<std::string> apps{"Timer", "Maps", "Weather", "Music", "Notes"};
    for (auto& a : apps) installApplication("com.example." + std::string(1, char(std::tolower(a[0]))) + a.substr(1), a);
    enableShellLogging();
    startShell();

    // Another program may not touch the shell without the entitlement.
    EXPECT_EQ(press(0x20000, 2), "not entitled");
    EXPECT_TRUE(waitForLine("EventInjectionService: refusing pid " + std::to_string(::getpid()))) << output();
    // This program touches the shell and looks at its screen (the screenshot service's
    // entitlement bears the service's name).
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{kInjection, plist::Value(true)}, {kScreenshot, plist::Value(true)}})));

    // The go-home button zooms out of the clock into the field: the installed apps around it.
    ui::Surface s;
    goToField("running-shell-icon-field", &s);
    const auto ring = occupiedRing(s);
    ASSERT_EQ(ring.size(), apps.size()) << "an icon for each installed app around the clock\n" << output();
    EXPECT_TRUE(clockAt(s, 78));

    // A pan to the left scrolls the field by one hex: the clock stands left of the centre.
    size_t mark = output().size();
    std::vector<Step> pan{{"began", 78, 97, 0}};
    for (auto& st : drag(78, 97, 48, 97, 12, 0.05)) pan.push_back(st);
    pan.push_back({"ended", 48, 97, 0.016});
    ASSERT_EQ(touch(pan), "");
    EXPECT_TRUE(waitFor([&] {
        s = screen("running-shell-icon-field-scrolled");
        return clockAt(s, 30) && !clockAt(s, 78);
    })) << output().substr(mark);
    const bool rightOccupied = iconAt(s, {0, 0});

    // Turning the crown zooms the field into the icon at its centre, following the crown; let go
    // early, it springs back. (The shell's log, not the screen, says so: how far a zoom gets
    // before it springs back depends on how busy the machine is.)
    ASSERT_TRUE(rightOccupied) << "the hex right of the clock holds an app";
    mark = output().size();
    ASSERT_EQ(turn(0.03), "");
    EXPECT_TRUE(waitForLine("interactive YES", mark)) << output().substr(mark);
    EXPECT_TRUE(waitForLine("Finished Launcher Zoom Transaction", mark)) << output().substr(mark);
    EXPECT_TRUE(waitFor([&] {
        s = screen("running-shell-icon-field-sprung-back");
        return clockAt(s, 30);
    })) << "back on the scrolled field\n" << output().substr(mark);

    // The crown press from the scrolled field centres the clock and zooms up to it; home again.
    mark = output().size();
    ASSERT_EQ(press(1, 2), "");
    EXPECT_TRUE(waitForLine("Crown tapped on app launcher, animating to center clock and then zooming up to clock", mark))
        << output().substr(mark);
    EXPECT_TRUE(waitForLine("Finished Launcher Zoom Transaction", mark)) << output().substr(mark);
    goToField("running-shell-icon-field-again", &s);
    ASSERT_EQ(occupiedRing(s), ring);

    // A long press enters edit mode and lifts the icon; the finger carries it (the icon rides
    // 50 points above it) onto the free hex of the ring beside it; the crown ends editing.
    Hex empty{}, moved{};
    for (size_t i = 0; i < 6; ++i)
        if (std::find(ring.begin(), ring.end(), kRing[i]) == ring.end()) {
            empty = kRing[i];
            moved = kRing[(i + 5) % 6];
        }
    ASSERT_NE(std::find(ring.begin(), ring.end(), moved), ring.end());
    std::vector<Step> edit{{"began", hexX(moved), hexY(moved), 0}};
    for (auto& st : drag(hexX(moved), hexY(moved), hexX(empty), hexY(empty) + 50, 20, 1.0)) edit.push_back(st);
    edit.push_back({"ended", hexX(empty), hexY(empty) + 50, 0.3});
    mark = output().size();
    ASSERT_EQ(touch(edit), "");
    ASSERT_EQ(press(1, 2), "");
    EXPECT_TRUE(waitForLine("Crown tapped on app launcher, ending editing", mark)) << output().substr(mark);
    EXPECT_TRUE(waitFor([&] {
        s = screen("running-shell-icon-field-icon-moved");
        return iconAt(s, empty) && !iconAt(s, moved);
    })) << output().substr(mark);
    std::map<std::string, std::pair<int64_t, int64_t>> stored;
    EXPECT_TRUE(waitFor([&] {
        auto v = storedIconPositions();
        stored = v ? hexesOf(*v) : decltype(stored){};
        for (auto& [bundle, hex] : stored)
            if (hex.first == empty.q && hex.second == empty.r) return true;
        return false;
    })) << "the arrangement is stored with an icon on the hex it was dropped on";
    const std::pair<int64_t, int64_t> movedFrom{moved.q, moved.r};
    for (auto& [bundle, hex] : stored) EXPECT_NE(hex, movedFrom) << bundle;
    EXPECT_EQ(stored.size(), apps.size() + 1);

    // Restarted, the shell shows the arrangement it stored.
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
    mark = output().size();
    ASSERT_TRUE(harness_->launcher().startJob(kLabel));
    ASSERT_TRUE(waitForLine("launch finished; serving", mark, std::chrono::seconds(30))) << output().substr(mark);
    goToField("running-shell-icon-field-after-restart", &s, mark);
    EXPECT_TRUE(iconAt(s, empty));
    EXPECT_FALSE(iconAt(s, moved));
    auto kept = storedIconPositions();
    ASSERT_TRUE(kept);
    EXPECT_EQ(hexesOf(*kept), stored);

    // A tap on an icon zooms into it and puts its app in front.
    std::string tapped;
    for (auto& [bundle, hex] : stored)
        if (hex.first == 1 && hex.second == 0) tapped = bundle;
    ASSERT_FALSE(tapped.empty());
    mark = output().size();
    ASSERT_EQ(touch({{"began", hexX({1, 0}), hexY({1, 0}), 0}, {"ended", hexX({1, 0}), hexY({1, 0}), 0.05}}), "");
    EXPECT_TRUE(waitForLine("Finished Launcher Zoom Transaction", mark, std::chrono::seconds(15))) << output().substr(mark);
    EXPECT_TRUE(waitForLine("Workspace will activate application: " + tapped, mark)) << output().substr(mark);
    EXPECT_TRUE(waitForLine("didShow WLXUIApplicationViewController", mark)) << output().substr(mark);
    EXPECT_TRUE(waitFor([&] {
        s = screen("running-shell-application-launched");
        return s.width > 40 && near(s.at(40, 40), kLiveBlue);
    })) << std::hex << (s.width ? s.at(40, 40) : 0) << std::dec << "\n" << output().substr(mark);
}

}  // namespace
