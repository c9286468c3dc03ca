/*
 * Gathers the daemon's free functions for identifiers, file locations, preference and policy
 * checks, root queues, error classification and URL checks. The library path, the experiment
 * answer and the shared root queue live in process-wide variables, guarded by a mutex or atomic,
 * and reset hooks clear them. The error predicates build on each other: the session retry rule
 * narrows the connection retry rule, which itself excludes unreachable and final peer errors. The
 * speech-file lookup decodes its URL first, then compares resolved paths with the log directory.
 */
#include "velorad/Daemon/VLDUtilities.h"

#include <cctype>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/lks/Service.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/NetError.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/security/PasscodeStore.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Speech/VLDSpeechLog.h"

using kestros::Error;

std::string VLDCreateUUIDString() { return kestros::UUID::createString(); }

std::string VLDCreateDomainObjectIdentifier() { return "amos://" + VLDCreateUUIDString(); }

std::string VLDCommittedDomainObjectIdentifier(const std::string& identifier) {
    return identifier + "?committed=yes";
}

bool isAMOSIdentifier(const std::string& url) {
    // Schemes compare without regard to case.
    constexpr std::string_view prefix = "amos://";
    // The bare prefix with nothing after it is no identifier. This test also keeps the loop below
    // within the string.
    if (url.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
}

std::string VLDCreateCommandKey(const std::string& domain, const std::string& commandClass) {
    return domain + "#" + commandClass;
}

namespace {
std::mutex gLibraryLock;
std::optional<std::filesystem::path> gLibraryDirectory;  // once per process (tests start over)
}  // namespace

std::filesystem::path VLDAssistantLibraryDirectoryURL() {
    static std::once_flag once;
    // Only the hook is registered once; the path itself is computed again on the first call after
    // each reset.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(gLibraryLock);
            gLibraryDirectory.reset();
        });
    });
    std::lock_guard l(gLibraryLock);
    if (!gLibraryDirectory) {
        gLibraryDirectory = kestros::af::AFSharedResourcesDirectory() / "Library" / "Assistant";
        // A failed creation is dropped and the path is cached all the same, so a returned path
        // does not prove that the directory exists.
        std::error_code ignored;
        std::filesystem::create_directories(*gLibraryDirectory, ignored);
    }
    return *gLibraryDirectory;
}

std::filesystem::path VLDManagedObjectsDatabaseURL() { return VLDAssistantLibraryDirectoryURL() / "ManagedObjects.sqlite"; }

void VLDEnsureAssistantLibraryDirectory() { (void)VLDAssistantLibraryDirectoryURL(); }

std::string hexStringFromBytes(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two digits per byte, high half first: the bytes 0x0a 0xf3 give "0af3", and a length of 0
    // gives an empty string.
    std::string out(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

void VLDPostSyncNeededNotification() { kestros::notify::notify_post(kVLDSyncNeededNotification); }

void VLDPostSessionDidFinishNotification() { kestros::notify::notify_post(kVLDSessionDidFinishNotification); }

bool VLDIsLanguageSupported(const std::optional<std::string>& code) {
    if (!code) return false;
    // When there is a list, it alone decides, even about en-US; the fallback below applies only
    // without one.
    if (auto list = kestros::af::AFPreferencesSupportedLanguages())
        return std::find(list->begin(), list->end(), *code) != list->end();
    return *code == "en-US";
}

bool VLDIsCurrentLanguageSupported() { return VLDIsLanguageSupported(VLDPreferences::sharedPreferences().languageCode()); }

std::optional<bool> VLDForcedHourCycle() {
    auto set = [](const char* key) {
        auto v = kestros::prefs::copyAppValue(key, kestros::prefs::kAnyApplication);
        return v && v->truthValue();
    };
    // The 24-hour key is asked first and wins when both are set. A key that is present but false
    // counts as unset, so nullopt means that neither format is forced.
    if (set("QuillonICUForce24HourTime")) return true;
    if (set("QuillonICUForce12HourTime")) return false;
    return std::nullopt;
}

bool VLDIsProfanityFilterForced() {
    namespace mdm = kestros::prefs::mdm;
    return mdm::effectiveBoolValue(mdm::kForceAssistantProfanityFilter) == mdm::kBoolYes;
}

bool VLDIsVoiceDialingRestricted() {
    namespace mdm = kestros::prefs::mdm;
    return mdm::effectiveBoolValue(mdm::kAllowVoiceDialing) == mdm::kBoolNo;
}

// Compared with No rather than with Yes, so any other policy value leaves continuation allowed.
// Voice dialing above likewise counts as restricted only on No, while the profanity filter needs a
// Yes.
bool VLDIsActivityContinuationAllowed() {
    namespace mdm = kestros::prefs::mdm;
    return mdm::effectiveBoolValue(mdm::kAllowActivityContinuation) != mdm::kBoolNo;
}

namespace {
// Computed once per process; tests start over.
std::atomic<int> gExperimentGroup{-1};
}  // namespace

bool VLDIsExperimentGroupDevice() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset([] { gExperimentGroup = -1; }); });
    int known = gExperimentGroup.load();
    // -1 marks an answer not yet computed. Both 0 and 1 are cached, so a missing or non-string
    // preference is not looked up again until a reset.
    if (known < 0) {
        auto v = kestros::prefs::copyAppValue("ExperimentGroup", "com.quillon.da");
        known = (v && v->isString() && v->stringValue() == "trekmor") ? 1 : 0;
        gExperimentGroup = known;
    }
    return known == 1;
}

