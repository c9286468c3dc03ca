/*
 * Maps call type, subtype and provider numbers to fixed strings by exact match, so a combined
 * value such as 6 gets the fallback.
 */
#include "Telvane/Source/Calls/CallKindNames.h"

const char* getCallTypeName(int callType) {
    switch (callType) {
        case 2: return "kFNKCallTypeVoicemail";
        case 4: return "kFNKCallTypeVideoConference";
        case 8: return "kFNKCallTypeVOIP";
        case 16: return "kFNKCallTypeAudioConference";
        default: return "kFNKCallTypeNormal";
    }
}

const char* getCallSubTypeName(int callSubType) {
    switch (callSubType) {
        case 2: return "kFNKCallSubTypeWifi";
        case 4: return "kFNKCallSubTypeLTE";
        default: return "kFNKCallSubTypeTelephony";
    }
}

// Unlike the two functions above, this one has no fallback text, so callers must check for nullptr
// before using the result as a string.
const char* getCallServiceProviderName(int provider) {
    switch (provider) {
        case 1: return "kFNKCallServiceProviderVisoral";
        case 2: return "kFNKCallServiceProviderQuillonCalling";
        default: return nullptr;
    }
}
