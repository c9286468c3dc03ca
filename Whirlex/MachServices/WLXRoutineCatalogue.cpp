#include "Whirlex/MachServices/WLXRoutineCatalogue.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Whirlex/MachServices/WLXMachAuthentication.h"
#include "Whirlex/MachServices/WLXMachReplies.h"
#include "kestros/base/Strings.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::mach;
using T = MigType;
using plist::Value;

namespace {

// ---- argument helpers -----------------------------------------------------------------------

std::optional<std::string> text(const MigValue& v) {
    const auto& s = std::get<std::string>(v);
    if (!strings::isValidUtf8(s)) return std::nullopt;
    return s;
}
int32_t int32Arg(const MigValue& v) { return std::get<int32_t>(v); }
bool boolArg(const MigValue& v) { return std::get<bool>(v); }
const std::vector<uint8_t>& dataArg(const MigValue& v) { return std::get<std::vector<uint8_t>>(v); }

// Property lists from callers are bounded before decoding.
constexpr size_t kMaxPropertyListBytes = 1 << 20;
constexpr size_t kMaxArchiveBytes = 8 << 20;

std::optional<Value> decodePropertyList(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() > kMaxPropertyListBytes) {
        if (error) *error = "property list of " + std::to_string(bytes.size()) + " bytes is too large";
        return std::nullopt;
    }
    auto r = plist::decode(std::span<const uint8_t>(bytes));
    if (!r) {
        if (error) *error = r.error().localizedDescription();
        return std::nullopt;
    }
    return *r;
}

// The app whose process sent the call: the pid names it only while the process the shell
// launched for it is the sender (a later process with its pid is not the app).
std::optional<WLXMachApplicationInfo> callerApplication(WLXRoutineCall& c) {
    auto app = c.backend.applicationWithPid(pid_t(audit_token_to_pid(c.token)));
    if (app && app->startTime != 0 && app->startTime != audit_token_to_start_time(c.token)) return std::nullopt;
    return app;
}

// The platform authenticator; a refusal is logged under the handler's name.
bool authenticated(WLXRoutineCall& c, const char* handler) {
    bool ok = false;
    WLXServiceClientAuthenticator::sharedInstance().authenticateAuditToken(
        c.token, [&](bool authenticated, const std::optional<Error>& error) {
            ok = authenticated;
            if (!ok)
                KESTROS_LOG(log::kErr, "Authentication failure: {} is not permitted to call {}",
                            error ? error->localizedDescription() : std::string("(null)"), handler);
        });
    return ok;
}

bool entitled(WLXRoutineCall& c, const char* entitlement, const char* signature) {
    if (WLXAuditTokenHasEntitlement(c.token, entitlement)) return true;
    KESTROS_LOG(log::kErr, "Entitlement {} required to use {}", entitlement, signature);
    return false;
}

// Test hooks that inject inputs are for internal installs or entitled callers only.
constexpr const char* kTestingEntitlement = "com.quillon.whirlex.testing";
bool mayUseTestHook(WLXRoutineCall& c, const char* handler) {
    if (c.backend.isInternalInstall() || WLXAuditTokenHasEntitlement(c.token, kTestingEntitlement)) return true;
    KESTROS_LOG(log::kErr, "Entitlement {} required to use {}", kTestingEntitlement, handler);
    return false;
}

kern_return_t stringResult(WLXRoutineCall& c, const std::optional<std::string>& s) {
    if (!s || s->size() + 1 > kMaxStringCount) return KERN_INVALID_ARGUMENT;
    c.results.emplace_back(*s);
    return KERN_SUCCESS;
}

kern_return_t plistResult(WLXRoutineCall& c, const std::optional<Value>& value) {
    std::vector<uint8_t> bytes;
    kern_return_t kr = WLXSerializeReplyPropertyList(value, bytes);
    if (kr == KERN_SUCCESS) c.results.emplace_back(std::move(bytes));
    return kr;
}

Value stringArray(const std::vector<std::string>& strings) {
    std::vector<Value> v;
    for (auto& s : strings) v.emplace_back(s);
    return Value::array(std::move(v));
}

// ---- the wallpaper image an archive may hold --------------------------------------------------

class WLXWallpaperImage : public plist::Archivable {
public:
    std::string className() const override { return "WLXWallpaperImage"; }
    void encodeWithCoder(plist::Archiver& coder) const override { coder.encodeData("imageData", data); }
    static Result<std::shared_ptr<WLXWallpaperImage>> decode(plist::Unarchiver& coder) {
        auto image = std::make_shared<WLXWallpaperImage>();
        if (auto d = coder.decodeData("imageData")) image->data = std::move(*d);
        return image;
    }
    plist::Bytes data;
};

