#pragma once
// The simulated ePDG behind every IKE session of kestros::kx. Its behaviour is a script: the
// addresses, DNS servers and P-CSCF it assigns, the traffic selectors it negotiates, whether it
// accepts or rejects a session (with a reason such as 2014) and how MOBIKE and dead-peer detection
// end. Tests set the script in process; on a running device `kestrosctl kx script FILE` writes it
// to the device root, where each new session reads it.
//
// Script keys (a dictionary, every key optional):
//   "Outcome"                 "connect" (default), "reject" or "silent" (never answers)
//   "RejectReason"            integer, default 2014
//   "DelayMs"                 integer 0-600000: how long the ePDG takes to answer
//   "IPv4Address", "IPv4Netmask", "IPv6Address", "IPv6Netmask"   strings ("" assigns none)
//   "DNS", "PCSCF"            arrays of address strings (IPv6 when they hold ':')
//   "TrafficSelectorsLocal", "TrafficSelectorsRemote"   arrays of {"TSProtocol","TSType","TSStartAddress"}
//   "Mobile"                  bool, default true (the peer supports MOBIKE)
//   "MOBIKE"                  "success" (default) or "fail"; "MOBIKEReason" integer
//   "DPD"                     "alive" (default) or "timeout"; "DPDReason" integer, default 2001
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::kx {

struct EpdgScript {
    enum class Outcome { Connect, Reject, Silent };
    Outcome outcome = Outcome::Connect;
    int32_t rejectReason = 2014;
    int64_t delayMs = 0;
    std::string ipv4Address = "10.64.0.2";
    std::string ipv4Netmask = "255.255.255.255";
    std::string ipv6Address;
    std::string ipv6Netmask;
    std::vector<std::string> dns = {"10.64.0.53"};
    std::vector<std::string> pcscf = {"10.64.1.10"};
    plist::Value trafficSelectorsLocal;
    plist::Value trafficSelectorsRemote;
    bool mobile = true;
    bool mobikeSucceeds = true;
    int32_t mobikeReason = 0;
    bool dpdAnswers = true;
    int32_t dpdReason = 2001;

    EpdgScript();
    // A clear error for a wrong type or an unknown outcome; unknown keys are ignored.
    static Result<EpdgScript> fromValue(const plist::Value& value);
    plist::Value toValue() const;
    // The configuration attributes of the IKE SA: [{"Name": "AssignedIPv4Address", "Address": ...}, ...].
    plist::Value configurationAttributes() const;
};

// Any plist form, at most 64 KiB.
Result<EpdgScript> parseScript(std::string_view bytes);
// "/tmp/kx/script.plist", resolved under the device root.
std::string scriptFilePath();

class Epdg {
public:
    static Epdg& shared();

    // In-process script; it wins over the device's script file until cleared.
    void setScript(EpdgScript script);
    void clearScript();
    // Whether this device has an ePDG at all: an in-process script, or the device's script file.
    bool isConfigured() const;
    // The script a new session uses: the in-process one, else the device's file, else the defaults.
    EpdgScript currentScript() const;

    // Controls on the sessions that are up (tests, kestrosctl): each gets a disconnect (0x1101)
    // with the reason; a child-SA down; the IPsec service going away.
    size_t drop(int32_t reason = 2001);
    size_t childDown(int32_t reason);
    size_t serviceGone(int32_t reason = -1);
    size_t connectedSessions() const;

private:
    Epdg() = default;
};

}  // namespace kestros::kx
