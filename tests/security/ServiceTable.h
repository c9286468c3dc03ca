// The rows of the service table: one request per named service that needs an entitlement, and how
// the service answers a client that holds it and one that does not.

#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::security {

// One request of a service that needs an entitlement, and how the service tells its answer.
struct Row {
    const char* job;  // the launcher's job that serves it
    const char* service;
    // The client's words after its program: kestrosctl send's JSON request, or a tool's arguments
    // ("{root}" stands for the device root; "{wait}" for how long a client waits for what the
    // service sends: briefly when it should be refused, long when it should be served;
    // "{silence}" for how long a client that the service answers with silence waits: briefly
    // when it should be refused, kServedWaitSeconds when it should be served).
    std::vector<std::string> words;
    const char* entitlement;
    plist::Value value;  // the entitlement's value that grants the request
    // The device user the clients run as, one of the service's clients; with clientUser, the
    // service's own user instead.
    const char* user;
    // The service's own no, as the client saw it: its error reply, or the connection closed.
    std::function<bool(const std::string&)> refused;
    std::function<bool(const std::string&)> served;
    const char* refusalText;  // for the failure message
    // The root's program the clients are copies of; kestrosctl's send by default.
    const char* tool = "/usr/local/bin/kestrosctl";
    // Where the request changes what the service keeps: the file it keeps it in (as the device
    // names it) and what shows the change, absent after each refusal and there once served.
    const char* stateFile = nullptr;
    const char* stateMark = nullptr;
    // What a client that waits for the service's messages prints once served (it is then stopped).
    const char* enough = nullptr;
    // A service whose clients are of another user on the device (`user` is then the service's
    // own): the clients run as this user, started by the launcher as jobs, so that the service
    // names them by the launcher's record of what it started; the entitled program started by
    // hand as this user, which the launcher did not start, is refused too.
    const char* clientUser = nullptr;
    // A state the service is served in at all, put in the device after its root is laid out and
    // before its programs start (false: it could not be); such a row gets a device of its own.
    std::function<bool()> setUp = nullptr;
};

inline bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
// kestrosctl prints a reply as JSON on a line of its own.
inline bool replied(const std::string& s) { return s.rfind('{', 0) == 0 || has(s, "\n{"); }
inline bool closedOnClient(const std::string& s) {
    return !replied(s) && (has(s, "Connection interrupted") || has(s, "not sent: sendmsg: Broken pipe"));
}
inline std::vector<std::string> send(const char* service, const char* json) {
    return {"--root", "{root}", "send", service, json, "--timeout", "30"};
}


// How long a client that a service answers with silence waits: briefly when it should be refused
// (the refusal closes its connection long before), longer when it should be served.
inline constexpr const char* kRefusedWaitSeconds = "5";
inline constexpr const char* kServedWaitSeconds = "10";
// The longest a served client waits for what the service sends (it stops once it has it).
inline constexpr const char* kServedAnswerSeconds = "30";
// kestrosctl send's words when the served wait passed without a reply.
inline bool silentForTheServedWait(const std::string& s) {
    return !replied(s) && has(s, (std::string("no reply within ") + kServedWaitSeconds + " s").c_str());
}

inline plist::Value strings(std::initializer_list<const char*> items) {
    std::vector<plist::Value> v;
    for (const char* i : items) v.emplace_back(std::string(i));
    return plist::Value::array(std::move(v));
}
inline std::function<bool(const std::string&)> replyHas(const char* part) {
    return [part](const std::string& s) { return replied(s) && has(s, part); };
}
inline std::function<bool(const std::string&)> replyLacks(const char* part) {
    return [part](const std::string& s) { return replied(s) && !has(s, part); };
}

// The daemons' services; their helpers', surrogates' and agents'; the shell's; the platform's UI
// services the shell serves.
std::vector<Row> daemonRows();
std::vector<Row> helperRows();
std::vector<Row> whirlexRows();
std::vector<Row> uiRows();

}  // namespace kestros::security