// ---- alert-suppression contexts ---------------------------------------------------------------

kern_return_t applyAlertSuppressionContexts(WLXRoutineCall& c, const Value& value, const char* handler) {
    auto caller = callerApplication(c);
    if (!caller) return KERN_FAILURE;
    auto top = c.backend.topActiveApplication();
    if (!top || top->bundleIdentifier != caller->bundleIdentifier) return KERN_FAILURE;
    if (!value.isDictionary()) {
        KESTROS_LOG(log::kErr, "Invalid argument: {} must be an NSDictionary {}", value.description(), handler);
        return KERN_FAILURE;
    }
    std::map<std::string, std::set<std::string>> contexts;
    bool onlyOwn = true;
    for (const auto& [key, array] : value.entries()) {
        if (!array.isArray()) {
            KESTROS_LOG(log::kErr, "Invalid argument: {} must be an NSArray {}", array.description(), handler);
            return KERN_FAILURE;
        }
        std::set<std::string> strings;
        for (const Value& element : array.elements()) {
            if (!element.isString()) {
                KESTROS_LOG(log::kErr, "Invalid argument: {} must be an NSString {}", element.description(), handler);
                return KERN_FAILURE;
            }
            strings.insert(element.stringValue());
        }
        if (key != caller->bundleIdentifier) onlyOwn = false;
        contexts[key] = std::move(strings);
    }
    if (onlyOwn) {
        c.backend.setAlertSuppressionContexts(caller->bundleIdentifier, contexts);
        return KERN_SUCCESS;
    }
    constexpr const char* kSectionEntitlement = "com.quillon.leapdeck.alertSuppressionSectionIdentifier";
    bool allowed = false;
    WLXServiceClientAuthenticator::sharedInstance().authenticateAuditTokenForEntitlement(
        c.token, kSectionEntitlement, [&](bool ok, const std::optional<Error>& error) {
            allowed = ok;
            if (!ok)
                KESTROS_LOG(log::kErr, "Entitlement {} required for {} to set suppression context on {} using {}",
                            kSectionEntitlement, error ? error->localizedDescription() : std::string("(null)"),
                            caller->bundleIdentifier, handler);
        });
    if (!allowed) return KERN_FAILURE;
    c.backend.setAlertSuppressionContexts(caller->bundleIdentifier, contexts);
    return KERN_SUCCESS;
}

// ---- families ---------------------------------------------------------------------------------

WLXRoutine ignored(mach_msg_id_t id, std::vector<T> args) {
    return {id, "_LDXXIgnored" + std::to_string(id), std::move(args), {}, false,
            [](WLXRoutineCall&) { return KERN_SUCCESS; }};
}
WLXRoutine unsupported(mach_msg_id_t id, std::vector<T> args) {
    return {id, "_LDXXUnsupported" + std::to_string(id), std::move(args), {}, false,
            [](WLXRoutineCall&) { return KERN_FAILURE; }};
}
WLXRoutine fixed(mach_msg_id_t id, std::vector<T> args, std::vector<MigValue> answer) {
    std::vector<T> results;
    for (auto& v : answer) results.push_back(kestros::wlx::migTypeOf(v));
    return {id, "_LDXXFixedAnswer" + std::to_string(id), std::move(args), std::move(results), false,
            [answer](WLXRoutineCall& c) {
                c.results = answer;
                return KERN_SUCCESS;
            }};
}
WLXRoutine routine(mach_msg_id_t id, const char* name, std::vector<T> args, std::vector<T> results, bool token,
                   WLXRoutineHandler handler) {
    return {id, name, std::move(args), std::move(results), token, std::move(handler)};
}

// ---- the tables -------------------------------------------------------------------------------

std::vector<WLXRoutine> watchdogTable() {
    return {routine(1000000, "_LDXXWatchdogPing", {}, {T::Int32}, false, [](WLXRoutineCall& c) {
        c.results.emplace_back(int32_t(1));
        return KERN_SUCCESS;
    })};
}

