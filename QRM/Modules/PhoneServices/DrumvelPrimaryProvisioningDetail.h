#pragma once
// Small helpers that the primary's provisioning files share.
#include <cstdint>
#include <optional>
#include <string>

#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "kestros/plist/Value.h"

namespace drumvel::primary_detail {

using kestros::plist::Value;

inline std::optional<std::string> textOf(const Value* v) {
    if (v && v->isString()) return v->stringValue();
    return std::nullopt;
}

inline std::optional<size_t> slotNumber(const std::string& text) { return drumvel::parseSlotNumber(text); }

inline uint32_t stampOf(const std::optional<Value>& record) {
    if (!record || !record->isDictionary()) return 0;
    const Value* ts = record->get(drumvel::kStampKey);
    return ts && ts->isNumber() ? static_cast<uint32_t>(ts->asUInt64()) : 0;
}

inline const char* resultName(entitlements::EventCause cause) { return entitlements::toString(cause); }

inline bool isTemporaryCode(int code) {
    switch (code) {
    case STATUS_UNSUPPORTED_ACTION:
    case STATUS_DISALLOWED_ACTION:
    case STATUS_UNKNOWN_DEVICE:
    case STATUS_UNKNOWN_SUBSCRIBER:
    case STATUS_TEMPORARY_FAILURE:
    case STATUS_MAX_DEVICES_REACHED:
    case STATUS_AUTH_FAILED:
    case STATUS_AUTH_ID_CHALLENGE:
    case STATUS_AUTH_CHALLENGE: return true;
    default: return false;
    }
}

inline const std::string kBanner(32, '=');

}  // namespace drumvel::primary_detail
