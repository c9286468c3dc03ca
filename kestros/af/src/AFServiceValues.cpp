#include "kestros/af/AFServiceValues.h"

#include "kestros/af/AFConstants.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

namespace kestros::af {

using plist::Value;

namespace {

Error malformed(const std::string& what) { return Error(kAFServiceValueErrorDomain, 1, what); }

// Reads the keys of one dictionary; the first key of a wrong type is kept as the error.
class Reader {
public:
    explicit Reader(const Value& v) : v_(v) {}
    bool string(const char* key, std::optional<std::string>& out) {
        const Value* e = present(key);
        if (!e) return true;
        if (!e->isString()) return fail(key);
        out = e->stringValue();
        return true;
    }
    bool integer(const char* key, int64_t& out) {
        const Value* e = present(key);
        if (!e) return true;
        if (!e->isNumber()) return fail(key);
        out = e->asInt64();
        return true;
    }
    bool optInteger(const char* key, std::optional<int64_t>& out) {
        int64_t v = 0;
        if (!present(key)) return true;
        if (!integer(key, v)) return false;
        out = v;
        return true;
    }
    bool real(const char* key, double& out) {
        const Value* e = present(key);
        if (!e) return true;
        if (!e->isNumber()) return fail(key);
        out = e->asDouble();
        return true;
    }
    bool optReal(const char* key, std::optional<double>& out) {
        double v = 0;
        if (!present(key)) return true;
        if (!real(key, v)) return false;
        out = v;
        return true;
    }
    bool boolean(const char* key, bool& out) {
        const Value* e = present(key);
        if (!e) return true;
        if (!e->isBool()) return fail(key);
        out = e->boolValue();
        return true;
    }
    bool data(const char* key, std::optional<std::vector<uint8_t>>& out) {
        const Value* e = present(key);
        if (!e) return true;
        if (!e->isData()) return fail(key);
        out = e->dataValue();
        return true;
    }
    bool any(const char* key, std::optional<Value>& out) {
        if (const Value* e = present(key)) out = *e;
        return true;
    }
    const std::optional<Error>& error() const { return error_; }

private:
    const Value* present(const char* key) const {
        const Value* e = v_.get(key);
        return e && !e->isNull() ? e : nullptr;
    }
    bool fail(const char* key) {
        if (!error_) error_ = malformed(std::string("wrong type for \"") + key + "\"");
        return false;
    }
    const Value& v_;
    std::optional<Error> error_;
};

class Writer {
public:
    void set(const char* key, Value v) { entries_.emplace_back(key, std::move(v)); }
    template <class T>
    void opt(const char* key, const std::optional<T>& v) {
        if (v) set(key, Value(*v));
    }
    void opt(const char* key, const std::optional<std::vector<uint8_t>>& v) {
        if (v) set(key, Value::data(*v));
    }
    Value done() { return Value::dictionary(std::move(entries_)); }

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

}  // namespace

namespace {

// An error's cause chain deeper than this is cut where it reads in; no sender needs more.
constexpr int kMaxUnderlyingDepth = 8;

Value errorToPlist(const Error& error, int depth) {
    std::vector<std::pair<std::string, Value>> entries{{"domain", Value(error.domain())},
                                                       {"code", Value::integer(error.code())},
                                                       {"description", Value(error.localizedDescription())}};
    // The user info and the cause travel too: a client tells a server's status or a time-out
    // from the cause the assistant error wraps.
    if (!error.userInfo().empty()) {
        std::vector<std::pair<std::string, Value>> info;
        for (const auto& [key, v] : error.userInfo())
            std::visit(
                [&, &key = key](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<T, int64_t>) info.emplace_back(key, Value::integer(x));
                    else if constexpr (std::is_same_v<T, double>) info.emplace_back(key, Value::real(x));
                    else info.emplace_back(key, Value(x));
                },
                v);
        entries.emplace_back("userInfo", Value::dictionary(std::move(info)));
    }
    if (error.underlying() && depth < kMaxUnderlyingDepth)
        entries.emplace_back("underlying", errorToPlist(*error.underlying(), depth + 1));
    return Value::dictionary(std::move(entries));
}

// None when the value is refused, with the reason in refusal.
std::optional<Error> errorFromPlist(const Value& value, int depth, Error& refusal) {
    if (!value.isDictionary()) {
        refusal = malformed("an error is not a dictionary");
        return std::nullopt;
    }
    auto domain = value.getString("domain");
    auto code = value.getInt("code");
    if (!domain || !code) {
        refusal = malformed("an error lacks its domain or code");
        return std::nullopt;
    }
    Error error(*domain, *code, value.getString("description").value_or(""));
    // Entries of other types than the user info can hold are left out, not refused.
    if (auto info = value.getDictionary("userInfo"))
        for (const auto& [key, v] : info->entries()) {
            if (v.isBool()) error.set(key, v.boolValue());
            else if (v.isNumber() && (v.numberKind() == plist::NumberKind::Float || v.numberKind() == plist::NumberKind::Double))
                error.set(key, v.asDouble());
            else if (v.isNumber()) error.set(key, v.asInt64());
            else if (v.isString()) error.set(key, v.stringValue());
        }
    if (const Value* underlying = value.get("underlying"); underlying && depth < kMaxUnderlyingDepth) {
        auto cause = errorFromPlist(*underlying, depth + 1, refusal);
        if (!cause) return std::nullopt;
        error.setUnderlying(*cause);
    }
    return error;
}

}  // namespace

Value AFErrorToPlist(const Error& error) { return errorToPlist(error, 0); }

Result<std::optional<Error>> AFErrorFromPlist(const Value& value) {
    if (value.isNull()) return std::optional<Error>();
    Error refusal = malformed("an error does not read");
    auto error = errorFromPlist(value, 0, refusal);
    if (!error) return refusal;
    return error;
}

Value AFRequestInfoToPlist(const AFRequestInfo& info) {
    Writer w;
    w.opt("text", info.text);
    w.opt("directAction", info.directAction);
    w.opt("relavoRequestData", info.relavoRequestData);
    w.opt("relavoURLString", info.relavoURLString);
    w.opt("correctedSpeech", info.correctedSpeech);
    w.opt("correctedSpeechContext", info.correctedSpeechContext);
    if (info.notifyState) w.set("notifyState", Value::integer(*info.notifyState));
    return w.done();
}

Result<AFRequestInfo> AFRequestInfoFromPlist(const Value& value) {
    if (!value.isDictionary()) return malformed("request information is not a dictionary");
    AFRequestInfo info;
    Reader r(value);
    r.string("text", info.text) && r.any("directAction", info.directAction) &&
        r.data("relavoRequestData", info.relavoRequestData) && r.string("relavoURLString", info.relavoURLString) &&
        r.string("correctedSpeech", info.correctedSpeech) && r.any("correctedSpeechContext", info.correctedSpeechContext) &&
        r.optInteger("notifyState", info.notifyState);
    if (r.error()) return *r.error();
    return info;
}

Value AFSpeechRequestOptionsToPlist(const AFSpeechRequestOptions& o) {
    Writer w;
    w.set("activationEvent", Value::integer(o.activationEvent));
    w.set("audioFileType", Value::integer(int64_t(o.audioFileType)));
    w.set("isEyesFree", Value(o.isEyesFree));
    w.set("useStreamingDictation", Value(o.useStreamingDictation));
    w.set("isInitialBringUp", Value(o.isInitialBringUp));
    w.opt("voiceTriggerEventInfo", o.voiceTriggerEventInfo);
    w.set("homeButtonDownEventTime", Value(o.homeButtonDownEventTime));
    w.set("releaseAudioSessionOnRecordingCompletion", Value(o.releaseAudioSessionOnRecordingCompletion));
    w.set("useAutomaticEndpointing", Value(o.useAutomaticEndpointing));
    w.set("activationEventTime", Value(o.activationEventTime));
    w.set("expectedActivationEventTime", Value(o.expectedActivationEventTime));
    w.opt("btDeviceAddress", o.btDeviceAddress);
    w.opt("serverCommandId", o.serverCommandId);
    w.opt("homeButtonUpFromBeep", o.homeButtonUpFromBeep);
    return w.done();
}

Result<AFSpeechRequestOptions> AFSpeechRequestOptionsFromPlist(const Value& value) {
    AFSpeechRequestOptions o;
    if (value.isNull()) return o;
    if (!value.isDictionary()) return malformed("speech request options are not a dictionary");
    Reader r(value);
    int64_t fileType = 0;
    r.integer("activationEvent", o.activationEvent) && r.integer("audioFileType", fileType) &&
        r.boolean("isEyesFree", o.isEyesFree) && r.boolean("useStreamingDictation", o.useStreamingDictation) &&
        r.boolean("isInitialBringUp", o.isInitialBringUp) && r.any("voiceTriggerEventInfo", o.voiceTriggerEventInfo) &&
        r.real("homeButtonDownEventTime", o.homeButtonDownEventTime) &&
        r.boolean("releaseAudioSessionOnRecordingCompletion", o.releaseAudioSessionOnRecordingCompletion) &&
        r.boolean("useAutomaticEndpointing", o.useAutomaticEndpointing) &&
        r.real("activationEventTime", o.activationEventTime) &&
        r.real("expectedActivationEventTime", o.expectedActivationEventTime) &&
        r.string("btDeviceAddress", o.btDeviceAddress) && r.string("serverCommandId", o.serverCommandId) &&
        r.optReal("homeButtonUpFromBeep", o.homeButtonUpFromBeep);
    if (r.error()) return *r.error();
    if (fileType < AFAudioFileTypeNone || fileType > AFAudioFileTypeWAVE) return malformed("unknown audio file type");
    o.audioFileType = int32_t(fileType);
    return o;
}

Value AFDictationOptionsToPlist(const AFDictationOptions& o) {
    Writer w;
    w.opt("applicationName", o.applicationName);
    w.opt("applicationVersion", o.applicationVersion);
    w.opt("fieldLabel", o.fieldLabel);
    w.opt("fieldIdentifier", o.fieldIdentifier);
    w.opt("interactionIdentifier", o.interactionIdentifier);
    w.opt("requestIdentifier", o.requestIdentifier);
    w.set("keyboardType", Value::integer(o.keyboardType));
    w.set("returnKeyType", Value::integer(o.returnKeyType));
    w.opt("prefixText", o.prefixText);
    w.opt("postfixText", o.postfixText);
    w.opt("selectedText", o.selectedText);
    w.opt("inlineItemList", o.inlineItemList);
    w.opt("voiceTriggerEventInfo", o.voiceTriggerEventInfo);
    w.set("transcriptionMode", Value::integer(o.transcriptionMode));
    w.set("voiceSearchTypeOptions", Value::integer(o.voiceSearchTypeOptions));
    w.opt("voiceSearchHeaderFields", o.voiceSearchHeaderFields);
    w.opt("voiceSearchQueryParameters", o.voiceSearchQueryParameters);
    w.opt("languageCodeOverride", o.languageCodeOverride);
    w.set("secureOfflineOnly", Value(o.secureOfflineOnly));
    w.opt("context", o.context);
    return w.done();
}

Result<AFDictationOptions> AFDictationOptionsFromPlist(const Value& value) {
    AFDictationOptions o;
    if (value.isNull()) return o;
    if (!value.isDictionary()) return malformed("dictation options are not a dictionary");
    Reader r(value);
    r.string("applicationName", o.applicationName) && r.string("applicationVersion", o.applicationVersion) &&
        r.string("fieldLabel", o.fieldLabel) && r.string("fieldIdentifier", o.fieldIdentifier) &&
        r.string("interactionIdentifier", o.interactionIdentifier) && r.string("requestIdentifier", o.requestIdentifier) &&
        r.integer("keyboardType", o.keyboardType) && r.integer("returnKeyType", o.returnKeyType) &&
        r.string("prefixText", o.prefixText) && r.string("postfixText", o.postfixText) &&
        r.string("selectedText", o.selectedText) && r.any("inlineItemList", o.inlineItemList) &&
        r.any("voiceTriggerEventInfo", o.voiceTriggerEventInfo) && r.integer("transcriptionMode", o.transcriptionMode) &&
        r.integer("voiceSearchTypeOptions", o.voiceSearchTypeOptions) &&
        r.any("voiceSearchHeaderFields", o.voiceSearchHeaderFields) &&
        r.any("voiceSearchQueryParameters", o.voiceSearchQueryParameters) &&
        r.string("languageCodeOverride", o.languageCodeOverride) && r.boolean("secureOfflineOnly", o.secureOfflineOnly) &&
        r.any("context", o.context);
    if (r.error()) return *r.error();
    return o;
}

Value AFVoiceInfoToPlist(const AFVoiceInfo& voice) { return voice.dictionaryRepresentation(); }

Result<AFVoiceInfo> AFVoiceInfoFromPlist(const Value& value) {
    if (!value.isDictionary()) return malformed("a voice is not a dictionary");
    AFVoiceInfo voice;
    Reader r(value);
    if (!r.string("languageCode", voice.languageCode) || !r.integer("gender", voice.gender) ||
        !r.boolean("isCustom", voice.isCustom) || !r.string("name", voice.name) || !r.integer("footprint", voice.footprint) ||
        !r.boolean("isBuiltInVoice", voice.isBuiltInVoice) || !r.string("contentVersion", voice.contentVersion) ||
        !r.string("masteredVersion", voice.masteredVersion))
        return *r.error();
    return voice;
}

}  // namespace kestros::af