std::vector<WLXRoutine> servicesTable() {
    std::vector<WLXRoutine> t;
    auto add = [&](WLXRoutine r) { t.push_back(std::move(r)); };

    add(routine(2000000, "_LDXXDisplayIdentifierForPID", {T::Int32}, {T::String}, true, [](WLXRoutineCall& c) {
        if (!authenticated(c, "_LDXXDisplayIdentifierForPID")) return KERN_FAILURE;
        pid_t pid = int32Arg(c.args[0]);
        std::string id;
        if (pid == c.backend.shellPid()) id = c.backend.shellBundleIdentifier().value_or("");
        else if (auto app = c.backend.applicationWithPid(pid)) id = app->presentationIdentifier;
        if (id.size() >= kMaxStringCount) id.clear();
        c.results.emplace_back(id);
        return KERN_SUCCESS;
    }));
    add(routine(2000001, "_LDXXApplicationDisplayIdentifiers", {T::Boolean, T::Boolean}, {T::Data}, true,
                [](WLXRoutineCall& c) {
                    if (!authenticated(c, "_LDXXApplicationDisplayIdentifiers")) return KERN_FAILURE;
                    std::vector<std::string> source;
                    if (boolArg(c.args[0]))
                        for (auto& app : c.backend.runningApps()) source.push_back(app.presentationIdentifier);
                    else
                        source = c.backend.allApplicationsBundleIdentifiers();
                    std::vector<std::string> ids;
                    const bool internalOnly = boolArg(c.args[1]);
                    for (auto& s : source)
                        if (!internalOnly || c.backend.isInternalInstall()) ids.push_back(s);
                    return plistResult(c, stringArray(ids));
                }));
    add(routine(2000002, "_LDXXFrontmostApplicationDisplayIdentifier", {}, {T::String}, true, [](WLXRoutineCall& c) {
        if (!authenticated(c, "_LDXXFrontmostApplicationDisplayIdentifier")) return KERN_FAILURE;
        auto top = c.backend.topActiveOrActivatingApplication();
        return stringResult(c, top ? std::optional(top->presentationIdentifier) : std::nullopt);
    }));
    add(routine(2000003, "_LDXXBundlePathForDisplayIdentifier", {T::String}, {T::String}, true,
                [](WLXRoutineCall& c) {
                    if (!authenticated(c, "_LDXXBundlePathForDisplayIdentifier")) return KERN_FAILURE;
                    auto id = text(c.args[0]);
                    auto app = id ? c.backend.applicationWithBundleIdentifier(*id) : std::nullopt;
                    return stringResult(c, app ? std::optional(app->path) : std::nullopt);
                }));
    add(routine(2000004, "_LDXXDataReset", {T::Int32}, {}, true, [](WLXRoutineCall& c) {
        entitled(c, "com.quillon.leapdeck.wipedevice", "kern_return_t _LDXXDataReset(mach_port_t, int32_t, audit_token_t)");
        return KERN_FAILURE;
    }));
    add(routine(2000005, "_LDXXSuspendCallingApplication", {T::Boolean}, {}, true, [](WLXRoutineCall& c) {
        if (auto app = callerApplication(c)) {
            if (boolArg(c.args[0]))
                c.backend.setDeactivationFlag(app->bundleIdentifier, kWLXDeactivationSettingReturnToLastApp, true);
            c.backend.suspendApplication(app->bundleIdentifier);
        }
        return KERN_SUCCESS;
    }));
    add(routine(2000006, "_LDXXSuspendFrontmostApp", {}, {}, true, [](WLXRoutineCall& c) {
        if (!authenticated(c, "_LDXXSuspendFrontmostApp")) return KERN_FAILURE;
        auto top = c.backend.topActiveApplication();
        if (!top) return KERN_FAILURE;
        c.backend.suspendApplication(top->bundleIdentifier);
        return KERN_SUCCESS;
    }));
    add(unsupported(2000007, {}));
    add(ignored(2000008, {T::Port, T::Int32, T::Int32, T::Float64}));
    add(ignored(2000009, {}));
    add(routine(2000010, "_LDXXSetCallingApplicationDeactivationSetting", {T::Float64}, {}, true,
                [](WLXRoutineCall& c) {
                    if (auto app = callerApplication(c))
                        c.backend.setDeactivationNumber(app->bundleIdentifier,
                                                        kWLXDeactivationSettingSuspensionAnimationDelay,
                                                        std::get<double>(c.args[0]));
                    return KERN_SUCCESS;
                }));
    add(routine(2000011, "_LDXXFixedAnswer2000011", {T::String}, {T::Int32}, true, [](WLXRoutineCall& c) {
        if (!text(c.args[0]) || !callerApplication(c)) {
            c.results.emplace_back(int32_t(1));
            return KERN_SUCCESS;
        }
        return KERN_FAILURE;
    }));
    add(ignored(2000012, {T::String, T::Int32}));
    auto orientation = [](mach_msg_id_t id) {
        return routine(id, "_LDXXActiveInterfaceOrientation", {}, {T::Int32}, false, [](WLXRoutineCall& c) {
            c.results.emplace_back(c.backend.activeInterfaceOrientation());
            return KERN_SUCCESS;
        });
    };
    add(orientation(2000013));
    add(routine(2000014, "_LDXXOverrideDefaultInterfaceOrientation", {T::Int32}, {}, true, [](WLXRoutineCall& c) {
        if (auto app = callerApplication(c))
            c.backend.overrideDefaultInterfaceOrientation(app->bundleIdentifier, int32Arg(c.args[0]));
        return KERN_SUCCESS;
    }));
    add(routine(2000015, "_LDXXRemoveDefaultInterfaceOrientationOverride", {}, {}, true, [](WLXRoutineCall& c) {
        if (auto app = callerApplication(c)) c.backend.removeDefaultInterfaceOrientationOverride(app->bundleIdentifier);
        return KERN_SUCCESS;
    }));
    add(orientation(2000016));
    add(routine(2000017, "_LDXXGetRingerState", {}, {T::Int32}, false, [](WLXRoutineCall& c) {
        c.results.emplace_back(c.backend.ringerSwitchState());
        return KERN_SUCCESS;
    }));
    add(routine(2000018, "_LDXXReboot", {}, {}, true, [](WLXRoutineCall& c) {
        auto app = callerApplication(c);
        if (app && app->isSystemApplication) c.backend.reboot();
        return KERN_SUCCESS;
    }));
    add(routine(2000019, "_LDXXPowerDown", {}, {}, true, [](WLXRoutineCall& c) {
        auto app = callerApplication(c);
        if (WLXAuditTokenHasEntitlement(c.token, "com.quillon.systemapp.allowsShutdown") ||
            (app && app->isSystemApplication))
            c.backend.powerDown();
        return KERN_SUCCESS;
    }));
    add(routine(2000020, "_LDXXSetApplicationBadgeNumber", {T::String, T::Int32}, {}, true, [](WLXRoutineCall& c) {
        if (!authenticated(c, "_LDXXSetApplicationBadgeNumber")) return KERN_FAILURE;
        auto id = text(c.args[0]);
        if (id && c.backend.applicationWithBundleIdentifier(*id)) c.backend.setBadge(*id, int32Arg(c.args[1]));
        return KERN_SUCCESS;
    }));
    add(routine(2000021, "_LDXXSetApplicationBadgeString", {T::String, T::String}, {}, true, [](WLXRoutineCall& c) {
        if (!WLXAuditTokenHasEntitlement(c.token, "com.quillon.leapdeck.setbadgestring")) return KERN_FAILURE;
        auto id = text(c.args[0]);
        auto badge = text(c.args[1]);
        if (id && c.backend.applicationWithBundleIdentifier(*id)) {
            if (badge && !badge->empty()) c.backend.setBadge(*id, *badge);
            else c.backend.setBadge(*id, std::monostate{});
        }
        return KERN_SUCCESS;
    }));
    add(routine(2000022, "_LDXXSetCallingApplicationShowsProgress", {T::Boolean}, {}, true, [](WLXRoutineCall& c) {
        if (auto app = callerApplication(c)) c.backend.setShowsProgress(app->bundleIdentifier, boolArg(c.args[0]));
        return KERN_SUCCESS;
    }));
    add(ignored(2000023, {T::String, T::Int32}));
    add(ignored(2000024, {T::Int32}));
    add(ignored(2000025, {T::Int32}));
    add(ignored(2000026, {T::Boolean}));
    add(ignored(2000027, {T::Int32}));
    add(ignored(2000028, {T::Int32}));
    add(routine(2000029, "_LDXXEnableLockScreenBundle", {T::Boolean, T::String, T::Data}, {}, true,
                [](WLXRoutineCall& c) {
                    auto app = callerApplication(c);
                    if (!(app && app->isSystemApplication) &&
                        !entitled(c, "com.quillon.leapdeck.activateawayviewplugins",
                                  "kern_return_t _LDXXEnableLockScreenBundle(mach_port_t, uint8_t, char *, "
                                  "lds_property_list_data_t, mach_msg_type_number_t, audit_token_t)"))
                        return KERN_FAILURE;
                    auto dictionary = decodePropertyList(dataArg(c.args[2]));
                    (void)(dictionary && dictionary->isDictionary());
                    return KERN_SUCCESS;
                }));
    add(ignored(2000030, {T::String, T::Int32}));
    add(ignored(2000031, {}));
    add(ignored(2000032, {}));
    add(ignored(2000033, {T::Port}));
    add(routine(2000034, "_LDXXGetLockState", {}, {T::Boolean, T::Boolean}, false, [](WLXRoutineCall& c) {
        const bool lockScreen = c.backend.hasLockScreen();
        c.results.emplace_back(lockScreen && c.backend.isUILocked());
        c.results.emplace_back(lockScreen && c.backend.isPasscodeLockedOrBlocked());
        return KERN_SUCCESS;
    }));
    add(ignored(2000035, {}));
    add(ignored(2000036, {T::Boolean}));
    add(ignored(2000037, {T::Boolean}));
    add(ignored(2000038, {T::Boolean}));
    add(fixed(2000039, {}, {false}));
    add(routine(2000040, "_LDXXGetBacklightFactor", {}, {T::Float32}, false, [](WLXRoutineCall& c) {
        c.results.emplace_back(c.backend.backlightFactor());
        return KERN_SUCCESS;
    }));
    add(routine(2000041, "_LDXXTurnBacklightOn", {T::Boolean}, {}, false, [](WLXRoutineCall& c) {
        if (!boolArg(c.args[0])) c.backend.backlightOnForReason(29);
        return KERN_SUCCESS;
    }));
    add(unsupported(2000042, {}));
    add(unsupported(2000043, {}));
    add(unsupported(2000044, {}));
    add(routine(2000045, "_LDXXGetBatteryUsageTimes", {}, {T::Float32, T::Float32, T::Boolean, T::Boolean}, false,
                [](WLXRoutineCall& c) {
                    auto times = c.backend.batteryUsageTimes();
                    c.results.emplace_back(float(times.usageSeconds));
                    c.results.emplace_back(float(times.standbySeconds));
                    c.results.emplace_back(times.trusted);
                    c.results.emplace_back(times.chargedPartially);
                    return KERN_SUCCESS;
                }));
    add(fixed(2000046, {}, {false}));
    add(ignored(2000047, {T::String}));
    add(ignored(2000048, {T::String}));
    add(ignored(2000049, {T::String}));
    add(ignored(2000050, {T::String, T::String}));
    add(ignored(2000051, {T::String, T::String, T::String}));
    add(ignored(2000052, {T::String}));
    add(ignored(2000053, {T::String, T::Int32}));
    add(unsupported(2000054, {}));
    add(ignored(2000055, {T::Data}));
    add(ignored(2000056, {T::Boolean, T::Boolean}));
    add(fixed(2000057, {}, {false, true}));
    add(routine(2000058, "_LDXXExternalAccessoryProtocolsForApplication", {T::String}, {T::Data}, false,
                [](WLXRoutineCall& c) {
                    auto id = text(c.args[0]);
                    auto app = id ? c.backend.applicationWithBundleIdentifier(*id) : std::nullopt;
                    if (!app) return plistResult(c, std::nullopt);
                    return plistResult(c, stringArray(app->externalAccessoryProtocols));
                }));
    add(routine(2000059, "_LDXXApplicationsForExternalAccessoryProtocol", {T::String}, {T::Data}, false,
                [](WLXRoutineCall& c) {
                    auto protocol = text(c.args[0]);
                    if (!protocol) return plistResult(c, std::nullopt);
                    std::vector<std::string> ids;
                    for (auto& app : c.backend.allApplications())
                        for (auto& p : app.externalAccessoryProtocols)
                            if (p == *protocol) {
                                ids.push_back(app.presentationIdentifier);
                                break;
                            }
                    return plistResult(c, stringArray(ids));
                }));
    add(ignored(2000060, {T::String, T::Int32, T::Boolean, T::Float64}));
    add(ignored(2000061, {T::String}));
    add(unsupported(2000062, {T::String, T::Int32, T::Int32}));
    add(ignored(2000063, {T::String, T::Int32}));
    add(ignored(2000064, {T::Boolean}));
    add(fixed(2000065, {}, {false}));
    add(fixed(2000066, {}, {false}));
    add(fixed(2000067, {}, {std::string()}));
    add(unsupported(2000068, {T::Port, T::String, T::String}));
    add(ignored(2000069, {T::Boolean}));
    add(ignored(2000070, {T::Boolean, T::Int32}));
    add(fixed(2000071, {}, {int32_t(0)}));
    add(ignored(2000072, {T::Float32}));
    add(unsupported(2000073, {}));
    add(unsupported(2000074, {T::Boolean}));
    add(unsupported(2000075, {T::Boolean}));
    add(unsupported(2000076, {T::Boolean}));
    add(unsupported(2000077, {T::Data}));
    add(ignored(2000078, {T::Float64, T::Float32}));
    add(ignored(2000079, {}));
    add(ignored(2000080, {}));
    add(routine(2000081, "_LDXXSetNextVoiceRecognitionAudioInputPaths", {T::Data}, {}, true, [](WLXRoutineCall& c) {
        if (!mayUseTestHook(c, "_LDXXSetNextVoiceRecognitionAudioInputPaths")) return KERN_FAILURE;
        std::string error;
        auto value = decodePropertyList(dataArg(c.args[0]), &error);
        if (!error.empty()) KESTROS_LOG(log::kErr, "{}", error);
        if (c.backend.answersNextVoiceRecognitionAudioInputPaths()) c.backend.setNextVoiceRecognitionAudioInputPaths(value);
        return KERN_SUCCESS;
    }));
    add(routine(2000082, "_LDXXSetAssistantRecognitionStrings", {T::Data}, {}, true, [](WLXRoutineCall& c) {
        if (!mayUseTestHook(c, "_LDXXSetAssistantRecognitionStrings")) return KERN_FAILURE;
        std::string error;
        auto value = decodePropertyList(dataArg(c.args[0]), &error);
        if (!error.empty()) KESTROS_LOG(log::kErr, "{} {}", "_LDXXSetAssistantRecognitionStrings", error);
        if (c.backend.answersNextAssistantRecognitionStrings()) c.backend.setNextAssistantRecognitionStrings(value);
        return KERN_SUCCESS;
    }));
    add(routine(2000083, "_LDXXSetAlertSuppressionContextArraysForCallingApplication", {T::Data}, {}, true,
                [](WLXRoutineCall& c) {
                    const auto& data = dataArg(c.args[0]);
                    if (data.empty()) return KERN_FAILURE;
                    auto app = callerApplication(c);
                    if (!app || app->bundleIdentifier.empty()) return KERN_FAILURE;
                    auto value = decodePropertyList(data);
                    Value wrapped = Value::dictionary({{app->bundleIdentifier, value.value_or(Value())}});
                    return applyAlertSuppressionContexts(c, wrapped,
                                                         "_LDXXSetAlertSuppressionContextArraysForCallingApplication");
                }));
    add(routine(2000084, "_LDXXSetAlertSuppressionContextArraysBySectionIdentifier", {T::Data}, {}, true,
                [](WLXRoutineCall& c) {
                    const auto& data = dataArg(c.args[0]);
                    if (data.empty()) return KERN_FAILURE;
                    auto value = decodePropertyList(data);
                    return applyAlertSuppressionContexts(c, value.value_or(Value()),
                                                         "_LDXXSetAlertSuppressionContextArraysBySectionIdentifier");
                }));
    add(routine(2000085, "_LDXXSetAppIsConnectedToEA", {T::Int32, T::Boolean}, {}, true, [](WLXRoutineCall& c) {
        if (!entitled(c, "com.quillon.leapdeck.appusingexternalaccessory",
                      "kern_return_t _LDXXSetAppIsConnectedToEA(mach_port_t, pid_t, uint8_t, audit_token_t)"))
            return KERN_FAILURE;
        c.backend.setProcessConnectedToExternalAccessory(int32Arg(c.args[0]), boolArg(c.args[1]));
        return KERN_SUCCESS;
    }));
    add(ignored(2000086, {T::Float64}));
    add(unsupported(2000087, {T::Float64}));
    add(unsupported(2000088, {T::Float64}));
    add(fixed(2000089, {}, {false}));
    add(ignored(2000090, {T::Int32, T::Int32}));
    add(unsupported(2000091, {T::Port, T::String}));
    add(unsupported(2000092, {T::Int32, T::Data}));
    add(unsupported(2000093, {T::Port, T::Float64, T::Boolean}));
    add(unsupported(2000094, {T::String, T::Data, T::String, T::String}));
    add(unsupported(2000095, {T::String, T::String}));
    add(ignored(2000096, {T::String, T::Boolean, T::Data}));
    add(routine(2000097, "_LDXXCheckWallpaperImageData",
                {T::Data, T::Boolean, T::Float64, T::Float64, T::Float64, T::Boolean, T::Boolean, T::Boolean,
                 T::Float64, T::String},
                {T::Boolean}, true, [](WLXRoutineCall& c) {
                    const auto& data = dataArg(c.args[0]);
                    bool decodes = false;
                    if (!data.empty()) {
                        if (!mayUseTestHook(c, "_LDXXCheckWallpaperImageData")) return KERN_FAILURE;
                        if (data.size() > kMaxArchiveBytes) {
                            KESTROS_LOG(log::kErr, "Error unarchiving wallpaper image: {} bytes is too large",
                                        data.size());
                        } else {
                            static std::once_flag once;
                            std::call_once(once, [] {
                                plist::registerArchivableClass<WLXWallpaperImage>("WLXWallpaperImage");
                            });
                            auto image = plist::unarchive<WLXWallpaperImage>(std::span<const uint8_t>(data),
                                                                            {"WLXWallpaperImage"});
                            if (image && *image) decodes = true;
                            else if (!image)
                                KESTROS_LOG(log::kErr, "Error unarchiving wallpaper image: {}",
                                            image.error().localizedDescription());
                        }
                    }
                    c.results.emplace_back(decodes);
                    return KERN_SUCCESS;
                }));
    add(unsupported(2000098, {T::Port, T::Boolean, T::Float64, T::Float64, T::Float64, T::Boolean, T::Boolean,
                              T::Boolean, T::Float64, T::String}));
    add(unsupported(2000099, {T::String, T::Int32, T::Float64, T::Float64}));
    add(unsupported(2000100, {T::Boolean}));
    add(unsupported(2000101, {T::Port, T::String}));
    add(unsupported(2000102, {T::Port, T::String, T::Int32}));
    add(ignored(2000103, {T::Boolean}));
    add(fixed(2000104, {}, {int32_t(0)}));
    add(unsupported(2000105, {T::Boolean}));
    add(unsupported(2000106, {}));
    add(unsupported(2000107, {T::Data}));
    add(unsupported(2000108, {T::String}));
    return t;
}

