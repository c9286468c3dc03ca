#pragma once
// Whether the IMS feature is on and which services it offers over cellular and over Wi-Fi.
#include <cstdint>
#include <string>

struct ImsFeatureState {
    bool voltePreference = false;
    // Nothing on this device reports network VoLTE support: it stays false.
    bool volteNetworkSupport = false;
    bool volteFeature = false;
    bool vowifiSupport = false;
    bool vowifiBlockedInCountry = false;
    bool smsInNonVoLTEMode = false;
    bool imsFeature = false;
};

// Services with bit 0 voice and bit 1 SMS.
struct ImsFeatureServices {
    int64_t cellular = 0;
    int64_t wifi = 0;
    bool operator==(const ImsFeatureServices&) const = default;
};
ImsFeatureServices computeFeatureServices(const ImsFeatureState& state);
// The feature is on when any transport offers a service.
bool computeImsFeature(const ImsFeatureState& state);
// "IMS Feature: ON, VoLTE User pref: 1, ..., SMS: 0".
std::string formatFeatureState(const ImsFeatureState& state);
