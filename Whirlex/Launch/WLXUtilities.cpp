/*
 * Gathers small helpers that share no state: reachability flags to a network status, rectangles to
 * text and back, dictionary edits, and two helpers for the user interface. The dictionary
 * functions leave their input as it is and return the result as a new value, so a caller must use
 * what comes back. The responder helper looks for the responder in the current chain before asking
 * it to take over.
 */
#include "Whirlex/Launch/WLXUtilities.h"

#include <cstdlib>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/SpringAnimationOptions.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
namespace F = WLXReachabilityFlag;

// Writes one letter for each flag that is set and a dash for each that is not, in fixed places, so
// lines can be compared by column. Reachable and direct with the operation "x" ends in "-R ------d
// x".
std::string WLXReachabilityFlagDescription(uint32_t flags, std::string_view operation) {
    auto c = [&](uint32_t bit, char letter) { return (flags & bit) ? letter : '-'; };
    std::string s = "Reachability Flag Status: ";
    s += c(F::kIsWWAN, 'W');
    s += c(F::kReachable, 'R');
    s += ' ';
    s += c(F::kTransientConnection, 't');
    s += c(F::kConnectionRequired, 'c');
    s += c(F::kConnectionOnTraffic, 'C');
    s += c(F::kInterventionRequired, 'i');
    s += c(F::kConnectionOnDemand, 'D');
    s += c(F::kIsLocalAddress, 'l');
    s += c(F::kIsDirect, 'd');
    s += ' ';
    s += operation;
    return s;
}

WLXNetworkStatus WLXLocalWiFiStatusForFlags(uint32_t flags) {
    WLXLOG(wlx::WLXLogCategory::kConnectionStatus, 4, "{}", WLXReachabilityFlagDescription(flags, "localWiFiStatusForFlags"));
    // Both bits are needed: reachable without direct is not local WiFi.
    return (flags & F::kReachable) && (flags & F::kIsDirect) ? WLXNetworkStatus::ReachableViaWiFi
                                                            : WLXNetworkStatus::NotReachable;
}

WLXNetworkStatus WLXNetworkStatusForFlags(uint32_t flags) {
    WLXLOG(wlx::WLXLogCategory::kConnectionStatus, 4, "{}", WLXReachabilityFlagDescription(flags, "networkStatusForFlags"));
    if (!(flags & F::kReachable)) return WLXNetworkStatus::NotReachable;
    // Tested before the connection-required bit, so a WWAN route counts as reachable even when a
    // connection must still be made.
    if (flags & F::kIsWWAN) return WLXNetworkStatus::ReachableViaWWAN;
    if (!(flags & F::kConnectionRequired)) return WLXNetworkStatus::ReachableViaWiFi;
    // A connection still to be made counts when it can come up on demand or on traffic without the
    // user. Reachable, required and on demand gives WiFi; with intervention required added it
    // gives NotReachable.
    if ((flags & (F::kConnectionOnDemand | F::kConnectionOnTraffic)) && !(flags & F::kInterventionRequired))
        return WLXNetworkStatus::ReachableViaWiFi;
    return WLXNetworkStatus::NotReachable;
}

std::string WLXStringFromRect(const ui::Rect& r) {
    auto n = [](double v) {
        // Narrowing to float drops the tail of double arithmetic: 0.30000000000000004 is written
        // as 0.3.
        std::string s = fmt::format("{}", float(v));
        return s;
    };
    return "{" + n(r.origin.x) + ", " + n(r.origin.y) + "} {" + n(r.size.width) + ", " + n(r.size.height) + "}";
}

// Reads the text WLXStringFromRect writes. In "{1.5, 2.5} {10.5, 20.25}" the braces and commas
// become spaces and the four parts left are x, y, width and height.
ui::Rect WLXRectValue(std::string_view text) {
    std::string s(text);
    for (char& ch : s)
        if (ch == '{' || ch == ',' || ch == '}') ch = ' ';
    // Count only the non-empty parts, and take the numbers from them alone.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        // The last part may have no space after it and then runs to the end of the text.
        if (j == std::string::npos) j = s.size();
        if (j > i) parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    // Fewer than four parts, as in an empty text, give a default rectangle; parts after the fourth
    // are ignored.
    if (parts.size() < 4) return {};
    // strtof gives 0 for a part that does not begin with a number, so such text does not fail the
    // whole rectangle.
    auto f = [](const std::string& p) { return double(std::strtof(p.c_str(), nullptr)); };
    return {f(parts[0]), f(parts[1]), f(parts[2]), f(parts[3])};
}

