#include "kestros/wlx/WLXSUITriggerMessages.h"

#include <string_view>

#include "kestros/qpc/Convert.h"

namespace kestros::wlx {

using namespace kestros::qpc;

WLXSUITriggerMessageKind WLXSUITriggerMessageKindOf(const qpc_object_t& message) {
    if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return WLXSUITriggerMessageKind::Unknown;
    const char* request = qpc_dictionary_get_string(message, kWLXSUITriggerRequestKey);
    if (!request) return WLXSUITriggerMessageKind::Unknown;
    std::string_view r = request;
    if (r == kWLXSUITriggerUIProvidersRequest) return WLXSUITriggerMessageKind::UIProviders;
    if (r == kWLXSUITriggerRequestUITriggerRequest) return WLXSUITriggerMessageKind::RequestUITrigger;
    if (r == kWLXSUITriggerRegisterRequest) return WLXSUITriggerMessageKind::Register;
    if (r == kWLXSUITriggerUnregisterRequest) return WLXSUITriggerMessageKind::Unregister;
    return WLXSUITriggerMessageKind::Unknown;
}

WLXSUITriggerRequest WLXSUITriggerRequest::from(const qpc_object_t& message) {
    WLXSUITriggerRequest r;
    if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return r;
    if (const char* name = qpc_dictionary_get_string(message, kWLXSUITriggerNameKey)) r.name = name;
    if (auto d = qpc_dictionary_get_value_of_type(message, kWLXSUITriggerDictionaryKey, QPC_TYPE_DICTIONARY))
        if (auto v = toPlist(d); v.ok()) r.dictionary = *v;
    if (auto reason = qpc_dictionary_get_value_of_type(message, kWLXSUITriggerReasonKey, QPC_TYPE_INT64))
        r.reason = qpc_int64_get_value(reason);
    return r;
}

qpc_object_t WLXSUITriggerRequest::message() const {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, kWLXSUITriggerRequestKey, kWLXSUITriggerRequestUITriggerRequest);
    qpc_dictionary_set_string(m, kWLXSUITriggerNameKey, name.c_str());
    if (dictionary && dictionary->isDictionary())
        qpc_dictionary_set_value(m, kWLXSUITriggerDictionaryKey, fromPlist(*dictionary));
    qpc_dictionary_set_int64(m, kWLXSUITriggerReasonKey, reason);
    return m;
}

std::optional<WLXSUITriggerProviderRegistration> WLXSUITriggerProviderRegistration::from(const qpc_object_t& message,
                                                                                          std::string* why) {
    auto fail = [why](const char* text) -> std::optional<WLXSUITriggerProviderRegistration> {
        if (why) *why = text;
        return std::nullopt;
    };
    const auto kind = WLXSUITriggerMessageKindOf(message);
    if (kind != WLXSUITriggerMessageKind::Register && kind != WLXSUITriggerMessageKind::Unregister)
        return fail("not a registration");
    WLXSUITriggerProviderRegistration r;
    r.add = kind == WLXSUITriggerMessageKind::Register;
    auto name = qpc_dictionary_get_value_of_type(message, kWLXSUITriggerNameKey, QPC_TYPE_STRING);
    if (!name) return fail("no trigger name");
    if (qpc_string_get_length(name) == 0) return fail("empty trigger name");
    if (qpc_string_get_length(name) > kWLXSUITriggerMaxNameLength) return fail("trigger name too long");
    r.name.assign(qpc_string_get_string_ptr(name), qpc_string_get_length(name));
    if (auto usage = qpc_dictionary_get_value(message, kWLXSUITriggerUsageKey); usage && r.add) {
        if (qpc_get_type(usage) != QPC_TYPE_STRING) return fail("usage text is not a string");
        if (qpc_string_get_length(usage) > kWLXSUITriggerMaxUsageLength) return fail("usage text too long");
        r.usage.emplace(qpc_string_get_string_ptr(usage), qpc_string_get_length(usage));
    }
    return r;
}

qpc_object_t WLXSUITriggerProviderRegistration::message() const {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, kWLXSUITriggerRequestKey,
                              add ? kWLXSUITriggerRegisterRequest : kWLXSUITriggerUnregisterRequest);
    qpc_dictionary_set_string(m, kWLXSUITriggerNameKey, name.c_str());
    if (add && usage) qpc_dictionary_set_string(m, kWLXSUITriggerUsageKey, usage->c_str());
    return m;
}

WLXSUITriggerReply WLXSUITriggerReply::from(const qpc_object_t& reply) {
    if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return {false, std::string(kWLXSUITriggerProviderGone)};
    WLXSUITriggerReply r;
    if (auto s = qpc_dictionary_get_value_of_type(reply, kWLXSUITriggerSuccessKey, QPC_TYPE_BOOL))
        r.success = qpc_bool_get_value(s);
    if (auto e = qpc_dictionary_get_value_of_type(reply, kWLXSUITriggerErrorKey, QPC_TYPE_STRING))
        r.error.emplace(qpc_string_get_string_ptr(e), qpc_string_get_length(e));
    return r;
}

void WLXSUITriggerReply::fill(const qpc_object_t& reply) const {
    qpc_dictionary_set_bool(reply, kWLXSUITriggerSuccessKey, success);
    if (error) qpc_dictionary_set_string(reply, kWLXSUITriggerErrorKey, error->c_str());
}

}  // namespace kestros::wlx
