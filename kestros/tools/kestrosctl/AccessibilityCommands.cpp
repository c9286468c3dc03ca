// kestrosctl ax: the simulated wearer and the accessibility tools. Scripted touch paths, crown
// turns and button presses go to the event server (kestros-axserver), which hands them to the
// event taps (the screen reader's) before any application; notifications are posted as an
// application would; inspection requests go to the screen reader's inspection service. The
// server's records of what it was posted and sent are printed as JSON.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXIPCServer.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::accessibility;

// Turns one "kestrosctl ax" command line into calls on the accessibility services and its exit
// code. runAx picks the handler by the first word; runApplications gets a chance in the middle and
// answers -1 for words that are not its own. The scripted commands work in two passes: the whole
// script is parsed and checked first, then posted step by step against a common start time, so a
// bad step means nothing is sent. Event posts bring no answer back, so touch, crown and button end
// in flush, whose result becomes the exit code. Query commands build a plist value and hand it to
// printJson.
constexpr const char* kAxUsage =
    "usage: kestrosctl ax touch STEP... [--sender ID] [--context ID]\n"
    "         STEP: down|move|up:X,Y[+X,Y...][@SECONDS]  (screen points; SECONDS from the first step)\n"
    "       kestrosctl ax crown AMOUNT[@SECONDS]...\n"
    "       kestrosctl ax button home|volume-up|volume-down|lock|NUMBER [--sender ID]\n"
    "       kestrosctl ax notify KIND [JSON]\n"
    "       kestrosctl ax inspect KEY [JSON]     (7000-7006 to com.quillon.SpokelTouch)\n"
    "       kestrosctl ax app-events [--count N] [--timeout SECONDS]\n"
    "                                  (prints the records applications get, one JSON line each)\n"
    "       kestrosctl ax zoom touch on|off | ax zoom level LEVEL [X Y WIDTH HEIGHT]   (the magnifier)\n"
    "       kestrosctl ax screenreader on|off   (the device's screen-reader switch)\n"
    "       kestrosctl ax events|notifications|ui-messages|zoom|sender\n"
    "       kestrosctl ax apps | ax front BUNDLE     (the applications serving elements, front first)\n"
    "       kestrosctl ax elements BUNDLE|PID [COUNT] | ax perform BUNDLE|PID ELEMENT ACTION | ax hit X Y\n"
    "       kestrosctl ax screenshot --out FILE   (the front application's elements and the focus cursor)\n";

// Bounds that keep a script from holding the event server for long.
constexpr size_t kMaxSteps = 512;
// Limits a step's offset from the start of the script, not the gap between steps, so it also
// limits how long a whole script is paced.
constexpr double kMaxSeconds = 60;
// Applied to the absolute value, so points left of or above the origin are accepted down to
// -100000.
constexpr double kMaxCoordinate = 1e5;

