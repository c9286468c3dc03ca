#pragma once
// The texts with which client call dictionaries name a call's kind. Static texts.

// 2 voicemail, 4 video conference, 8 VoIP, 16 audio conference; "kFNKCallTypeNormal" otherwise.
const char* getCallTypeName(int callType);
// 2 Wi-Fi, 4 LTE; "kFNKCallSubTypeTelephony" otherwise.
const char* getCallSubTypeName(int callSubType);
// 1 and 2 name a provider; any other value has none (nullptr).
const char* getCallServiceProviderName(int provider);
