/*
 * Decides whether an incoming call may ring, from the block list, Do Not Disturb and the allow
 * list in preferences. Caller IDs and list entries go through the same normalization before they
 * are compared. The decision can be had directly or through a queued call that replies later.
 */
#include "kestros/dwx/IncomingCallFilter.h"

#include <cctype>

#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"

const char* const ICFUnknownID = "ICFUnknownID";
const char* const ICFServiceIdentifierTelephony = "com.quillon.dialwick.telephony";
const char* const ICFServiceIdentifierVisoral = "com.quillon.dialwick.visoral";

namespace kestros::dwx {

namespace {

// The id must already be normalized; entries are normalized here as they are read, so users'
// punctuation in the settings doesn't matter.
bool listContains(const std::optional<prefs::Value>& list, const std::string& id) {
    if (!list || !list->isArray()) return false;
    for (const auto& entry : list->elements()) {
        if (entry.isString() && normalizedCallerId(entry.stringValue()) == id) return true;
    }
    return false;
}

std::optional<prefs::Value> readSetting(const char* key) {
    return prefs::copyValue(key, kIncomingCallFilterDomain, "mobile", prefs::kAnyHost);
}

}  // namespace

// A letter or an at sign makes the ID an address, which is only lowercased. Otherwise digits,
// star, hash and a leading plus are kept, so "+1 (212) 555-0100" becomes "+12125550100". No
// country code is added, so that form does not match "2125550100".
std::string normalizedCallerId(std::string_view callerId) {
    bool numeric = !callerId.empty();
    for (char c : callerId) {
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '@') {
            numeric = false;
            break;
        }
    }
    std::string out;
    if (!numeric) {
        for (char c : callerId) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return out;
    }
    for (char c : callerId) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') out.push_back(c);
        else if (c == '+' && out.empty()) out.push_back(c);
    }
    return out;
}

IncomingCallDecision evaluateIncomingCall(std::string_view callerId, std::string_view serviceIdentifier) {
    // Another process may have changed the settings since the last call.
    prefs::synchronize(kIncomingCallFilterDomain, "mobile", prefs::kAnyHost);
    bool unknown = callerId.empty() || callerId == ICFUnknownID;
    std::string id = unknown ? std::string() : normalizedCallerId(callerId);
    IncomingCallDecision decision;
    // The block list comes first, so a caller on both lists is blocked. Unknown callers have no ID
    // to look up, which means they skip both lists and are refused whenever Do Not Disturb is on.
    if (!unknown && listContains(readSetting("BlockedCallers"), id)) {
        decision = {false, true};
    } else {
        auto dnd = readSetting("DoNotDisturb");
        if (dnd && dnd->boolValue() && (unknown || !listContains(readSetting("AllowedCallers"), id))) {
            decision = {false, false};
        }
    }
    log::message(log::kDebug, "Incoming call filter for service {}: allow={} blocked={}", serviceIdentifier,
                 decision.allow, decision.blocked);
    return decision;
}

}  // namespace kestros::dwx

void ICFCallProviderShouldAllowIncomingCallWithQueue(std::string_view callerId,
                                                     std::string_view serviceIdentifier,
                                                     kestros::dispatch::QueuePtr queue, ICFReplyBlock reply) {
    if (!reply) return;
    if (!queue) queue = kestros::dispatch::Queue::main();
    // The platform's filter answers later, never inside the caller's turn.
    auto global = kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInitiated);
    // The views are copied into strings because the caller's buffers may be gone by the time this
    // runs. The closure is mutable so that reply can be moved on to the second one, which runs on
    // the queue the caller chose.
    global->async([id = std::string(callerId), service = std::string(serviceIdentifier), queue,
                   reply = std::move(reply)]() mutable {
        auto decision = kestros::dwx::evaluateIncomingCall(id, service);
        queue->async([reply = std::move(reply), decision] { reply(decision.allow, decision.blocked); });
    });
}