std::vector<WLXRoutine> backgroundTable() {
    std::vector<WLXRoutine> t;
    t.push_back(routine(4000000, "_LDXXDisplayIdentifiersForPID", {T::Int32}, {T::Data}, true, [](WLXRoutineCall& c) {
        if (!authenticated(c, "_LDXXDisplayIdentifiersForPID")) return KERN_FAILURE;
        pid_t pid = int32Arg(c.args[0]);
        std::vector<std::string> ids;
        if (pid == c.backend.shellPid()) {
            if (auto id = c.backend.shellBundleIdentifier()) ids.push_back(*id);
        } else {
            for (auto& app : c.backend.applicationsWithPid(pid)) ids.push_back(app.presentationIdentifier);
        }
        return plistResult(c, stringArray(ids));
    }));
    t.push_back(unsupported(4000001, {}));
    t.push_back(routine(4000002, "_LDXXCallingApplicationFlags", {}, {T::Boolean}, true, [](WLXRoutineCall& c) {
        auto app = callerApplication(c);
        c.results.emplace_back(app && app->isSystemApplication);
        return KERN_SUCCESS;
    }));
    t.push_back(routine(4000003, "_LDXXApplicationFlagsForPID", {T::Int32}, {T::Boolean}, false, [](WLXRoutineCall& c) {
        auto app = c.backend.applicationWithPid(int32Arg(c.args[0]));
        c.results.emplace_back(app && app->isSystemApplication);
        return KERN_SUCCESS;
    }));
    t.push_back(routine(4000004, "_LDXXLocalizedApplicationNameForDisplayIdentifier", {T::String}, {T::String}, true,
                        [](WLXRoutineCall& c) {
                            if (!authenticated(c, "_LDXXLocalizedApplicationNameForDisplayIdentifier"))
                                return KERN_FAILURE;
                            auto id = text(c.args[0]);
                            auto app = id ? c.backend.applicationWithBundleIdentifier(*id) : std::nullopt;
                            return stringResult(c, app ? std::optional(app->presentationName) : std::nullopt);
                        }));
    t.push_back(routine(4000005, "_LDXXSetTypingActive", {T::Boolean}, {}, true, [](WLXRoutineCall& c) {
        if (!entitled(c, "com.quillon.leapdeck.setTypingActive",
                      "kern_return_t _LDXXSetTypingActive(mach_port_t, uint8_t, audit_token_t)"))
            return KERN_FAILURE;
        if (auto app = callerApplication(c)) {
            KESTROS_LOG(log::kNotice, "Ignoring change to typing-active state from application \"{}\"",
                        app->bundleIdentifier);
            return KERN_SUCCESS;
        }
        if (c.backend.answersSystemAppSetTypingActive()) c.backend.systemAppSetTypingActive(boolArg(c.args[0]));
        return KERN_SUCCESS;
    }));
    t.push_back(ignored(4000006, {}));
    t.push_back(ignored(4000007, {T::Float64}));
    t.push_back(ignored(4000008, {T::Float32}));
    t.push_back(unsupported(4000009, {T::Port, T::String}));
    return t;
}

