// kestrosctl notify: posts, reads and writes named notifications and waits for them.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace kestrosctl {

namespace {

using namespace kestros::notify;

// Runs one notification command per call and turns its outcome into an exit status. Posting and
// the two state commands use the notify_ functions, where reading or writing a state needs a token
// that is registered first and cancelled afterwards. Waiting registers a callback on the broker
// itself and sleeps on a condition variable until the callback or the time-out ends it. Numbers
// are parsed strictly before the broker is contacted.
const char* kNotifyUsage =
    "usage: kestrosctl notify post NAME\n"
    "       kestrosctl notify get-state NAME          (prints the state in decimal)\n"
    "       kestrosctl notify set-state NAME VALUE    (decimal or 0x hex, 64 bits)\n"
    "       kestrosctl notify wait NAME [--timeout SECONDS]\n"
    "These reach the broker of the launcher running for the device root; without one they reach\n"
    "this process's own broker (with a warning), and no state is kept from one kestrosctl run to\n"
    "the next.\n";

// For a command line of the wrong shape; a bad value or a refused request gets the error line
// without the usage text.
int usage(const std::string& message) {
    std::cerr << kNotifyUsage;
    return fail("notify: " + message);
}

// A status without a case here still gets a word, so failStatus can pass on whatever code it
// receives.
const char* statusText(uint32_t status) {
    switch (status) {
    case NOTIFY_STATUS_INVALID_NAME: return "invalid name";
    case NOTIFY_STATUS_INVALID_TOKEN: return "invalid token";
    case NOTIFY_STATUS_INVALID_REQUEST: return "invalid request";
    case NOTIFY_STATUS_NOT_AUTHORIZED: return "not authorized";
    default: return "failed";
    }
}

int failStatus(const std::string& what, const std::string& name, uint32_t status) {
    return fail("notify " + what + " " + name + ": " + statusText(status));
}

std::optional<uint64_t> parseValue(const std::string& text) {
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // "0xff" is read as base 16 from its third character and gives 255. A bare "0x" stays decimal
    // and is refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    // from_chars would take a leading sign or stop at junk; only bare digits are a value.
    if (first == last || *first == '-' || *first == '+') return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value, base);
    // A value beyond 64 bits, such as 18446744073709551616, sets ec and is refused, not wrapped to
    // 0.
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

std::optional<double> parseSeconds(const std::string& text) {
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars accepts "inf" and "nan" for a double, and NaN is not below 0, so the isfinite
    // test is needed to keep both out of the deadline arithmetic.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

int post(const std::string& name) {
    uint32_t status = notify_post(name.c_str());
    return status == NOTIFY_STATUS_OK ? 0 : failStatus("post", name, status);
}

int getState(const std::string& name) {
    int token;
    uint32_t status = notify_register_check(name.c_str(), &token);
    if (status != NOTIFY_STATUS_OK) return failStatus("get-state", name, status);
    uint64_t state = 0;
    status = notify_get_state(token, &state);
    // Cancelled before the status is looked at, so the token is released whether or not the read
    // worked.
    notify_cancel(token);
    if (status != NOTIFY_STATUS_OK) return failStatus("get-state", name, status);
    std::cout << state << "\n";
    return 0;
}

int setState(const std::string& name, const std::string& text) {
    // Parsed before registering, so a bad value leaves no token to cancel.
    auto value = parseValue(text);
    if (!value) return fail("notify set-state: invalid value " + text + " (decimal or 0x hex, 64 bits)");
    int token;
    uint32_t status = notify_register_check(name.c_str(), &token);
    if (status != NOTIFY_STATUS_OK) return failStatus("set-state", name, status);
    status = notify_set_state(token, *value);
    notify_cancel(token);
    return status == NOTIFY_STATUS_OK ? 0 : failStatus("set-state", name, status);
}

int wait(const std::string& name, std::optional<double> timeoutSeconds) {
    std::mutex mutex;
    std::condition_variable cv;
    bool posted = false;
    // Straight on the broker: its callback may come on any thread, and this tool runs no queues.
    auto b = broker();
    // The callback writes to this function's locals by reference, so the registration is cancelled
    // before they go. The flag also keeps a post that arrives before the wait below begins, which
    // a bare notify_all would lose.
    auto id = b->registerName(name, [&](Broker::RegistrationId) {
        std::lock_guard l(mutex);
        posted = true;
        cv.notify_all();
    });
    if (!id) return fail("notify wait " + name + ": " + id.error().localizedDescription());

    std::unique_lock l(mutex);
    if (!timeoutSeconds) {
        cv.wait(l, [&] { return posted; });
    } else {
        // The cap of 1e9 seconds keeps the product at 1e18 nanoseconds, within int64_t; a larger
        // time-out could overflow the conversion. A time-out of 2.5 adds 2500000000.
        const int64_t deadline =
            kestros::time::monotonicNanoseconds() + int64_t(std::min(*timeoutSeconds, 1e9) * 1e9);
        while (!posted) {
            // The time left is worked out again after each wake-up, so a spurious one does not
            // restart the time-out: woken after 1 s of 2.5, it waits 1.5 more.
            int64_t left = deadline - kestros::time::monotonicNanoseconds();
            if (left <= 0) break;
            cv.wait_for(l, std::chrono::nanoseconds(left));
        }
    }
    bool done = posted;
    // Unlocked before the cancel, so that a callback waiting for the mutex can finish.
    l.unlock();
    (void)b->cancel(*id);
    return done ? 0 : fail("notify wait " + name + ": timed out");
}

}  // namespace

int runNotify(const Args& args) {
    if (args.empty()) return usage("missing command");
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kNotifyUsage;
        return 0;
    }
    if (command == "post" && args.size() == 2) return post(args[1]);
    if (command == "get-state" && args.size() == 2) return getState(args[1]);
    if (command == "set-state" && args.size() == 3) return setState(args[1], args[2]);
    if (command == "wait" && (args.size() == 2 || args.size() == 4)) {
        // Left empty without --timeout, which makes wait block until a post comes.
        std::optional<double> timeout;
        if (args.size() == 4) {
            if (args[2] != "--timeout") return usage("unknown option " + args[2]);
            timeout = parseSeconds(args[3]);
            if (!timeout) return fail("notify wait: invalid time-out " + args[3]);
        }
        return wait(args[1], timeout);
    }
    // The right argument counts have returned above, so a known command gets here only with a
    // wrong count, such as --timeout without its seconds.
    if (command == "post" || command == "get-state" || command == "set-state" || command == "wait")
        return usage("wrong arguments for " + command);
    return usage("unknown command " + command);
}

}  // namespace kestrosctl