// Accepts a string only if all of it is one finite number: "1.5" gives 1.5, while "12px" stops
// after 2 of 4 characters and gives none.
std::optional<double> number(const std::string& s) {
    try {
        size_t used = 0;
        double v = std::stod(s, &used);
        // std::stod also reads "inf" and "nan". A NaN would slip through the callers' range
        // checks, since comparisons with it are false, so it has to be stopped here.
        if (used != s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        // std::stod throws on empty or non-numeric text and on values out of range; callers see
        // these as none, like trailing text.
        return std::nullopt;
    }
}

// The whole string must be consumed, as in number(), but the value stays an integer, so 64-bit
// sender and element ids keep their low digits, which a double would lose above 2^53.
std::optional<uint64_t> unsignedNumber(const std::string& s) {
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the base: "0x10" is 16, "10" is 10 and "010" is octal 8.
        // The hexadecimal id printed by "ax sender" can therefore be given to --sender as it is.
        uint64_t v = std::stoull(s, &used, 0);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// One parsed step of a touch script. The phase applies to all its fingers together, and the
// position of a point in the list decides which finger it belongs to.
struct TouchStep {
    uint32_t handEventType = kAXHandEventFingerDown;
    std::vector<AXPoint> points;
    // Seconds from the start of the script; stays 0 when the step has no "@".
    double at = 0;
};

std::optional<TouchStep> parseTouchStep(const std::string& text, std::string& error) {
    TouchStep step;
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        error = "a touch step is PHASE:X,Y[@SECONDS]: " + text;
        return std::nullopt;
    }
    const std::string phase = text.substr(0, colon);
    if (phase == "down") step.handEventType = kAXHandEventFingerDown;
    else if (phase == "move") step.handEventType = kAXHandEventFingerMoved;
    else if (phase == "up") step.handEventType = kAXHandEventFingerLift;
    else {
        error = "a touch step's phase is down, move or up: " + text;
        return std::nullopt;
    }
    std::string rest = text.substr(colon + 1);
    // The time has to come off before the fingers are split, or it would stay attached to the last
    // Y and make that number invalid. With two "@" signs the text after the first is not a number,
    // so the step is refused.
    if (auto atSign = rest.find('@'); atSign != std::string::npos) {
        auto t = number(rest.substr(atSign + 1));
        if (!t || *t < 0 || *t > kMaxSeconds) {
            error = "a step's time is 0 to 60 seconds: " + text;
            return std::nullopt;
        }
        step.at = *t;
        rest = rest.substr(0, atSign);
    }
    std::stringstream fingers(rest);
    std::string finger;
    while (std::getline(fingers, finger, '+')) {
        const auto comma = finger.find(',');
        // A finger without a comma makes both coordinates none, so it fails the same check as a
        // coordinate that is not a number. This also covers the empty finger in "1,2++3,4".
        auto x = comma == std::string::npos ? std::nullopt : number(finger.substr(0, comma));
        auto y = comma == std::string::npos ? std::nullopt : number(finger.substr(comma + 1));
        if (!x || !y || std::abs(*x) > kMaxCoordinate || std::abs(*y) > kMaxCoordinate) {
            error = "a finger is X,Y: " + text;
            return std::nullopt;
        }
        step.points.push_back({*x, *y});
    }
    // Text with nothing after the colon never enters the loop above, so the empty case is caught
    // here.
    if (step.points.empty() || step.points.size() > kAXMaxPaths) {
        error = "a step has 1 to 32 fingers: " + text;
        return std::nullopt;
    }
    return step;
}

// Waits, in real time, until `at` seconds after start: the wearer's script is paced as written.
void paceTo(std::chrono::steady_clock::time_point start, double at) {
    // Sleeps to an absolute time, so the time spent posting earlier steps does not add up over the
    // script. If the time has already passed it returns at once, and a late step is still posted.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(at)));
}

// Gives the event time a step is meant to have, not the moment it is really posted, so sleep
// jitter does not show in the record. 0.25 s becomes 250000000 ns and then ticks. Callers pass 0
// to 60 seconds, which keeps the conversion to unsigned in range.
uint64_t ticksAfter(uint64_t startTicks, double seconds) {
    return startTicks + time::nanosecondsToTicks(uint64_t(seconds * 1e9), time::timebase());
}

// Posts are not waited for; one request answered after them shows the server has them all.
int flush() {
    if (systemWideServerPid() == 0) return fail("the accessibility server is not there");
    return 0;
}

// Pretty-prints to stdout and returns the command's exit code, so callers can return its result
// directly.
int printJson(const plist::Value& v) {
    auto text = plist::encodeJson(v, true);
    if (!text) return fail(text.error().localizedDescription());
    std::cout << *text << "\n";
    return 0;
}

// Takes "--NAME VALUE" out of args.
std::optional<std::string> takeOption(Args& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) {
            // The value is copied out before the erase, which removes the name and value together.
            // Only the first occurrence is taken; a second one stays in args and is left for the
            // caller's own checks.
            std::string v = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            return v;
        }
    return std::nullopt;
}