bool VLDIsPeltoDevice() { return kestros::af::AFIsPelto(); }

bool VLDIsNotPeltoDevice() { return !VLDIsPeltoDevice(); }

bool VLDHasUnlockedSinceBootExceptPelto() { return !VLDIsPeltoDevice() && kestros::af::AFHasUnlockedSinceBoot(); }

bool VLDIsFirstUnlockNotification(const std::string& name) {
    return name == kestros::security::keybag::kFirstUnlockNotification;
}

void VLDPowerLogEvent(const std::string& eventName, const kestros::plist::Value& payload) {
    constexpr int kAgent = 38;
    // Name and payload are captured by value, because the caller's references may end before the
    // task runs.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility)->async([eventName, payload] {
        if (!kestros::metrics::powerLogShouldLogRegisteredEvent(kAgent, "velorad")) return;
        kestros::metrics::powerLogRegisteredEvent(kAgent, eventName, payload);
    });
}

void VLDStartDataSpinny(const std::optional<std::string>& bundleIdentifier) {
    kestros::af::AFLog(6, kestros::af::AFLogContext::Daemon, "*** Turning on data spinny");
    VLDSetNetworkActivityIndicator(true, bundleIdentifier);
}

void VLDStopDataSpinny(const std::optional<std::string>& bundleIdentifier) {
    kestros::af::AFLog(6, kestros::af::AFLogContext::Daemon, "*** Turning off data spinny");
    VLDSetNetworkActivityIndicator(false, bundleIdentifier);
}

void VLDSetNetworkActivityIndicator(bool on, const std::optional<std::string>& bundleIdentifier) {
    // The status bar belongs to the phone shell; until its client library is part of the
    // platform layer the request stops here, off the caller's queue as it will run then.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([on, bundleIdentifier] {
        kestros::af::AFLog(7, kestros::af::AFLogContext::Daemon, "Network activity {} for {}", on ? "on" : "off",
                           bundleIdentifier.value_or("all applications"));
    });
}

void VLDRootQueueConfigureThread(int priority) {
    using kestros::dispatch::Thread;
    // The policy stays; only the priority changes, then it becomes fixed and capped.
    Thread::setCurrentPriority(priority);
    Thread::setCurrentTimeSharing(false);
    // If the CPU limit cannot be set, time sharing is switched back on, so the thread does not
    // keep a fixed priority without a cap.
    if (!Thread::setCurrentCpuLimit(10, 50)) Thread::setCurrentTimeSharing(true);
}

kestros::dispatch::QueuePtr VLDCreateRootQueue(const std::optional<std::string>& label, int priority) {
    // hardware_concurrency may return 0 when the count is unknown. The floor covers that: 0 or 1
    // gives a width of 2, and 8 gives 8.
    size_t width = std::max(2u, std::thread::hardware_concurrency());
    return kestros::dispatch::Queue::createThreadPool(label.value_or(""), width,
                                                      [priority] { VLDRootQueueConfigureThread(priority); });
}

namespace {
std::mutex gSharedRootQueueLock;
kestros::dispatch::QueuePtr gSharedRootQueue;
}  // namespace

