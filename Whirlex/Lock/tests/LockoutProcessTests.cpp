// The running shell's passcode lockout as another program sees it: passcodes typed into the
// shell's passcode prompt are counted, the tenth failure locks the device out in the journal, and
// a restarted shell still refuses every passcode.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <regex>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/wlx/WLXSPasscodePrompt.h"

namespace {

using namespace kestros;
using Prompt = wlx::WLXSPasscodePromptServerProtocol;
constexpr const char* kJournal = "/var/mobile/Library/Whirlex/LockoutStateJournal.plist";
constexpr const char* kPasscode = "5551";

class LockoutProcessTest : public whirlextest::ShellProcessTest {
protected:
    // Asks the shell for a prompt and types text into it once it is up.
    qpc::ObjectConnection::Ptr promptAndType(const std::string& text) {
        auto c = qpc::ObjectConnection::toService(wlx::WLXSPasscodeListenerServiceName);
        c->setRemoteObjectInterface(wlx::WLXSPasscodePromptServerInterface());
        c->resume();
        c->remoteObjectProxy<Prompt>().call<&Prompt::presentDimissablePrompt>(
            false, Prompt::Reply([this](plist::Value verified, plist::Value, plist::Value, plist::Value) {
                std::lock_guard l(m);
                answers.push_back(verified);
            }));
        typePasscode(text);
        return c;
    }
    // Types the text into the shell's passcode entry once there is one, and expects it taken.
    void typePasscode(const std::string& text) {
        std::string error;
        EXPECT_TRUE(waitFor([&] { return (error = type(text)) != "no passcode entry"; })) << output();
        EXPECT_EQ(error, "");
    }
    plist::Value journal() {
        auto v = plist::readFile(root::path(kJournal));
        return v ? *v : plist::Value();
    }
    size_t answerCount() {
        std::lock_guard l(m);
        return answers.size();
    }

    std::mutex m;
    std::vector<plist::Value> answers;
};

TEST_F(LockoutProcessTest, TheTenthWrongPasscodeLocksOutAndARestartedShellStillRefusesThePasscode) {
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    // Nine failures counted already, as a shell that stopped would have left them.
    std::filesystem::create_directories(root::path(kJournal).parent_path());
    ASSERT_TRUE(plist::writeFile(root::path(kJournal),
                                 plist::Value::dictionary({{"WLXDeviceLockFailedAttempts", plist::Value::integer(int64_t(9))}}),
                                 plist::Format::Xml)
                    .ok());
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
        {{kEventInjectionService, plist::Value(true)}, {wlx::WLXSPasscodeListenerEntitlementName, plist::Value(true)}})));
    startShell();

    auto first = promptAndType("0000");
    ASSERT_TRUE(waitFor([&] {
        auto j = journal();
        return j.getBool("WLXDeviceLockInLockout") == true && j.getInt("WLXDeviceLockFailedAttempts") == 10;
    })) << output();
    EXPECT_EQ(answerCount(), 0u) << "a wrong passcode is not answered";
    first->invalidate();

    size_t mark = 0;
    ASSERT_NO_FATAL_FAILURE(restartShell(mark));

    auto second = promptAndType(kPasscode);
    EXPECT_TRUE(waitFor([&] {
        return output().find("Refusing passcode attempt: attempts are blocked", mark) != std::string::npos;
    })) << output().substr(mark);
    EXPECT_EQ(answerCount(), 0u) << "the right passcode is refused in lockout";
    EXPECT_EQ(journal().getBool("WLXDeviceLockInLockout"), true);
    // As a number of its own: a pid or a time in the log may hold the same digits.
    EXPECT_FALSE(std::regex_search(output(), std::regex(std::string("(^|[^0-9\\[])") + kPasscode + "([^0-9\\]]|$)")))
        << "the passcode never reaches the log";
    second->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace

namespace {

// The key bag locking the device (here from another program): the shell locks its UI behind the
// lock screen, as other programs see through the lock-state key; a touch shows the keypad, and the
// passcode typed there unlocks the device and the UI.
TEST_F(LockoutProcessTest, ALockedDeviceShowsTheLockScreenWhosePasscodeUnlocksTheDeviceAndTheUI) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kEventInjectionService, plist::Value(true)}})));
    startShell();
    // Named notifications from here on go through the launcher's broker, as the shell's do.
    auto broker = notify::SocketBroker::connect();
    ASSERT_TRUE(broker) << broker.error().description();
    notify::setBroker(*broker);
    struct BrokerReset {
        ~BrokerReset() { notify::setBroker(nullptr); }
    } brokerReset;
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    security::keybag::lockDeviceImmediately();
    int token = -1;
    ASSERT_EQ(notify::notify_register_check("com.quillon.leapdeck.lockstate", &token), notify::NOTIFY_STATUS_OK);
    auto lockState = [&] {
        uint64_t s = 99;
        notify::notify_get_state(token, &s);
        return s;
    };
    EXPECT_TRUE(waitFor([&] { return lockState() == 1; })) << output();

    // A touch on the lock screen brings the keypad up; until then there is no entry to type into.
    touchLockScreen();
    typePasscode(kPasscode);
    EXPECT_TRUE(waitFor([&] { return security::keybag::deviceLockState() == security::keybag::kDeviceLockStateUnlocked; }))
        << output();
    EXPECT_TRUE(waitFor([&] { return lockState() == 0; })) << output();
    notify::notify_cancel(token);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace

#ifdef KESTROSCTL_PATH
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kestros/ui/Surface.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

// The picture of the running shell's screen that `kestrosctl ui screenshot` takes; kept as
// name.png when WLX_LOCK_PNG_DIR names a folder.
kestros::ui::Surface screenshot(const std::filesystem::path& root, const std::string& name) {
    // kestrosctl may take the shell's picture.
    const auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements");
    std::filesystem::create_directories(entitlements);
    (void)kestros::testing::entitle(KESTROSCTL_PATH, kestros::plist::Value::dictionary({{"com.quillon.kestros.ui.screenshot", kestros::plist::Value(true)}}));
    const auto file = root / (name + ".png");
    const std::string command =
        "timeout 60 " + std::string(KESTROSCTL_PATH) + " --root '" + root.string() + "' ui screenshot '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const char* dir = std::getenv("WLX_LOCK_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(file, std::filesystem::path(dir) / (name + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    auto s = kestros::ui::decodePNG(png);
    return s ? *s : kestros::ui::Surface();
}

// Some pixel between rows y0 and y1 is near white: text is drawn there.
bool brightBand(const kestros::ui::Surface& s, int y0, int y1) {
    for (int y = y0; y < std::min(y1, s.height); ++y)
        for (int x = 0; x < s.width; ++x)
            if (((s.at(x, y) >> 8) & 0xFF) > 0xE0) return true;
    return false;
}

// Wrong passcodes typed on the lock screen block the next attempt: the lock screen shows the
// lockout count-down in place of the keypad, as the screenshot of the running shell shows.
TEST_F(LockoutProcessTest, WrongPasscodesOnTheLockScreenBringUpTheLockoutCountDown) {
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    security::keybag::lockDeviceImmediately();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kEventInjectionService, plist::Value(true)}})));
    startShell();
    touchLockScreen();
    // Five wrong passcodes cost nothing; the keypad stays and the screen below it is dark.
    for (int i = 1; i <= 5; ++i) typePasscode("000" + std::to_string(i));
    ASSERT_TRUE(waitFor([&] {
        auto j = journal();
        return j.getInt("WLXDeviceLockFailedAttempts") == 5;
    })) << output();
    auto keypad = screenshot(root(), "lock-screen-keypad");
    ASSERT_GT(keypad.width, 0) << output();
    EXPECT_FALSE(brightBand(keypad, 190, 300)) << "nothing is drawn where the count-down goes";

    // The sixth blocks for a minute: the count-down's large "1" shows.
    EXPECT_EQ(type("0006"), "");
    ASSERT_TRUE(waitFor([&] { return journal().getInt("WLXDeviceLockFailedAttempts") == 6; })) << output();
    kestros::ui::Surface blocked;
    EXPECT_TRUE(waitFor([&] {
        blocked = screenshot(root(), "lock-screen-lockout");
        return brightBand(blocked, 190, 300);
    })) << output();
    EXPECT_TRUE(brightBand(blocked, 20, 60)) << "the title at the top";
    EXPECT_EQ(security::keybag::deviceLockState(), security::keybag::kDeviceLockStateLocked);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// The brightest channel between rows y0 and y1, and the largest step between two pixels side by