// Takes args by value because takeOption removes the options from it; what is left must be steps
// alone, in any mix with the options on the command line.
int runTouch(Args args) {
    uint64_t sender = 0;
    uint32_t context = 0;
    if (auto s = takeOption(args, "--sender")) {
        auto v = unsignedNumber(*s);
        if (!v) return fail("--sender takes a number");
        sender = *v;
    }
    if (auto c = takeOption(args, "--context")) {
        auto v = unsignedNumber(*c);
        if (!v || *v > UINT32_MAX) return fail("--context takes a 32-bit number");
        context = uint32_t(*v);
    }
    // Counted after the options are gone. An unknown option is still in the list and fails in
    // parseTouchStep for lack of a colon.
    if (args.empty() || args.size() > kMaxSteps) return fail("a touch has 1 to 512 steps");
    std::vector<TouchStep> steps;
    for (const auto& a : args) {
        std::string error;
        auto step = parseTouchStep(a, error);
        if (!step) return fail(error);
        // Equal times are allowed, so steps can follow each other without a pause. A step without
        // "@" has time 0 and does not inherit the one before: "down:1,1@1 up:1,1" is refused, as 0
        // is less than 1.
        if (!steps.empty() && step->at < steps.back().at) return fail("step times must not go back: " + a);
        steps.push_back(*step);
    }
    // The two clocks are read back to back and describe the same instant: the steady clock paces
    // the sleeping, the ticks stamp the records. Reading them only after parsing keeps parse time
    // out of the script.
    const auto start = std::chrono::steady_clock::now();
    const uint64_t startTicks = time::ticks();
    for (const auto& s : steps) {
        paceTo(start, s.at);
        std::vector<AXHandPath> paths;
        for (size_t i = 0; i < s.points.size(); ++i) {
            AXHandPath p;
            // Path numbers start at 1 and follow the order in the step, so a script must list a
            // finger at the same place in each step for it to keep its number.
            p.index = uint32_t(i + 1);
            p.location = s.points[i];
            // A lift marks its paths as no longer near the screen; the other phases keep the
            // default proximity of AXHandPath.
            if (s.handEventType == kAXHandEventFingerLift) p.proximity = 0;
            paths.push_back(p);
        }
        auto record = AXEventRecord::hand(s.handEventType, std::move(paths), ticksAfter(startTicks, s.at));
        record.senderID = sender;
        record.contextID = context;
        AXEventServer::shared().postEvent(record);
    }
    // Reached only after the last step is posted, so the exit code tells whether the server was
    // there at the end.
    return flush();
}