std::vector<WLXRoutine> iconTable() { return {unsupported(6000000, {T::String, T::Int32})}; }

// Releases what a served request carried once its handler ran: out-of-line regions and received
// port rights (the reply port is not the request's to release).
void releaseRequestContents(mach_msg_header_t* request) {
    if (!(request->msgh_bits & MACH_MSGH_BITS_COMPLEX)) return;
    MessageReader r(request, request->msgh_size);
    uint32_t count = 0;
    if (!r.body(count)) return;
    auto* base = reinterpret_cast<uint8_t*>(request);
    for (uint32_t i = 0; i < count; ++i) {
        mach_msg_type_descriptor_t any;
        if (r.remaining() < sizeof any) return;
        std::memcpy(&any, base + r.offset(), sizeof any);
        if (any.type() == MACH_MSG_OOL_DESCRIPTOR) {
            mach_msg_ool_descriptor_t d;
            if (!r.ool(d)) return;
            if (d.address) vm_deallocate(mach_task_self(), d.address, d.size);
            // Mark it released, so that a later destroy of the message does not free it twice.
            auto* slot = reinterpret_cast<mach_msg_ool_descriptor_t*>(base + r.offset() - sizeof d);
            slot->address = 0;
        } else if (any.type() == MACH_MSG_PORT_DESCRIPTOR) {
            mach_msg_port_descriptor_t d;
            if (!r.port(d)) return;
            if (MACH_PORT_VALID(d.name)) mach_port_deallocate(mach_task_self(), d.name);
            auto* slot = reinterpret_cast<mach_msg_port_descriptor_t*>(base + r.offset() - sizeof d);
            slot->name = MACH_PORT_NULL;
        } else {
            return;
        }
    }
}

}  // namespace

