#pragma once

// Proxy auto-configuration evaluation: a run-loop source that works out the proxies a target URL
// should use from a configuration script, or from a configuration file named by its URL, and
// reports them to a callback on the loop it is scheduled on.
//
// This engine runs no downloaded code and interprets no script. It is a scripted stand-in: tests
// and the device simulator register, for a script text or a file URL, what the evaluation answers
// (an answer text in the usual form "PROXY host:port; SOCKS host:port; DIRECT", ready proxy
// dictionaries, or an error), after which delay, or that it never answers. An evaluation with no
// registered answer fails with kPacErrorNoEngine.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/net/NetError.h"
#include "kestros/plist/Value.h"

namespace kestros::runloop {
class Source;
}

namespace kestros::net {

// Errors in kNetErrorDomain. The time-out is the one the caller's own timer also produces.
inline constexpr int64_t kPacErrorTimedOut = -1001;
// No answer is registered for the script or file: nothing could evaluate it.
inline constexpr int64_t kPacErrorNoEngine = -1100;
// The answer text does not read as a list of proxies.
inline constexpr int64_t kPacErrorBadAnswer = -1101;

// Keys and values of the proxy dictionaries an evaluation reports.
inline constexpr const char* kPacProxyTypeKey = "ProxyType";  // string, one of the types below
inline constexpr const char* kPacProxyHostKey = "HostName";   // string
inline constexpr const char* kPacProxyPortKey = "PortNumber";  // integer
inline constexpr const char* kPacSOCKSVersionKey = "SOCKSVersion";  // string
inline constexpr const char* kPacSOCKSUserKey = "SOCKSUser";
inline constexpr const char* kPacSOCKSPasswordKey = "SOCKSPassword";
inline constexpr const char* kPacProxyTypeNone = "None";
inline constexpr const char* kPacProxyTypeHTTP = "HTTP";
inline constexpr const char* kPacProxyTypeHTTPS = "HTTPS";
inline constexpr const char* kPacProxyTypeFTP = "FTP";
inline constexpr const char* kPacProxyTypeSOCKS = "SOCKS";
// The SOCKS version value that means version 4 (also in the system's proxy settings); any other
// value is version 5.
inline constexpr const char* kSOCKSVersion4 = "4";
inline constexpr const char* kSOCKSVersion5 = "5";

// proxies: an array of proxy dictionaries, or none with an error.
using PacCallback = std::function<void(std::optional<plist::Value> proxies, std::optional<Error> error)>;

// A source that evaluates once it joins a run loop and performs the callback on that loop. The
// source holds the callback (and what it captures) until it leaves its last loop or is
// invalidated; it calls it at most once. Null for an empty script, URL or target.
std::shared_ptr<runloop::Source> pacCreateRunLoopSourceForScript(const std::string& script,
                                                                 const std::string& targetURL, PacCallback callback);
std::shared_ptr<runloop::Source> pacCreateRunLoopSourceForURL(const std::string& pacURL, const std::string& targetURL,
                                                              PacCallback callback);

// Reads an answer text: entries separated by ";", each "DIRECT", "PROXY host:port",
// "HTTP host:port", "HTTPS host:port", "SOCKS host:port", "SOCKS4 host:port" or "SOCKS5 host:port"
// (a bracketed IPv6 host allowed; a missing port is 0). None for any malformed entry or an empty
// text.
std::optional<plist::Value> pacParseAnswer(std::string_view text);

// The scripted engine's controls. Keys are script texts or file URLs as given. An answer set here
// (tests) wins; otherwise the device's answer file kPacAnswersFile is read at each evaluation (the
// simulator and kestrosctl write it): a dictionary from key to {"answer": text, "proxies": array,
// "error": integer, "delay_ms": integer, "never": boolean}, any of them optional.
inline constexpr const char* kPacAnswersFile = "/tmp/net/pac_answers.plist";
struct PacScriptedAnswer {
    std::optional<std::string> text;            // parsed with pacParseAnswer
    std::optional<plist::Value> proxies;        // handed over as they are (may be malformed)
    std::optional<int64_t> errorCode;           // an error of kNetErrorDomain instead
    std::chrono::nanoseconds delay{0};          // on the process clock
    bool neverAnswers = false;
};
void pacScriptedSetAnswer(const std::string& key, PacScriptedAnswer answer);
// One entry of the answer file; none when it is not a dictionary. Values of the wrong type, and a
// negative delay, read as absent.
std::optional<PacScriptedAnswer> pacScriptedAnswerFromValue(const plist::Value& value);
void pacScriptedReset();
// How many evaluations of this key have started.
size_t pacScriptedEvaluationCount(const std::string& key);
// The target URL of the last evaluation of this key.
std::optional<std::string> pacScriptedLastTarget(const std::string& key);

}  // namespace kestros::net