// Reads AMOUNT[@SECONDS] words into turns, then posts them at their times as runTouch does.
int runCrown(const Args& args) {
    if (args.empty() || args.size() > kMaxSteps) return fail("a crown script has 1 to 512 turns");
    struct Turn {
        double amount;
        double at;
    };
    std::vector<Turn> turns;
    for (const auto& a : args) {
        std::string amountText = a;
        // Unlike a touch step, a turn without a time takes the time of the turn before: "1@2 3"
        // posts both at 2 s. The first one defaults to 0.
        double at = turns.empty() ? 0 : turns.back().at;
        if (auto atSign = a.find('@'); atSign != std::string::npos) {
            auto t = number(a.substr(atSign + 1));
            // Comparing with the inherited time covers both rules at once: it is at least 0, and
            // it is the previous turn's time, so a turn cannot go back.
            if (!t || *t < at || *t > kMaxSeconds) return fail("a turn's time is 0 to 60 s, not going back: " + a);
            at = *t;
            amountText = a.substr(0, atSign);
        }
        auto amount = number(amountText);
        if (!amount || std::abs(*amount) > 10000) return fail("a crown amount is a number up to 10000: " + a);
        turns.push_back({*amount, at});
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t startTicks = time::ticks();
    for (const auto& t : turns) {
        paceTo(start, t.at);
        // The record carries the exact amount and a whole number rounded half away from zero: 2.5
        // goes with 3, -2.5 with -3, and 0.4 with 0.
        AXEventServer::shared().postEvent(AXEventRecord::crown(t.amount, int64_t(std::llround(t.amount)),
                                                               ticksAfter(startTicks, t.at)));
    }
    return flush();
}

int runButton(Args args) {
    uint64_t sender = 0;
    if (auto s = takeOption(args, "--sender")) {
        auto v = unsignedNumber(*s);
        if (!v) return fail("--sender takes a number");
        sender = *v;
    }
    if (args.size() != 1) return fail("ax button takes one button");
    const std::string& b = args[0];
    // A named button becomes a full press, down then up. A numeric type sends just that one
    // record, which lets a script hold a button down and release it with a later command.
    std::vector<AXEventType> types;
    if (b == "home") types = {kAXEventTypeHomeButtonDown, kAXEventTypeHomeButtonUp};
    else if (b == "volume-up") types = {kAXEventTypeVolumeUpDown, kAXEventTypeVolumeUpUp};
    else if (b == "volume-down") types = {kAXEventTypeVolumeDownDown, kAXEventTypeVolumeDownUp};
    else if (b == "lock") types = {kAXEventTypeLockButtonDown, kAXEventTypeLockButtonUp};
    else if (auto n = unsignedNumber(b); n && isButtonEventType(AXEventType(*n))) types = {AXEventType(*n)};
    else return fail("a button is home, volume-up, volume-down, lock or a record type 1000-1033");
    // Each record is stamped with the time it is made, so down and up of a named press come right
    // after each other. The sender goes as an argument here, not as a field of the record as in
    // runTouch.
    for (auto t : types) AXEventServer::shared().sendHIDSystemEvent(AXEventRecord::button(t, time::ticks()), sender);
    return flush();
}

int runNotifyKind(const Args& args) {
    if (args.empty() || args.size() > 2) return fail("ax notify takes KIND [JSON]");
    auto kind = number(args[0]);
    // Parsed as a double and then required to be whole, so negative kinds pass, and so does "1e3"
    // as 1000, while "1.5" is refused.
    if (!kind || std::floor(*kind) != *kind || std::abs(*kind) > 1e6) return fail("a notification kind is a number");
    // Without a JSON argument the default-constructed value is posted. With one, any JSON that
    // decodes is accepted, not just an object.
    plist::Value data;
    if (args.size() == 2) {
        auto decoded = plist::decodeJson(args[1]);
        if (!decoded) return fail("the data is not JSON: " + decoded.error().localizedDescription());
        data = *decoded;
    }
    // This call returns the outcome of the post itself, so no flush is needed as for the events.
    auto posted = postNotificationAndWait(AXNotification(*kind), data);
    if (!posted) return fail(posted.error().localizedDescription());
    return 0;
}

int runInspect(const Args& args) {
    if (args.empty() || args.size() > 2) return fail("ax inspect takes KEY [JSON]");
    auto key = number(args[0]);
    // Whole numbers up to 1e9 are held exactly by a double, so the conversion to int64_t below
    // loses nothing. The key is not limited to the range in the usage text.
    if (!key || std::floor(*key) != *key || std::abs(*key) > 1e9) return fail("a request key is a number");
    AXIPCMessage request;
    request.key = int64_t(*key);
    if (args.size() == 2) {
        auto decoded = plist::decodeJson(args[1]);
        if (!decoded || !decoded->isDictionary()) return fail("the payload is a JSON object");
        request.payload = *decoded;
    }
    AXIPCClient client(kAXScreenReaderInspectionService);
    auto reply = client.sendMessage(request);
    if (!reply) return fail(reply.error().localizedDescription());
    // The reply's key is printed next to its payload.
    return printJson(plist::Value::dictionary({{"key", plist::Value(reply->key)}, {"payload", reply->payload}}));
}

// Subscribes a handler that queues encoded records, while this thread prints them until the count
// is reached or the time is up. With a count, too few records is a failure; without one, running
// into the time-out is the normal end and gives 0.
int runAppEvents(Args args) {
    size_t count = 0;  // 0: until the time-out
    double timeout = 10;
    if (auto c = takeOption(args, "--count")) {
        auto v = unsignedNumber(*c);
        if (!v || *v > 100000) return fail("--count takes a number");
        count = size_t(*v);
    }
    if (auto t = takeOption(args, "--timeout")) {
        auto v = number(*t);
        if (!v || *v <= 0 || *v > 3600) return fail("--timeout takes 0 to 3600 seconds");
        timeout = *v;
    }
    if (!args.empty()) return fail("ax app-events takes --count and --timeout");
    // Shared with the handler, which may still run once after its removal.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> lines;
    };
    // The handler captures the shared pointer by value, so the mutex and the list outlive this
    // function if a call is still under way when it returns.
    auto state = std::make_shared<State>();
    auto token = AXEventServer::shared().addApplicationEventHandler([state](const AXEventRecord& record) {
        // Encoding is done before the lock is taken. A record that cannot be encoded still adds
        // "{}", so it counts towards --count.
        auto text = plist::encodeJson(record.description(), false);
        std::lock_guard l(state->m);
        state->lines.push_back(text ? *text : std::string("{}"));
        state->cv.notify_all();
    });
    if (!token) return fail(token.error().localizedDescription());
    // Printed and flushed once the handler is in place, so a script can wait for this line before
    // it posts events.
    std::cout << "subscribed" << std::endl;
    size_t printed = 0;
    // One deadline for the whole run; arriving records do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(timeout));
    std::unique_lock l(state->m);
    while (count == 0 || printed < count) {
        // The wait gives up the lock while it sleeps, which lets the handler add lines. Everything
        // queued is then printed, so more than count records can come out: with --count 2 and
        // three waiting, all three are printed and the result is 0.
        if (!state->cv.wait_until(l, deadline, [&] { return state->lines.size() > printed; })) break;
        while (printed < state->lines.size()) std::cout << state->lines[printed++] << std::endl;
    }
    // Released before the removal, so a handler call that is waiting for the mutex can finish
    // meanwhile.
    l.unlock();
    AXEventServer::shared().removeApplicationEventHandler(*token);
    return count == 0 || printed >= count ? 0 : fail("only " + std::to_string(printed) + " records came");
}

}  // namespace