void VLDCreateSharedRootQueue() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(gSharedRootQueueLock);
            gSharedRootQueue.reset();
        });
    });
    // Created before the lock is taken, so callers of VLDGetSharedRootQueue do not wait while the
    // pool is set up.
    auto q = VLDCreateRootQueue(std::nullopt, 46);
    std::lock_guard l(gSharedRootQueueLock);
    gSharedRootQueue = std::move(q);  // an earlier one is released
}

// Yields null until VLDCreateSharedRootQueue has run, and again after a singleton reset; it does
// not create the queue itself.
kestros::dispatch::QueuePtr VLDGetSharedRootQueue() {
    std::lock_guard l(gSharedRootQueueLock);
    return gSharedRootQueue;
}

const char* VLDApplicationStateName(int64_t state) {
    // Values are matched whole, not as flags: 12, the sum of 4 and 8, gives "Unknown".
    switch (state) {
        case 1: return "Terminated";
        case 2: return "Suspended";
        case 4: return "BackgroundRunning";
        case 8: return "ForegroundRunning";
        case 16: return "ProcessServer";
        case 32: return "RunningObscured";
        default: return "Unknown";
    }
}

namespace {

bool inDomain(const Error& e, const char* domain) { return e.domain() == domain; }

}  // namespace

bool vld_isInAssistantErrorDomain(const Error& e) { return inDomain(e, kestros::af::kAFAssistantErrorDomain); }

bool vld_isAssistantNotReadyError(const Error& e) { return vld_isInAssistantErrorDomain(e) && e.code() == 6; }

bool vld_isUnreachableError(const Error& e) {
    // A code means something only together with its domain: 1 is unreachable in the URL error
    // domain but not in the POSIX one.
    const int64_t c = e.code();
    if (inDomain(e, Error::kPosixDomain)) return c == 49 || c == 50 || c == 51;
    if (inDomain(e, kestros::net::kURLErrorDomain)) return c == 1 || c == 2;
    if (inDomain(e, VLDVeloraConnectionErrorDomain)) return c == 4 || c == 5;
    return false;
}

bool vld_isUnrecoverablePeerError(const Error& e) {
    return inDomain(e, VLDPeerStreamConnectionErrorDomain) && (e.code() == 0 || e.code() == 2);
}

bool vld_isRetryableConnectionError(const Error& e) {
    if (vld_isUnreachableError(e)) return false;
    // A companion failure is worth another try unless what the companion ran into is final.
    if (vld_isInAssistantErrorDomain(e) && (e.code() == 1000 || e.code() == 1001)) {
        const auto& under = e.underlying();
        // Looks one level down. Code 1000 around a peer stream error of code 2 is final; around
        // one of code 1, or with nothing underneath, it is retried.
        return !under || !(vld_isUnrecoverablePeerError(*under) || vld_isUnreachableError(*under));
    }
    // Retrying is the default, so an error that must not be retried has to be excluded by a test
    // above.
    return true;
}

bool vld_isRetryableSessionError(const Error& e) {
    // Whatever the connection rule refuses is refused here too; the tests below only take more
    // away. Assistant code 6, the not-ready error, may thus be retried for a connection but not
    // for a session.
    if (!vld_isRetryableConnectionError(e)) return false;
    if (inDomain(e, Error::kPosixDomain) && e.code() == 60) return false;
    if (vld_isInAssistantErrorDomain(e)) {
        const int64_t c = e.code();
        if (c == 1 || c == 6 || c == 300 || c == 301) return false;
    }
    return true;
}

bool vld_isPeerConnectionError(const Error& e) {
    return inDomain(e, VLDPeerStreamConnectionErrorDomain) || inDomain(e, kestros::lks::kLKSErrorDomain);
}

bool vld_isPeerRemoteError(const Error& e) {
    // POSIX codes 32 and 54 count as remote errors yet stay retryable under both retry rules,
    // unlike the unreachable ones.
    return vld_isUnreachableError(e) || (inDomain(e, Error::kPosixDomain) && (e.code() == 32 || e.code() == 54));
}