const std::vector<WLXRoutine>& WLXRoutineTable(mach_msg_id_t first) {
    static const std::vector<WLXRoutine> watchdog = watchdogTable();
    static const std::vector<WLXRoutine> services = servicesTable();
    static const std::vector<WLXRoutine> background = backgroundTable();
    static const std::vector<WLXRoutine> icon = iconTable();
    static const std::vector<WLXRoutine> none;
    switch (first) {
    case kWLXWatchdogRoutines: return watchdog;
    case kWLXServicesRoutines: return services;
    case kWLXBackgroundAppServicesRoutines: return background;
    case kWLXIconGenerationRoutines: return icon;
    default: return none;
    }
}

MigSubsystem WLXMakeRoutineSubsystem(mach_msg_id_t first, std::shared_ptr<WLXMachServicesBackend> backend) {
    const auto& table = WLXRoutineTable(first);
    MigSubsystem s;
    s.start = first;
    s.end = first + mach_msg_id_t(table.size());
    for (const WLXRoutine& r : table) {
        size_t maxReply = kestros::wlx::migMaxReplySize(r.results);
        s.routines.push_back({[&r, backend, maxReply](mach_msg_header_t* request, mach_msg_header_t* reply) {
                                  // The receive buffer always holds the audit trailer after the message.
                                  const size_t bufferSize = round_msg(request->msgh_size) + sizeof(mach_msg_audit_trailer_t);
                                  std::vector<MigValue> args;
                                  kern_return_t kr =
                                      kestros::wlx::migUnpackRequest(request, request->msgh_size, r.args, args);
                                  audit_token_t token{};
                                  if (kr == KERN_SUCCESS && r.readsAuditToken)
                                      kr = kestros::wlx::migRequestAuditToken(request, bufferSize, token);
                                  std::vector<MigValue> results;
                                  if (kr == KERN_SUCCESS) {
                                      WLXRoutineCall call{token, *backend, args, results};
                                      kr = r.handler(call);
                                      releaseRequestContents(request);
                                  }
                                  if (!kestros::wlx::migPackReply(*request, reply, maxReply, kr, results))
                                      kestros::wlx::migPackReply(*request, reply, maxReply, KERN_FAILURE, {});
                              },
                              mach_msg_size_t(maxReply)});
    }
    return s;
}

}  // namespace whirlex