// ---- applications and their elements ----
namespace {

// The pid of a registered application named by bundle identifier or pid.
std::optional<int32_t> applicationPid(const std::string& which) {
    // A failed lookup and an unknown name both give none, and the callers report either as an
    // application that is not registered. Otherwise the first match wins.
    auto apps = copyRegisteredApplications();
    if (!apps) return std::nullopt;
    for (const auto& a : *apps)
        if (a.bundleIdentifier == which || std::to_string(a.pid) == which) return a.pid;
    return std::nullopt;
}

// Makes the dictionary shown for one element by "elements" and "hit". The pid and element id are
// always present and are what "ax perform" takes; an attribute the element does not give is left
// out rather than printed as null.
plist::Value elementSummary(const AXUIElementPtr& e) {
    plist::Dictionary d;
    d.set("pid", plist::Value(e->pid()));
    d.set("element", plist::Value(e->elementID()));
    if (auto label = e->stringForAttribute(kAXLabelAttribute)) d.set("label", plist::Value(*label));
    if (auto value = e->stringForAttribute(kAXValueAttribute)) d.set("value", plist::Value(*value));
    if (auto traits = e->unsignedForAttribute(kAXTraitsAttribute)) d.set("traits", plist::Value(*traits));
    if (auto frame = e->rectForAttribute(kAXFrameAttribute))
        d.set("frame", plist::Value::array({plist::Value::real(frame->x), plist::Value::real(frame->y),
                                            plist::Value::real(frame->width), plist::Value::real(frame->height)}));
    return d.freeze();
}

// Handles the words about applications and returns their exit code, or -1 when what is none of
// them, so that runAx goes on looking.
int runApplications(const std::string& what, const Args& rest) {
    if (what == "apps") {
        auto apps = copyRegisteredApplications();
        if (!apps) return fail(apps.error().localizedDescription());
        std::vector<plist::Value> list;
        for (const auto& a : *apps) list.push_back(a.toValue());
        return printJson(plist::Value::array(std::move(list)));
    }
    if (what == "front") {
        if (rest.size() != 1) return fail("ax front takes BUNDLE");
        auto front = bringApplicationToFront(rest[0]);
        return front ? 0 : fail(front.error().localizedDescription());
    }
    if (what == "elements") {
        if (rest.empty() || rest.size() > 2) return fail("ax elements takes BUNDLE|PID [COUNT]");
        auto pid = applicationPid(rest[0]);
        if (!pid) return fail("no application " + rest[0] + " is registered");
        // Without COUNT the limit is 1000. Text that is not a number gives none and is refused
        // below instead of falling back to the default.
        auto count = rest.size() == 2 ? unsignedNumber(rest[1]) : std::optional<uint64_t>(1000);
        if (!count || *count > 100000) return fail("a count is a number up to 100000");
        std::vector<plist::Value> list;
        for (const auto& e : AXUIElement::application(*pid)->nextElementsWithCount(uint32_t(*count)))
            list.push_back(elementSummary(e));
        return printJson(plist::Value::array(std::move(list)));
    }
    if (what == "perform") {
        if (rest.size() != 3) return fail("ax perform takes BUNDLE|PID ELEMENT ACTION");
        auto pid = applicationPid(rest[0]);
        auto element = unsignedNumber(rest[1]);
        auto action = unsignedNumber(rest[2]);
        if (!pid) return fail("no application " + rest[0] + " is registered");
        // The upper limit keeps the action within a signed 32-bit value before it is cast to
        // AXAction.
        if (!element || !action || *action == 0 || *action > INT32_MAX) return fail("ELEMENT and ACTION are numbers");
        // The element is addressed by pid and id alone, without a walk through the application. A
        // refusal is printed on stdout and also gives exit code 1.
        const bool ok = AXUIElement::create(AXElementRef{*pid, *element})->performAXAction(AXAction(*action));
        std::cout << (ok ? "performed" : "not performed") << "\n";
        return ok ? 0 : 1;
    }
    if (what == "hit") {
        if (rest.size() != 2) return fail("ax hit takes X Y");
        auto x = number(rest[0]), y = number(rest[1]);
        if (!x || !y || std::abs(*x) > kMaxCoordinate || std::abs(*y) > kMaxCoordinate) return fail("X and Y are numbers");
        auto e = AXUIElement::uiElementAtCoordinate(AXPoint{*x, *y});
        if (!e) return fail("no element there");
        return printJson(elementSummary(e));
    }
    // Negative on purpose: runAx takes 0 and above as the result of a handled command.
    return -1;
}

}  // namespace
// ---- end applications ----