namespace {

// The scheme of an absolute URL, lower-cased; none when the text is no absolute URL.
std::optional<std::string> urlScheme(const std::string& url) {
    const auto colon = url.find(':');
    // Something must stand on both sides of the first colon: ":5" and "tel:" yield none, while
    // "tel:5" yields "tel".
    if (colon == std::string::npos || colon == 0 || colon + 1 >= url.size()) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    // Scans the whole text, not just the scheme, so a space or control character anywhere refuses
    // it. Bytes above 0x7f pass.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return scheme;
}

}  // namespace

bool VLDIsValidURLString(const std::string& url) { return urlScheme(url).has_value(); }

std::optional<std::string> VLDOutputVoiceLanguageForRecognitionLanguage(const std::optional<std::string>& language) {
    return language;
}

// The completion may be empty. Otherwise it is called before this function returns, with false on
// both paths; the paths differ in what they log.
void VLDOpenSensitiveURLPromptingUnlock(const std::string& url, std::function<void(bool)> completion) {
    const auto scheme = urlScheme(url);
    // urlScheme has lower-cased the scheme, so "HTTPS" matches as well. Text without a valid
    // scheme is refused here too.
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        kestros::af::AFLog(3, kestros::af::AFLogContext::Daemon, "Refusing to open a handed-over URL of scheme {}",
                           scheme.value_or("(none)"));
        if (completion) completion(false);
        return;
    }
    // This device has no workspace to open it in.
    kestros::af::AFLog(4, kestros::af::AFLogContext::Daemon, "No application opens handed-over web pages on this device");
    if (completion) completion(false);
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes are undone before any check, so "%2e%2e" cannot pass as a name.
std::optional<std::string> speechFilePathFromURL(const std::string& url) {
    std::string rest = url;
    constexpr std::string_view scheme = "file://";
    if (rest.compare(0, scheme.size(), scheme) == 0) {
        rest.erase(0, scheme.size());
        constexpr std::string_view localhost = "localhost";
        // Any other host is left in place, so the text does not begin with a slash and the final
        // check refuses it.
        if (rest.compare(0, localhost.size(), localhost) == 0) rest.erase(0, localhost.size());
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // A literal ? or # ends the path, whereas an escaped one (%3F, %23) is decoded below and
        // stays part of the name.
        if (c == '?' || c == '#') break;
        if (c != '%') {
            path += c;
            continue;
        }
        // Both digits must be present: with "%4" at the very end, i + 2 equals the size and the
        // URL is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded text is not decoded again: "%252e"
        // becomes "%2e", not a dot.
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Tested after decoding, so a zero byte written as %00 is found; C file calls would end the
    // path there.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::filesystem::path> VLDSpeechLogFileForURL(const std::string& url, const char* operation) {
    namespace fs = std::filesystem;
    auto refuse = [&](const char* why) -> std::optional<fs::path> {
        kestros::af::AFLog(3, kestros::af::AFLogContext::Daemon, "{} refused speech file {}: {}", operation, url, why);
        return std::nullopt;
    };
    const auto raw = speechFilePathFromURL(url);
    if (!raw) return refuse("not an absolute file path");
    const fs::path path(*raw);
    // Looks at the path as given, since resolving would make the ".." parts disappear. Whole
    // components are compared, so a name such as "a..b" is allowed.
    for (const auto& part : path)
        if (part == "..") return refuse("the path climbs out of its directory");
    std::error_code ec;
    // Links are followed on both sides, so a link inside the directory cannot point out of it.
    const fs::path directory = fs::weakly_canonical(VLDSpeechLog::speechLogDirectory(), ec);
    if (ec) return refuse("the speech-log directory cannot be resolved");
    // weakly_canonical resolves the part that exists and appends the rest, so a file that does not
    // exist yet can still be accepted.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return refuse("the path cannot be resolved");
    auto d = directory.begin();
    auto r = resolved.begin();
    // Goes component by component, because a plain text prefix would let "/a/log2/x" match
    // "/a/log"; here "log2" differs from "log". A path shorter than the directory runs out first
    // and is refused.
    for (; d != directory.end(); ++d, ++r)
        if (r == resolved.end() || *d != *r) return refuse("not in the speech-log directory");
    // Every directory component matched and nothing is left over, so the path names the directory
    // itself.
    if (r == resolved.end()) return refuse("not a file in the speech-log directory");
    // The resolved path is returned rather than the given one, so the caller receives the location
    // that was compared.
    return resolved;
}
