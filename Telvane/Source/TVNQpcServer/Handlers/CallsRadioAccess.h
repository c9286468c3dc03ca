#pragma once
// What the call, registration and heart-beat handlers ask of the radio module beyond its model
// mask: the SIM toolkit and audio routing models, the last dump's reason, fast dormancy and the
// operating mode. The default is the radio module of a device without a baseband.
#include <memory>
#include <string>

class CallsRadioAccess {
public:
    virtual ~CallsRadioAccess();
    static std::shared_ptr<CallsRadioAccess> instance();  // the device's radio module by default
    static void setInstance(std::shared_ptr<CallsRadioAccess> access);

    // The SIM toolkit model's manufacturer-MMI reply; false when there is no model.
    virtual bool sendManufacturerMmiReply(const std::string& text);
    // The audio routing model's voice mute; false when there is no model.
    virtual bool setVoiceMute(bool mute);
    virtual void addReasonToLastDump(const std::string& text);
    virtual void enableFastDormancySupport(bool enabled, bool now);
    virtual bool inOperatingMode(int mode);
};