int runAx(const Args& args) {
    if (args.empty()) {
        std::cerr << kAxUsage;
        return 1;
    }
    const std::string& what = args[0];
    Args rest(args.begin() + 1, args.end());
    if (what == "touch") return runTouch(rest);
    if (what == "crown") return runCrown(rest);
    if (what == "button") return runButton(rest);
    if (what == "notify") return runNotifyKind(rest);
    if (what == "inspect") return runInspect(rest);
    if (what == "app-events") return runAppEvents(rest);
    if (what == "screenshot") return runAxScreenshot(rest);
    // Must stay ahead of the usage text at the end, since that is where a word unknown to both
    // functions lands.
    if (int r = runApplications(what, rest); r >= 0) return r;
    // The device's screen-reader switch: written and announced, so the launcher starts the
    // screen reader (on) or the running one says goodbye and ends (off).
    if (what == "screenreader" && rest.size() == 1 && (rest[0] == "on" || rest[0] == "off")) {
        // A "screenreader" with any other argument does not get here and ends at the usage text.
        if (!device::setScreenReaderEnabled(rest[0] == "on")) return fail("the screen-reader switch could not be written");
        return 0;
    }
    if (what == "sender") {
        const uint64_t id = AXEventServer::shared().senderID();
        // An id of 0 is taken to mean that there is no server.
        if (!id) return fail("the accessibility server is not there");
        std::cout << "0x" << std::hex << id << std::dec << "\n";
        return 0;
    }
    if (what == "events") {
        auto events = AXEventServer::shared().copyServerEvents();
        if (!events) return fail(events.error().localizedDescription());
        return printJson(*events);
    }
    if (what == "ui-messages") {
        auto messages = AXUIServerClient::copyServerMessages();
        if (!messages) return fail(messages.error().localizedDescription());
        return printJson(*messages);
    }
    // The three zoom tests depend on their order: the exact "touch on|off" form, then "level",
    // then an error for other arguments. Only a bare "zoom" gets past them to the record printed
    // further down.
    if (what == "zoom" && rest.size() == 2 && rest[0] == "touch" && (rest[1] == "on" || rest[1] == "off")) {
        auto set = AXZoomService::shared().setSystemZoom(rest[1] == "on", std::nullopt);
        return set ? 0 : fail(set.error().localizedDescription());
    }
    if (what == "zoom" && !rest.empty() && rest[0] == "level") {
        if (rest.size() != 2 && rest.size() != 6) return fail("ax zoom level takes LEVEL [X Y WIDTH HEIGHT]");
        std::vector<double> v;
        for (size_t i = 1; i < rest.size(); ++i) {
            auto n = number(rest[i]);
            if (!n) return fail("not a number: " + rest[i]);
            v.push_back(*n);
        }
        AXRect frame;
        // The level is v[0], so a frame means five numbers: "level 2 0 0 100 50" gives level 2 and
        // the frame 0,0,100,50. With the level alone, the default-constructed frame is passed.
        if (v.size() == 5) frame = AXRect{v[1], v[2], v[3], v[4]};
        auto set = AXZoomService::shared().setSystemZoom(std::nullopt, v[0], frame);
        return set ? 0 : fail(set.error().localizedDescription());
    }
    if (what == "zoom" && !rest.empty()) return fail("ax zoom takes touch on|off or level LEVEL [X Y WIDTH HEIGHT]");
    if (what == "notifications" || what == "zoom") {
        // Bare "zoom" and "notifications" share this path and differ only in the name of the
        // record asked for.
        auto items = copySystemServerRecord(what == "zoom" ? "zoom" : "notifications");
        if (!items) return fail(items.error().localizedDescription());
        return printJson(*items);
    }
    std::cerr << kAxUsage;
    return fail("unknown ax command " + what);
}

}  // namespace kestrosctl