std::optional<plist::Value> WLXTypeSafeObjectForKey(const plist::Value& dictionary, std::string_view key,
                                                    plist::Type type) {
    const plist::Value* v = dictionary.get(key);
    // The type must match exactly; nothing is converted, and a wrong type looks the same to the
    // caller as a missing key.
    if (!v || v->type() != type) return std::nullopt;
    return *v;
}

plist::Value WLXDictionaryByAddingEntries(const plist::Value& dictionary, const plist::Value& other) {
    if (other.size() == 0) return dictionary;
    std::vector<plist::Entry> entries;
    for (auto& e : dictionary.entries()) {
        // Keys found in both are left out here so that the entry from other wins: a=1, b=2 with
        // b=3, c=4 added gives a=1, b=3, c=4.
        if (other.get(e.first)) continue;
        entries.push_back(e);
    }
    for (auto& e : other.entries()) entries.push_back(e);
    return plist::Value::dictionary(std::move(entries));
}

plist::Value WLXTypeSafeSetObject(const plist::Value& dictionary, const std::optional<plist::Value>& object,
                                  const std::optional<std::string>& key) {
    // A missing object leaves the dictionary unchanged; it does not remove the key.
    if (!object || !key) return dictionary;
    std::vector<plist::Entry> entries;
    for (auto& e : dictionary.entries())
        if (e.first != *key) entries.push_back(e);
    // The old entry was skipped above, so the key is there once: setting a to 3 in a=1, b=2 gives
    // b=2, a=3.
    entries.emplace_back(*key, *object);
    return plist::Value::dictionary(std::move(entries));
}

// Returns false when the responder is already in the chain and nothing had to be asked of it.
bool WLXBecomeFirstResponderIfNotAlreadyInResponderChain(ui::Responder& responder) {
    std::shared_ptr<ui::Window> window;
    std::string className = "Responder";
    if (auto* w = dynamic_cast<ui::Window*>(&responder)) {
        window = std::static_pointer_cast<ui::Window>(w->shared_from_this());
        className = w->className();
    } else if (auto* v = dynamic_cast<ui::View*>(&responder)) {
        window = v->window();
        className = v->className();
    } else if (auto* c = dynamic_cast<ui::ViewController*>(&responder)) {
        // The view is asked for only when it is already loaded; otherwise the key window is used
        // below.
        if (c->isViewLoaded()) window = c->view()->window();
        className = c->className();
    }
    if (!window) window = ui::Window::keyWindow();
    const std::string key = window && window == ui::Window::keyWindow() ? "(KEY)" : "";
    // Walks from the window's first responder upwards, comparing by address. With no window or no
    // first responder the loop is empty and the responder is asked straight away.
    for (auto r = window ? window->firstResponder() : nullptr; r; r = r->nextResponder()) {
        if (r.get() == &responder) {
            WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "[{} becomeFirstResponder]{} unneeded, already in chain", className, key);
            return false;
        }
    }
    if (responder.becomeFirstResponder()) {
        WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "[{} becomeFirstResponder]{}", className, key);
        return true;
    }
    // A refusal is followed by one more attempt, whose outcome goes into the log.
    const bool second = responder.becomeFirstResponder();
    WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "[{} becomeFirstResponder]{} failed{}", className, key,
           second ? ", but succeeded second time" : " twice");
    return true;
}

void WLXAnimateWithParametersFromSpringAnimation(const ui::Spring& spring, double delay, uint32_t options,
                                                 const std::function<void()>& animations,
                                                 std::function<void(bool finished)> completion) {
    // Settling is measured to the same epsilon as the spring's own settling duration.
    ui::animateWithSpringParametersAndOptions(spring.mass(), spring.stiffness(), spring.damping(),
                                              spring.initialVelocity(), 0.001, delay, options, animations,
                                              std::move(completion));
}

}  // namespace whirlex
