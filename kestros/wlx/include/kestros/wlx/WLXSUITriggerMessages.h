#pragma once

// The dictionaries of the shell's UI-trigger service ("com.quillon.whirlex.uitrigger"), read once
// where they arrive into small values. Both ends use them: a client asks the shell for the list
// of triggers or fires one; a process that provides triggers registers them with the shell, and
// the shell hands each request for one of them back to that process over the same connection.
//
//   {"kRequest": "kUIProviders"} -> {"kProviders": {trigger name: usage text}}
//   {"kRequest": "kRequestUITrigger", "kName": name, "kDictionary": dictionary, "kReason": int}
//       -> {"kSuccess": bool, "kError": text (when the provider gave one)}
//   {"kRequest": "kRegisterUIProvider", "kName": name, "kUsage": text (optional)}
//   {"kRequest": "kUnregisterUIProvider", "kName": name}
//       -> {"kSuccess": bool, "kError": text (why a registration was dropped)}, when asked for

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::wlx {

inline constexpr const char* kWLXSUITriggerRequestKey = "kRequest";
inline constexpr const char* kWLXSUITriggerUIProvidersRequest = "kUIProviders";
inline constexpr const char* kWLXSUITriggerRequestUITriggerRequest = "kRequestUITrigger";
inline constexpr const char* kWLXSUITriggerRegisterRequest = "kRegisterUIProvider";
inline constexpr const char* kWLXSUITriggerUnregisterRequest = "kUnregisterUIProvider";
inline constexpr const char* kWLXSUITriggerNameKey = "kName";
inline constexpr const char* kWLXSUITriggerUsageKey = "kUsage";
inline constexpr const char* kWLXSUITriggerDictionaryKey = "kDictionary";
inline constexpr const char* kWLXSUITriggerReasonKey = "kReason";
inline constexpr const char* kWLXSUITriggerSuccessKey = "kSuccess";
inline constexpr const char* kWLXSUITriggerErrorKey = "kError";
inline constexpr const char* kWLXSUITriggerProvidersKey = "kProviders";

// The longest trigger name and usage text a registration may carry.
inline constexpr size_t kWLXSUITriggerMaxNameLength = 256;
inline constexpr size_t kWLXSUITriggerMaxUsageLength = 1024;

enum class WLXSUITriggerMessageKind { UIProviders, RequestUITrigger, Register, Unregister, Unknown };

// The kind named by "kRequest"; Unknown for anything else (no dictionary, no string, other text).
WLXSUITriggerMessageKind WLXSUITriggerMessageKindOf(const qpc::qpc_object_t& message);

// A trigger request. A missing name reads as "" (no provider has it), a dictionary of another
// type as none, a reason that is not a signed integer as 0.
struct WLXSUITriggerRequest {
    std::string name;
    std::optional<plist::Value> dictionary;
    int64_t reason = 0;

    static WLXSUITriggerRequest from(const qpc::qpc_object_t& message);
    qpc::qpc_object_t message() const;
};

// A registration or its removal. None (with the reason in *why) when the name is missing, empty,
// too long, or the usage is present but not a string or too long.
struct WLXSUITriggerProviderRegistration {
    bool add = true;
    std::string name;
    std::optional<std::string> usage;

    static std::optional<WLXSUITriggerProviderRegistration> from(const qpc::qpc_object_t& message,
                                                                  std::string* why = nullptr);
    qpc::qpc_object_t message() const;
};

// The answer to a trigger request. A reply without a boolean "kSuccess" reads as failed; an
// error object (the peer went away) as failed with error.
struct WLXSUITriggerReply {
    bool success = false;
    std::optional<std::string> error;

    static WLXSUITriggerReply from(const qpc::qpc_object_t& reply);
    void fill(const qpc::qpc_object_t& reply) const;
};

// The text a request gets when the process that provides its trigger went away meanwhile.
inline constexpr const char* kWLXSUITriggerProviderGone = "UI provider went away";

}  // namespace kestros::wlx
