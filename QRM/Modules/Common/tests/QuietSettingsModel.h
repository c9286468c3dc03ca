// A settings model for tests that answers nothing; a test overrides only what it asks.
#pragma once

#include "QRM/Modules/Common/SettingsModel.h"

class QuietSettingsModel : public SettingsModel {
public:
    void fetchCallForwarding(int64_t, uint32_t) override {}
    void saveCallForwarding(bool&, const QRMPhoneNumber*, const uint8_t*, int64_t, uint32_t) override {}
    bool isUnconditionalCallForwardingActive() override { return false; }
    void fetchCallBarring(const std::string&, int64_t, uint32_t) override {}
    void saveCallBarring(bool&, const std::string&, int64_t, uint32_t) override {}
    void fetchFixedDialing(const std::string&, uint32_t) override {}
    void saveFixedDialing(bool&, const std::string&, uint32_t) override {}
    void fetchCallWaiting(uint32_t) override {}
    void saveCallWaiting(bool, uint32_t) override {}
    void fetchConnectedLinePresentation(int64_t) override {}
    void fetchConnectedLineIdRestriction() override {}
    void fetchCallingLineIdRestriction() override {}
    void saveCallingLineIdRestriction(int64_t&) override {}
    void fetchServiceCenterAddress() override {}
    bool getServiceCenterAddress(QRMPhoneNumber&) override { return false; }
    void saveServiceCenterAddress(const QRMPhoneNumber&) override {}
    bool getPhoneNumber(int64_t, std::string&, QRMPhoneNumber&, bool&, bool&, bool&) override { return false; }
    bool getVoicemailNumber(QRMPhoneNumber&) override { return false; }
    void copyBasebandSettings(uint8_t**, size_t*) override {}
    void freeBasebandSettings(uint8_t*, size_t) override {}
    void setBasebandSettings(const uint8_t*, size_t) override {}
    std::optional<kestros::plist::Value> copyCapability(const std::string&) override { return std::nullopt; }
};