// side there: a sharp picture has large steps, a blurred one small.
struct Band {
    uint32_t brightest = 0;
    uint32_t largestStep = 0;
};
Band band(const kestros::ui::Surface& s, int y0, int y1) {
    Band b;
    for (int y = y0; y < std::min(y1, s.height); ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (s.at(x, y) >> (8 * c)) & 0xFF;
                b.brightest = std::max(b.brightest, v);
                if (x > 0) {
                    const uint32_t left = (s.at(x - 1, y) >> (8 * c)) & 0xFF;
                    b.largestStep = std::max(b.largestStep, v > left ? v - left : left - v);
                }
            }
    return b;
}

// The lock screen in the running shell: before a touch the live clock face shows as it is, its
// status icon sharp at the top; the touch lays a blurred, dimmed still of it under the keypad, so
// the icon becomes a soft, dark glow, as the screenshots show.
TEST_F(LockoutProcessTest, TheKeypadShowsOverABlurredStillOfTheClockFace) {
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    security::keybag::lockDeviceImmediately();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kEventInjectionService, plist::Value(true)}})));
    startShell();
    kestros::ui::Surface face;
    ASSERT_TRUE(waitFor([&] {
        face = screenshot(root(), "lock-screen-face");
        return band(face, 0, 80).brightest > 0xC0;
    })) << output();
    EXPECT_GT(band(face, 0, 80).largestStep, 0x80u) << "the live face is sharp";

    touchLockScreen();

    // Once the 0.333 s fade has run the still covers the face.
    kestros::ui::Surface blurred;
    EXPECT_TRUE(waitFor([&] {
        blurred = screenshot(root(), "lock-screen-blurred");
        auto b = band(blurred, 0, 80);
        return b.brightest > 0x10 && b.brightest <= 0x80 && b.largestStep <= 0x10;
    })) << output();
    auto b = band(blurred, 0, 80);
    EXPECT_LE(b.brightest, 0x80u) << "dimmed to half at most";
    EXPECT_GT(b.brightest, 0x10u) << "the icon still glows through";
    EXPECT_LE(b.largestStep, 0x10u) << "no sharp edge is left";
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// The phone lifts the lockout of a locked device through the paired-unlock service's notice: only
// a poster whose installed program holds the service's entitlement (here this test) is heeded;
// the same notice from another program (kestrosctl) is refused and logged.
TEST_F(LockoutProcessTest, OnlyThePairedUnlockServiceLiftsTheLockoutOfALockedDevice) {
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    security::keybag::lockDeviceImmediately();
    std::filesystem::create_directories(root::path(kJournal).parent_path());
    ASSERT_TRUE(plist::writeFile(root::path(kJournal),
                                 plist::Value::dictionary({{"WLXDeviceLockFailedAttempts", plist::Value::integer(int64_t(10))},
                                                           {"WLXDeviceLockInLockout", plist::Value(true)}}),
                                 plist::Format::Xml)
                    .ok());
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.pairedunlock.service", plist::Value(true)}})));
    startShell();
    auto broker = notify::SocketBroker::connect();
    ASSERT_TRUE(broker) << broker.error().description();
    notify::setBroker(*broker);
    struct BrokerReset {
        ~BrokerReset() { notify::setBroker(nullptr); }
    } brokerReset;

    auto [status, out] = kestrosctl("notify post com.quillon.pairedunlock.didremovelockout");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(waitFor([&] { return output().find("refusing a lockout removal from pid") != std::string::npos; })) << output();
    EXPECT_EQ(journal().getBool("WLXDeviceLockInLockout"), true) << "another program's notice changes nothing";
    EXPECT_EQ(journal().getInt("WLXDeviceLockFailedAttempts"), 10);

    ASSERT_EQ(notify::notify_post("com.quillon.pairedunlock.didremovelockout"), notify::NOTIFY_STATUS_OK);
    EXPECT_TRUE(waitFor([&] {
        auto j = journal();
        return j.isDictionary() && !j.getBool("WLXDeviceLockInLockout").value_or(false) &&
               j.getInt("WLXDeviceLockFailedAttempts").value_or(0) == 0;
    })) << output();
    EXPECT_NE(output().find("the paired-unlock service removed the lockout"), std::string::npos) << output();
    EXPECT_EQ(security::keybag::deviceLockState(), security::keybag::kDeviceLockStateLocked)
        << "the device stays locked for the wearer's passcode";
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
#endif
