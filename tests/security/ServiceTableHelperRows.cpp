// The named services of the daemons' helpers, surrogates and agents, and the radio's.
//
// Considered and given no row:
// - nearbeld's state feature (kNBRSTATE): the radio's on/off state, open to any client of its
//   user by design.
// meshold's user event agent map and unmap (40001, 40002) and nearbeld's zone registration, each
// a second message on one connection, have their rows in ServiceTableRows.cpp.
// - nearbeld's transfer: not a feature of com.quillon.nearbeld, but a service of the radio.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ServiceTable.h"

namespace kestros::security {

namespace {

// A routine's fixed array of `size` chars holding `text`, as whirlex-routine's int:N words lay
// it out: four bytes a word, in this machine's order.
std::vector<std::string> charArrayWords(const std::string& text, size_t size) {
    std::vector<std::string> words;
    for (size_t at = 0; at < size; at += 4) {
        char bytes[4] = {};
        for (size_t i = 0; i < 4 && at + i < text.size(); ++i) bytes[i] = text[at + i];
        int32_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        words.push_back("int:" + std::to_string(word));
    }
    return words;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// nearbeld's feature client asking for one kind: the feature it is made answers at once with the
// radio's state; a client the daemon does not entitle to the kind is made none and hears nothing.
std::vector<std::string> nearbeldConnect(const char* kind) {
    return {"--root", "{root}", "--timeout", "{wait}", "send", "kConnect=true", std::string("kEventType=") + kind,
            "kProcessName=tableclient"};
}
bool nearbeldSilent(const std::string& s) { return !has(s, "\"kEventType\"") && !has(s, "cannot be reached"); }
bool nearbeldAnswered(const std::string& s) { return has(s, "\"kEventType\""); }

// The mobile helper's routines as whirlex-routine prints their answer: KERN_FAILURE (5) for a
// sender it does not serve. The helper runs as mobile and the daemon that uses it as _wireless,
// whom only the launcher's record of what it started names: its clients are the launcher's jobs
// as _wireless.
constexpr int32_t kStoreTokenRoutine = 8683549;
constexpr size_t kTokenBytes = 256;
constexpr const char* kTableToken = "ServiceTableToken";

// keyvard's scripted client: a refused connection or request says "not entitled" (its own
// words for the daemon's refusal); an answered one ends with "done" and no error.
bool keyvardRefused(const std::string& s) { return has(s, "error ") && has(s, "not entitled"); }

}  // namespace

std::vector<Row> helperRows() {
    using plist::Value;
    return {
        // The agent is sent every launch the daemon asks for, and sets whom the tokens launch.
        // Its check-in has no reply: served, the client hears nothing before its time-out. The
        // agent runs as the mobile user on a device, named to the daemon (_wireless) by the
        // launcher's record: its clients are the launcher's jobs as mobile.
        {"com.quillon.meshold", "com.quillon.meshold",
         {"--root", "{root}", "send", "com.quillon.meshold", R"({"type":{"$uint64":40000},"event_store":{}})",
          "--timeout", "{silence}"},
         "com.quillon.meshold.user_event_agent", Value(true), "_wireless", replyHas(R"("error":1)"),
         silentForTheServedWait, "error EPERM",
         "/usr/local/bin/kestrosctl", nullptr, nullptr, nullptr, "mobile"},
        {"com.quillon.telvane.mobile-helper", "com.quillon.telvane.mobile-helper",
         joined({"--root", "{root}", "com.quillon.telvane.mobile-helper", std::to_string(kStoreTokenRoutine)},
                charArrayWords(kTableToken, kTokenBytes)),
         "com.quillon.telvane.mobile-helper.client", Value(true), "mobile",
         [](const std::string& s) { return has(s, "code 5\n"); }, [](const std::string& s) { return has(s, "code 0\n"); },
         "KERN_FAILURE (code 5)", "/usr/local/bin/whirlex-routine",
         "/var/mobile/Library/Preferences/com.quillon.telvane.mobile-helper.plist", kTableToken, nullptr, "_wireless"},
        // The settings app's check-in as the UI surrogate, with an identifier no prompt waits for:
        // served, it ends at once with no results and no error.
        {"com.quillon.keyvard", "com.quillon.verilo.quillonid.authentication",
         {"--root", "{root}", "--capability", "3", "--context-id", "6B1E0F52-3C9A-4D27-9E58-0A7C41D2B9F3", "--timeout",
          "30"},
         "com.quillon.verilo.uisurrogate", Value(true), "mobile", keyvardRefused,
         [](const std::string& s) { return has(s, "done") && !has(s, "error"); }, "not entitled",
         "/usr/local/bin/keyvard-scripted-client"},
        // The same client's login-code check; the daemon lets in no client without an access level.
        {"com.quillon.keyvard", "com.quillon.verilo.quillonid.authentication",
         {"--root", "{root}", "--username", "table@example.com", "--validate-code", "123456", "--timeout", "30"},
         "com.quillon.verilo.client", Value(true), "mobile", keyvardRefused,
         [](const std::string& s) { return has(s, "done") && !has(s, "error connection"); }, "the connection closed",
         "/usr/local/bin/keyvard-scripted-client"},
        {"com.quillon.nearbeld", "com.quillon.nearbeld", nearbeldConnect("kNBRSCAN"), "com.quillon.nearbeld-scan",
         Value(true), "mobile", nearbeldSilent, nearbeldAnswered, "no feature made (nothing sent back in 5 s)",
         "/usr/local/bin/nearbeldctl", nullptr, nullptr, "\"kEventType\""},
        {"com.quillon.nearbeld", "com.quillon.nearbeld", nearbeldConnect("kNBRSEAMLO"), "com.quillon.nearbeld-seamlo",
         Value(true), "mobile", nearbeldSilent, nearbeldAnswered, "no feature made (nothing sent back in 5 s)",
         "/usr/local/bin/nearbeldctl", nullptr, nullptr, "\"kEventType\""},
        {"com.quillon.nearbeld", "com.quillon.nearbeld", nearbeldConnect("kNBRSWIVRA"), "com.quillon.nearbeld-swivra",
         Value(true), "mobile", nearbeldSilent, nearbeldAnswered, "no feature made (nothing sent back in 5 s)",
         "/usr/local/bin/nearbeldctl", nullptr, nullptr, "\"kEventType\""},
        {"com.quillon.nearbeld", "com.quillon.nearbeld", nearbeldConnect("kNBRDOMILO"), "com.quillon.nearbeld-domilo",
         Value(true), "mobile", nearbeldSilent, nearbeldAnswered, "no feature made (nothing sent back in 5 s)",
         "/usr/local/bin/nearbeldctl", nullptr, nullptr, "\"kEventType\""},
    };
}

}  // namespace kestros::security
