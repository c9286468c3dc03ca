#pragma once
// The radio module's settings model: supplementary services, the SMS service-centre address,
// the subscriber's own numbers, the voicemail number, the baseband settings blob and the radio's
// capabilities. Save and fetch operations only start the work on the network; results reach
// clients as events. A device without a baseband has no settings model.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/plist/Value.h"

class SettingsModel {
public:
    virtual ~SettingsModel();

    virtual void fetchCallForwarding(int64_t reason, uint32_t serviceClass) = 0;
    virtual void saveCallForwarding(bool& enabled, const QRMPhoneNumber* number, const uint8_t* noReplySeconds,
                                    int64_t reason, uint32_t serviceClass) = 0;
    virtual bool isUnconditionalCallForwardingActive() = 0;
    virtual void fetchCallBarring(const std::string& password, int64_t facility, uint32_t serviceClass) = 0;
    virtual void saveCallBarring(bool& enabled, const std::string& password, int64_t facility,
                                 uint32_t serviceClass) = 0;
    virtual void fetchFixedDialing(const std::string& pin, uint32_t serviceClass) = 0;
    virtual void saveFixedDialing(bool& enabled, const std::string& pin2, uint32_t serviceClass) = 0;
    virtual void fetchCallWaiting(uint32_t serviceClass) = 0;
    virtual void saveCallWaiting(bool enabled, uint32_t serviceClass) = 0;
    virtual void fetchConnectedLinePresentation(int64_t value) = 0;
    virtual void fetchConnectedLineIdRestriction() = 0;
    virtual void fetchCallingLineIdRestriction() = 0;
    virtual void saveCallingLineIdRestriction(int64_t& value) = 0;
    virtual void fetchServiceCenterAddress() = 0;
    virtual bool getServiceCenterAddress(QRMPhoneNumber& out) = 0;
    virtual void saveServiceCenterAddress(const QRMPhoneNumber& number) = 0;
    // True when the entry is valid.
    virtual bool getPhoneNumber(int64_t index, std::string& label, QRMPhoneNumber& number, bool& found,
                                bool& editable, bool& flag) = 0;
    virtual bool getVoicemailNumber(QRMPhoneNumber& out) = 0;
    // Keeps one of the subscriber's own numbers under its label (the carrier-registered one is
    // "My Number"); a model that keeps no numbers ignores it.
    virtual void setPhoneNumber(const std::string& label, const QRMPhoneNumber& number) {
        (void)label;
        (void)number;
    }
    // A serialized property list in a buffer the caller frees with freeBasebandSettings; *bytes
    // stays null when there are no settings.
    virtual void copyBasebandSettings(uint8_t** bytes, size_t* length) = 0;
    virtual void freeBasebandSettings(uint8_t* bytes, size_t length) = 0;
    virtual void setBasebandSettings(const uint8_t* bytes, size_t length) = 0;
    virtual std::optional<kestros::plist::Value> copyCapability(const std::string& key) = 0;
    // The CLIR setting the network last gave (1: identity restricted) and its status; false,
    // outputs untouched, when the model has none.
    virtual bool getStoredClirSetting(int64_t& setting, int64_t& status) {
        (void)setting;
        (void)status;
        return false;
    }
};
