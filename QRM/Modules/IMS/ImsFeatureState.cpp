#include "QRM/Modules/IMS/ImsFeatureState.h"

ImsFeatureServices computeFeatureServices(const ImsFeatureState& s) {
    ImsFeatureServices out;
    if (s.voltePreference && s.volteNetworkSupport) out.cellular = 3;
    if (s.smsInNonVoLTEMode) out.cellular |= 2;
    if (s.vowifiSupport && !s.vowifiBlockedInCountry) out.wifi = 3;
    return out;
}

bool computeImsFeature(const ImsFeatureState& s) {
    const ImsFeatureServices services = computeFeatureServices(s);
    return services.cellular != 0 || services.wifi != 0;
}

std::string formatFeatureState(const ImsFeatureState& s) {
    auto b = [](bool v) { return v ? "1" : "0"; };
    return std::string("IMS Feature: ") + (s.imsFeature ? "ON" : "OFF") + ", VoLTE User pref: " +
           b(s.voltePreference) + ", VoLTE Network support: " + b(s.volteNetworkSupport) +
           ", VoWiFi Feature support: " + b(s.vowifiSupport) +
           ", VoWiFi Supported in country of origination: " + b(!s.vowifiBlockedInCountry) +
           ", SMS: " + b(s.smsInNonVoLTEMode);
}
