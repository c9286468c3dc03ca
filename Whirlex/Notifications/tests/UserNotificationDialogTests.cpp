/*
 * Exercises user notification dialogs inside the test process at three depths: parsing of raw
 * messages and dictionaries, view controllers built straight from a dictionary, and the shared
 * provider fed with whole messages. message() imitates what a port delivers, including the audit
 * trailer that tells the provider who the sender is. The controller tests watch a dialog's end
 * either through a counting delegate or through real Mach ports, where replyRightTo() makes the
 * shell's side of a reply and answerAt() reads the client's side. Time moves by advance(), and
 * drain() runs before an answer is read.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/audio/MediaPlayer.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Notifications/WLXUserNotificationAlertProvider.h"
#include "Whirlex/Notifications/WLXUserNotificationRequest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/log/Sink.h"
#include "kestros/mach/Port.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/DialogRequest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace whirlex;
using namespace kestros;
using plist::Value;
namespace un = kestros::usernotif;

// A received message as the port hands it over: header, descriptor word, payload, audit trailer.
std::vector<uint8_t> message(int32_t flags, const std::string& payload, uint32_t pid = 4242, uint32_t start = 9) {
    // The trailer lies directly behind the rounded message, and msgh_size does not count it. The
    // buffer is therefore longer than the size its header states.
    uint32_t size = mach::round_msg(uint32_t(un::kDialogHeaderSize + payload.size()));
    std::vector<uint8_t> m(size + sizeof(mach::mach_msg_audit_trailer_t));
    std::memcpy(m.data() + un::kDialogHeaderSize, payload.data(), payload.size());
    auto* h = reinterpret_cast<mach::mach_msg_header_t*>(m.data());
    h->msgh_size = size;
    h->msgh_id = flags;
    mach::mach_msg_audit_trailer_t t{};
    t.msgh_trailer_type = mach::MACH_MSG_TRAILER_FORMAT_0;
    t.msgh_trailer_size = sizeof t;
    // In an audit token, word 5 is the process id and word 7 the pid version. Tests that change
    // only the pid thus stand for different senders.
    t.msgh_audit.val[5] = pid;
    t.msgh_audit.val[7] = start;
    std::memcpy(m.data() + size, &t, sizeof t);
    return m;
}

std::string xml(const Value& v) { return *plist::encodeXml(v); }

TEST(UserNotificationRequestTest, MalformedMessagesAreDropped) {
    const std::string dict = xml(Value::dictionary({{un::kDialogAlertHeaderKey, Value("Hi")}}));
    // Dropping happens at several depths: too few bytes for a header, a payload that does not
    // parse, and a payload that parses but has the wrong root.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool kept;
    } cases[] = {
        {"shorter than the header", std::vector<uint8_t>(27), false},
        {"a plain dictionary", message(0, dict), true},
        {"no property list", message(0, "not a plist at all"), false},
        {"a root that is no dictionary", message(0, xml(Value::array({Value("a")}))), false},
        {"empty payload", message(0, ""), false},
    };
    for (auto& c : cases) {
        auto parsed = WLXParseUserNotificationMessage(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(parsed.has_value(), c.kept) << c.what;
    }
    auto big = message(0, dict);
    // The stated size is four more than the whole buffer, trailer included. Trusting it would read
    // past the end, so the parser has to compare it with the length it was given.
    reinterpret_cast<mach::mach_msg_header_t*>(big.data())->msgh_size = uint32_t(big.size() + 4);
    EXPECT_FALSE(WLXParseUserNotificationMessage(big.data(), big.size())) << "a size word beyond the bytes";
    auto flagged = message(un::kDialogCancelFlag, dict);
    // The flags come back out of the message id, where message() put them.
    EXPECT_EQ(WLXParseUserNotificationMessage(flagged.data(), flagged.size())->requestFlags, un::kDialogCancelFlag);
}

TEST(UserNotificationRequestTest, KeysOfTheWrongKindCountAsAbsent) {
    // Each key here holds a value of a type other than the usual one, and the expectations show
    // which of them still count.
    auto c = WLXUserNotificationContentsFromDictionary(Value::dictionary({
        {un::kDialogTokenKey, Value(7.9)},
        {un::kDialogTimeoutKey, Value("5")},
        {un::kDialogSoundPathKey, Value(int64_t(3))},
        {un::kDialogAlertHeaderKey, Value::array({Value("a"), Value(int64_t(1))})},
        {wlx::WLXSUserNotificationNeverDeny, Value("yes")},
        {wlx::WLXSUserNotificationAlertServiceName, Value::array({})},
    }));
    // A real number is still a number, so it is cut to its whole part; rounding would have given
    // 8.
    EXPECT_EQ(c.token, 7);
    // The string "5" is not converted. Zero is the value for no time-out, so such a dialog would
    // stay up.
    EXPECT_EQ(c.timeout, 0);
    EXPECT_FALSE(c.soundPath);
    EXPECT_EQ(c.header.kind, WLXUserNotificationText::kList);
    // A list is a valid form for the header, and only its strings are kept: "a" stays and the
    // number 1 goes.
    EXPECT_EQ(c.header.list, std::vector<std::string>{"a"});
    // The string "yes" does not switch the privilege on; it counts as if the key were missing.
    EXPECT_FALSE(c.neverDeny);
    EXPECT_FALSE(c.alertServiceName);
}

TEST(UserNotificationRequestTest, ColoursAndReservedNames) {
    // Each pair of hex digits becomes a fraction of 255, so ff gives 1 and 00 gives 0. Both the
    // "#" and the "0x" prefix are accepted.
    EXPECT_EQ(*WLXSStringToHexColorValues("#ff0000"), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(*WLXSStringToHexColorValues("0x0000FF"), (std::vector<double>{0, 0, 1}));
    // The rejected strings are an empty one, four digits, letters that are not hex, and seven
    // digits.
    for (const char* bad : {"", "#ff00", "zz0000", "#ff00000"}) EXPECT_FALSE(WLXSStringToHexColorValues(bad)) << bad;
    EXPECT_TRUE(WLXUserNotificationAlertServiceNameIsReserved("com.quillon.whirlex.lockscreen"));
    EXPECT_TRUE(WLXUserNotificationAlertServiceNameIsReserved("com.quillon.whirlex.system.alert"));
    EXPECT_FALSE(WLXUserNotificationAlertServiceNameIsReserved("com.example.trailmap.alert"));
}

// These tests build their controllers directly, without the provider, so token matching and the
// refusal of asks play no part here.
class UserNotificationDialogTest : public kestros::testing::DeviceTest {};

TEST_F(UserNotificationDialogTest, PathsAreLimitedToSoundAndBundleRoots) {
    namespace fs = std::filesystem;
    fs::create_directories(root::path("/System/Library/Audio/UISounds"));
    fs::create_directories(root::path("/tmp"));
    // The link's own path lies in the sound directory but leads to /tmp. A check of the text alone
    // would accept what lies behind it, so the links have to be resolved.
    fs::create_symlink(root::path("/tmp"), root::path("/System/Library/Audio/UISounds/link"));
    // The sound column is the narrower one: /Applications passes for bundles only. The four ".."
    // steps climb from UISounds to the root, which makes that path /etc/passwd. chime.caf passes
    // although it was never created, and /System/Library itself is refused although a path beneath
    // it is accepted.
    struct Case {
        const char* path;
        bool sound, bundle;
    } cases[] = {
        {"/System/Library/Audio/UISounds/chime.caf", true, true},
        {"/System/Library/Audio/UISounds/../../../../etc/passwd", false, false},
        {"/System/Library/Audio/UISounds/link/secret.caf", false, false},
        {"/Applications/Trailmap.app", false, true},
        {"/var/mobile/Library/Trailmap.bundle", false, false},
        {"relative/chime.caf", false, false},
        {"/System/Library", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLXUserNotificationSoundPathAllowed(c.path), c.sound) << c.path;
        EXPECT_EQ(WLXUserNotificationLocalizationPathAllowed(c.path), c.bundle) << c.path;
    }
}

TEST_F(UserNotificationDialogTest, TheNeverDenyPolicyQueuesWhatTheDefaultsRefuse) {
    WLXUserNotificationPolicy policy(kWLXUserNotificationSystemAlertServiceName);
    // The default matrix is the yardstick: the policy should differ from it only where it says
    // deny.
    auto matrix = ui::WUISMatrixAlertPolicy::defaultAlertPolicy();
    ui::WUISAlertItem dialog(kWLXUserNotificationSystemAlertServiceName);
    for (const char* existing : {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.shutdown",
                                 "com.quillon.whirlex.bulletin.alert", "com.example.app"}) {
        ui::WUISAlertItem e(existing);
        int fallback = matrix->presentationRuleForExistingAlertItem(e, dialog);
        int rule = policy.presentationRuleForExistingAlertItem(e, dialog);
        // Deny turns into below, so the dialog waits under the existing alert instead of being
        // lost. Any other rule from the matrix passes through unchanged.
        EXPECT_EQ(rule, fallback == ui::WUISAlertPresentationRuleDeny ? ui::WUISAlertPresentationRuleBelow : fallback)
            << existing;
        EXPECT_NE(rule, ui::WUISAlertPresentationRuleDeny) << existing;
    }
    ui::WUISAlertItem other("com.example.app");
    // The roles are swapped here: the dialog is the existing item and another alert arrives. The
    // policy has no opinion then and returns unspecified.
    EXPECT_EQ(policy.presentationRuleForExistingAlertItem(dialog, other), ui::WUISAlertPresentationRuleUnspecified);
}

// Counts how often a controller asks to be dismissed. One recorder can serve several controllers,
// so its count is then their sum.
struct Recorder : WLXUserNotificationViewControllerDelegate {
    int dismissals = 0;
    void dismissController(const WLXUserNotificationViewControllerPtr&) override { ++dismissals; }
};

TEST_F(UserNotificationDialogTest, ButtonsTitlesAndUpdates) {
    mach::audit_token_t token{};
    auto only = WLXUserNotificationViewController::create(
        Value::dictionary({{un::kDialogOtherButtonTitleKey, Value("Skip")}}), 0, 0, token);
    // Button ids are 0 for default, 1 for alternate and 2 for other. The list holds only those
    // present, so a request naming just the other button gives 0 and 2.
    EXPECT_EQ(only->buttons(), (std::vector<int>{0, 2})) << "the default button always exists";
    // The button has a title to show, but the client did not supply it. The controller remembers
    // the difference, because it decides whether pressing the button is answered.
    EXPECT_TRUE(only->defaultButtonNotSet());
    EXPECT_FALSE(only->defaultButtonTitle()->empty());

    auto listed = WLXUserNotificationViewController::create(
        Value::dictionary({{un::kDialogAlertHeaderKey, Value::array({Value("Hello")})},
                           {un::kDialogDefaultButtonTitleKey, Value("OK")},
                           {un::kDialogAlternateButtonTitleKey, Value("No")}}),
        0, 0, token);
    EXPECT_FALSE(listed->alertHeader()) << "a header given as a list shows no title";
    EXPECT_EQ(listed->buttons(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(listed->defaultButtonNotSet());
    // The alert sheet is read only after the view has been loaded; the expectations above concern
    // the request's contents alone.
    listed->loadView();
    ASSERT_TRUE(listed->alertSheet());
    ASSERT_EQ(listed->alertSheet()->actions().size(), 2u);
    EXPECT_EQ(listed->alertSheet()->actions()[1]->title(), "No");

    // The update carries only a header, and what it leaves out is not kept from the first request.
    // The alternate button "No" is therefore gone from the new sheet.
    listed->updateWithMessage(Value::dictionary({{un::kDialogAlertHeaderKey, Value("Low tide")}}), un::kDialogUpdateFlag);
    EXPECT_EQ(listed->alertSheet()->sheetTitle(), "Low tide") << "an update reaches the sheet on screen";
    EXPECT_EQ(listed->view()->subviews().size(), 1u) << "the new sheet replaces the old one";
    EXPECT_EQ(listed->alertSheet()->actions().size(), 1u) << "the update named no alternate button";
    auto r = std::make_shared<Recorder>();
    listed->setDelegate(r);
    // The action is held in a variable, so the second press goes to the same object even if the
    // first one changes the sheet.
    auto first = listed->alertSheet()->actions()[0];
    first->perform();
    first->perform();
    EXPECT_EQ(r->dismissals, 1) << "dismissed once";
    // The dialog is already dismissed, so this header must not replace "Low tide".
    listed->updateWithMessage(Value::dictionary({{un::kDialogAlertHeaderKey, Value("Late")}}), un::kDialogUpdateFlag);
    EXPECT_EQ(*listed->alertHeader(), "Low tide") << "updates after dismissal are ignored";
}

TEST_F(UserNotificationDialogTest, ATimeOutExpiresTheDialogWithCancelAndZeroNever) {
    mach::audit_token_t token{};
    auto timed = WLXUserNotificationViewController::create(Value::dictionary({{un::kDialogTimeoutKey, Value(int64_t(5))}}),
                                                           0, 0, token);
    auto forever = WLXUserNotificationViewController::create(Value::dictionary({}), 0, 0, token);
    // Both dialogs report to the same recorder, so a dismissal of the one without a time-out would
    // spoil the counts below.
    auto r = std::make_shared<Recorder>();
    timed->setDelegate(r);
    forever->setDelegate(r);
    timed->activate();
    forever->activate();
    // The two steps bracket the five seconds: 4.9 s is still too early, and 5.1 s is past the
    // limit.
    advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(r->dismissals, 0);
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(r->dismissals, 1);
    EXPECT_EQ(timed->replyFlags(), uint32_t(un::kDialogCancelResponse));
    EXPECT_TRUE(timed->alertDismissed());
    // An hour passes to show that a time-out of zero sets no limit, rather than a very long or an
    // immediate one.
    advance(std::chrono::hours(1));
    EXPECT_FALSE(forever->alertDismissed());
}

TEST_F(UserNotificationDialogTest, TheSheetTakesTheButtonsThroughTheShellsFirstResponderHelper) {
    // The line sought below is a log line, so every logging bit is switched on first and the sink
    // is installed before the view loads. Both are undone at the end so that later tests do not
    // inherit them.
    kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    auto log = kestros::log::CaptureSink::install();
    mach::audit_token_t token{};
    auto d = WLXUserNotificationViewController::create(Value::dictionary({{un::kDialogAlertHeaderKey, Value("Tea")}}), 0, 0,
                                                       token);
    d->loadView();
    ASSERT_TRUE(d->alertSheet());
    EXPECT_TRUE(log->contains("becomeFirstResponder]")) << "the helper says what it did";
    log->uninstall();
    kestros::wlx::WLXLoggingSetMaskForTests(0);
}

TEST_F(UserNotificationDialogTest, TheSoundIsTheRequestsFileOrTheToneAlert) {
    namespace fs = std::filesystem;
    fs::create_directories(root::path("/System/Library/Audio/UISounds"));
    std::vector<int16_t> samples(4000, 3000);
    auto wav = kestros::audio::encodeWAV16(1, 8000, samples);  // half a second
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a controller opens it.
    std::ofstream(root::path("/System/Library/Audio/UISounds/bell.caf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    // This file exists in an allowed directory and starts like a sound file. It can be turned down
    // only by trying to read it as sound.
    std::ofstream(root::path("/System/Library/Audio/UISounds/words.caf")) << "RIFF but no sound";
    mach::audit_token_t token{};
    // Three different reasons lead to the same fallback: a file that cannot be decoded, one that
    // does not exist, and one outside the allowed directories.
    struct Case {
        const char* path;
        std::optional<std::string> file;
    } cases[] = {
        {"/System/Library/Audio/UISounds/bell.caf", "/System/Library/Audio/UISounds/bell.caf"},
        {"/System/Library/Audio/UISounds/words.caf", std::nullopt},
        {"/System/Library/Audio/UISounds/missing.caf", std::nullopt},
        {"/var/mobile/Media/bell.caf", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Recorded plays are kept globally, so without clearing them the count of one below would
        // include earlier cases.
        kestros::audio::clearRecordedMediaPlays();
        auto before = WLXHapticEventLog::sharedInstance()->entries().size();
        auto d = WLXUserNotificationViewController::create(
            Value::dictionary({{un::kDialogSoundPathKey, Value(c.path)}}), 0, 0, token);
        EXPECT_EQ(d->sound().file, c.file);
        EXPECT_EQ(d->sound().toneAlertType, WLXUserNotificationSound::kDefaultToneAlertType);
        // Choosing the tone alert adds to the haptic event log as early as creation, whereas a
        // usable file adds nothing. The count is compared with the one taken just before, because
        // the log is shared and keeps growing.
        EXPECT_EQ(WLXHapticEventLog::sharedInstance()->entries().size() > before, !c.file);
        ASSERT_TRUE(d->sound().uiSound);
        EXPECT_EQ(d->sound().uiSound->soundType(), c.file ? kWLXUISoundTypeAVItem : kWLXUISoundTypeToneAlert);
        if (!c.file) {
            EXPECT_EQ(d->sound().uiSound->alertType(), WLXUserNotificationSound::kDefaultToneAlertType);
        }
        // Creation only chooses the sound; activation starts it.
        d->activate();
        EXPECT_TRUE(d->soundPlayed() && d->sound().playing);
        EXPECT_TRUE(WLXSoundController::sharedInstance()->isPlaying(d->sound().uiSound)) << "through the sound controller";
        if (c.file) {
            // The file itself plays, for its length.
            auto plays = kestros::audio::recordedMediaPlays();
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_EQ(plays[0].path, *c.file);
            EXPECT_EQ(plays[0].audioCategory, "Alarm");
        }
        d->deactivate();
        EXPECT_FALSE(d->sound().playing) << "deactivation stops it";
        EXPECT_FALSE(WLXSoundController::sharedInstance()->isPlaying(d->sound().uiSound));
    }
}

TEST_F(UserNotificationDialogTest, AFileSoundEndsByItselfAfterItsLength) {
    namespace fs = std::filesystem;
    fs::create_directories(root::path("/Library/Ringtones"));
    // 8000 samples at 8000 a second last exactly 1000 ms. The sound must still be playing at 999
    // ms and be over one millisecond later, without a call to deactivate().
    std::vector<int16_t> samples(8000, 3000);
    auto wav = kestros::audio::encodeWAV16(1, 8000, samples);
    std::ofstream(root::path("/Library/Ringtones/alarm.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    mach::audit_token_t token{};
    auto d = WLXUserNotificationViewController::create(
        Value::dictionary({{un::kDialogSoundPathKey, Value("/Library/Ringtones/alarm.wav")}}), 0, 0, token);
    d->activate();
    ASSERT_TRUE(d->sound().uiSound);
    EXPECT_TRUE(WLXSoundController::sharedInstance()->isPlaying(d->sound().uiSound));
    advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(WLXSoundController::sharedInstance()->isPlaying(d->sound().uiSound));
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(WLXSoundController::sharedInstance()->isPlaying(d->sound().uiSound));
    d->deactivate();
}

// A send-once right to `client` as the shell holds it after receiving a request.
mach::mach_port_t replyRightTo(mach::mach_port_t client) {
    using namespace kestros::mach;
    // A send-once right in the form a receiver gets it comes from receiving a message. So a helper
    // port stands in for the service, and the test sends itself a request that names the client as
    // its reply port.
    mach_port_t server = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &server), KERN_SUCCESS);
    // Allocating the port gave only a receive right. The message is sent with COPY_SEND, which
    // needs a send right to copy from.
    EXPECT_EQ(mach_port_insert_right(mach_task_self(), server, server, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), server, client, 1);
    w.ndr();
    auto m = w.finish();
    EXPECT_EQ(mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, mach_msg_size_t(m.size()), 0,
                       MACH_PORT_NULL, 0, MACH_PORT_NULL),
              MACH_MSG_SUCCESS);
    alignas(8) uint8_t b[256] = {};
    auto* h = reinterpret_cast<mach_msg_header_t*>(b);
    // The message was queued by the send above, so a zero time-out suffices.
    EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b, server, 0, MACH_PORT_NULL), MACH_MSG_SUCCESS);
    // On receipt the kernel swaps the two port fields, so the reply right now stands in the remote
    // port. It passes to the caller, which hands it to a controller.
    return h->msgh_remote_port;
}

// What came back to the client: the response code, the send-once notification's id when the right
// was released unanswered, -1 for nothing.
int32_t answerAt(mach::mach_port_t client) {
    using namespace kestros::mach;
    alignas(8) uint8_t b[256] = {};
    auto* h = reinterpret_cast<mach_msg_header_t*>(b);
    // This looks once and does not wait, so a test has to call drain() first for an answer to be
    // there.
    if (mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof b, client, 0, MACH_PORT_NULL) != MACH_MSG_SUCCESS)
        return -1;
    if (h->msgh_id != MACH_NOTIFY_SEND_ONCE) {
        EXPECT_EQ(h->msgh_size, 28u);
    }
    return h->msgh_id;
}

TEST_F(UserNotificationDialogTest, EachButtonAnswersItsCodeOnceAndAnUntitledDefaultAnswersNothing) {
    using namespace kestros::mach;
    // The position of an action is not its answer: "Skip" is the second action on the sheet but
    // answers 2, the code of the other button. An untitled default button gives no code at all;
    // the client sees only that its reply right was released.
    struct Case {
        const char* what;
        Value ask;
        int press;  // index of the sheet's action; -1 cancels
        int32_t answer;
    } cases[] = {
        {"default without its own title", Value::dictionary({}), 0, MACH_NOTIFY_SEND_ONCE},
        {"default with its own title", Value::dictionary({{un::kDialogDefaultButtonTitleKey, Value("OK")}}), 0, 0},
        {"alternate", Value::dictionary({{un::kDialogAlternateButtonTitleKey, Value("No")}}), 1, 1},
        {"other as the second button", Value::dictionary({{un::kDialogOtherButtonTitleKey, Value("Skip")}}), 1, 2},
        {"cancel", Value::dictionary({{un::kDialogOtherButtonTitleKey, Value("Skip")}}), -1, 3},
    };
    for (auto& c : cases) {
        mach_port_t client = MACH_PORT_NULL;
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &client), KERN_SUCCESS);
        audit_token_t token{};
        auto d = WLXUserNotificationViewController::create(c.ask, replyRightTo(client), 0, token);
        d->loadView();
        if (c.press < 0) d->cancel();
        else d->alertSheet()->actions()[size_t(c.press)]->perform();
        // The controller gives up the port as soon as it is dismissed, even before drain() has
        // run.
        EXPECT_EQ(d->replyPort(), MACH_PORT_NULL) << c.what;
        drain();
        EXPECT_EQ(answerAt(client), c.answer) << c.what;
        // Cancelling a dialog that has already ended must send nothing more, and the empty port
        // below shows it.
        d->cancel();
        drain();
        EXPECT_EQ(answerAt(client), -1) << c.what << ": answered once";
        // Dropping the receive right destroys the port, so each case starts with a fresh one.
        mach_port_mod_refs(mach_task_self(), client, MACH_PORT_RIGHT_RECEIVE, -1);
    }
}

TEST_F(UserNotificationDialogTest, ADialogWhoseClientWentAwayLetsGoOfTheReplyPortAndStays) {
    using namespace kestros::mach;
    mach_port_t client = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &client), KERN_SUCCESS);
    audit_token_t token{};
    auto d = WLXUserNotificationViewController::create(Value::dictionary({}), replyRightTo(client), 0, token);
    ASSERT_NE(d->replyPort(), MACH_PORT_NULL);
    // Destroying the receive right is how a client's exit looks to the shell: the send-once right
    // it holds becomes a dead name.
    mach_port_mod_refs(mach_task_self(), client, MACH_PORT_RIGHT_RECEIVE, -1);
    // The notice need not come at a fixed moment, so time moves in steps of 100 ms, for at most
    // five seconds, until the port is let go.
    for (int i = 0; i < 50 && d->replyPort() != MACH_PORT_NULL; ++i) advance(std::chrono::milliseconds(100));
    EXPECT_EQ(d->replyPort(), MACH_PORT_NULL);
    EXPECT_FALSE(d->alertDismissed()) << "it stays on screen until something ends it";
    // With the port gone there is nobody to answer, but cancelling must still dismiss the dialog.
    d->cancel();
    EXPECT_TRUE(d->alertDismissed());
}

// Sends complete messages through the shared provider, so parsing, sender identity, refusal and
// the list of open dialogs are tested together.
class UserNotificationProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        provider = WLXUserNotificationAlertProvider::sharedInstance();
    }
    void deliver(int32_t flags, const Value& d, uint32_t pid) {
        // Only the pid is chosen here; the pid version keeps its default. message() leaves the
        // port fields zero, so dialogs made this way have no reply port and are judged by the
        // provider's list instead.
        auto m = message(flags, xml(d), pid);
        provider->handleMessage(reinterpret_cast<mach::mach_msg_header_t*>(m.data()), m.size());
        advance(std::chrono::seconds(1));  // the sheet's animations end
    }
    std::shared_ptr<WLXUserNotificationAlertProvider> provider;
};

TEST_F(UserNotificationProviderTest, TokensReachOnlyTheSendersOwnDialog) {
    const Value ask = Value::dictionary({{un::kDialogTokenKey, Value(int64_t(5))}, {un::kDialogAlertHeaderKey, Value("Mine")}});
    deliver(0, ask, 100);
    ASSERT_EQ(provider->alerts().size(), 1u);
    // The token is the same 5 but the sender is process 200. A dialog is found by sender and token
    // together, so this must not rename the one that belongs to process 100.
    deliver(un::kDialogUpdateFlag,
            Value::dictionary({{un::kDialogTokenKey, Value(int64_t(5))}, {un::kDialogAlertHeaderKey, Value("Theirs")}}), 200);
    EXPECT_EQ(*provider->alerts()[0]->alertHeader(), "Mine");
    deliver(un::kDialogCancelFlag, Value::dictionary({{un::kDialogTokenKey, Value(int64_t(5))}}), 200);
    EXPECT_EQ(provider->alerts().size(), 1u) << "another process cannot cancel it";
    deliver(un::kDialogUpdateFlag,
            Value::dictionary({{un::kDialogTokenKey, Value(int64_t(5))}, {un::kDialogAlertHeaderKey, Value("Renamed")}}), 100);
    EXPECT_EQ(*provider->alerts()[0]->alertHeader(), "Renamed");
    // The same cancel request that had no effect from process 200 removes the dialog when it comes
    // from its owner.
    deliver(un::kDialogCancelFlag, Value::dictionary({{un::kDialogTokenKey, Value(int64_t(5))}}), 100);
    EXPECT_TRUE(provider->alerts().empty());
}

TEST_F(UserNotificationProviderTest, RefusedAsksMakeNoDialog) {
    // One ask takes a reserved name and the next wants never-deny without an entitlement. The list
    // is checked after both, so either one slipping through would show.
    deliver(0, Value::dictionary({{wlx::WLXSUserNotificationAlertServiceName, Value("com.quillon.whirlex.shutdown")}}), 100);
    deliver(0, Value::dictionary({{wlx::WLXSUserNotificationNeverDeny, Value(true)}}), 100);
    EXPECT_TRUE(provider->alerts().empty());
    deliver(0, Value::dictionary({{wlx::WLXSUserNotificationAlertServiceName, Value("com.example.trailmap.alert")}}), 100);
    ASSERT_EQ(provider->alerts().size(), 1u);
    EXPECT_EQ(provider->alerts()[0]->alertServiceName(), "com.example.trailmap.alert");
    // The first request passed the name check, so updates need the same check; otherwise a dialog
    // could change to a reserved name after it was accepted.
    deliver(un::kDialogUpdateFlag,
            Value::dictionary({{wlx::WLXSUserNotificationAlertServiceName, Value("com.quillon.whirlex.lockscreen")}}), 100);
    EXPECT_EQ(provider->alerts()[0]->dialogAlertServiceName(), "com.example.trailmap.alert")
        << "an update cannot take a reserved name either";
}

TEST_F(UserNotificationProviderTest, ADialogTakenOffByTheAlertSystemEndsAndIsPowerLogged) {
    // Cleared first, so the record found below belongs to this dialog.
    metrics::recorder().clear();
    deliver(0, Value::dictionary({{un::kDialogTokenKey, Value(int64_t(2))}, {un::kDialogAlertHeaderKey, Value("Gale")}}), 100);
    ASSERT_EQ(provider->alerts().size(), 1u);
    auto logged = metrics::recorder().ofKind(metrics::Kind::PowerLog);
    auto it = std::find_if(logged.begin(), logged.end(), [](auto& r) { return r.name == "UserNotification"; });
    ASSERT_NE(it, logged.end());
    EXPECT_EQ(it->payload.getString("event"), "Gale");
    // The request has no message text, and the record holds the word "(null)" in its place instead
    // of leaving the field out.
    EXPECT_EQ(it->payload.getString("message"), "(null)");
    // This reference keeps the controller alive after the provider drops it, so its state can
    // still be read.
    auto dialog = provider->alerts()[0];
    // The alert manager takes the dialog down without the provider asking for it. The provider has
    // to learn of it and clear its list, although there is no client to answer.
    WLXAlertManager::sharedInstance()->dismissAllAlertsAnimated(false, nullptr);
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(dialog->alertDismissed());
    EXPECT_TRUE(provider->alerts().empty()) << "a dialog without a reply port leaves the list as well";
}

}  // namespace
