#pragma once
// The baseband settings model: provisioning, the attach-APN settings, erase and network-settings
// reset, and the device-management file queue. The process-wide one is held behind its own
// mutex and is empty until a component installs one; this base is the model of a device without
// a baseband, whose operations do nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

class BasebandSettingsModel {
public:
    enum EraseKind : int32_t { kEraseEFS = 1, kEraseSFP = 6, kEraseEverything = 7 };

    virtual ~BasebandSettingsModel();

    // ---- provisioning ----
    virtual bool isInProvisioningMode();
    virtual void leaveProvisioningMode();
    virtual void startServiceProvisioning(int32_t argument);
    virtual void startServiceProvisioningWithUI(bool showUI);

    // ---- attach APN ----
    virtual void setAttachAPNSettings(const std::optional<kestros::plist::Value>& settings);
    virtual void setAttachAPNSettings(const std::optional<kestros::plist::Value>& settings, int32_t source);
    virtual std::optional<kestros::plist::Value> copyAttachAPNSettings();
    virtual int32_t getAttachAPNMode();
    // The clearing runs as three calls, in this order.
    virtual void clearAttachAPNSettings();
    virtual void clearAttachAPNSettings(const kestros::plist::Value* settings, int32_t source);
    virtual void clearAttachAPNSettings(std::function<void()> completion);
    virtual void whenAttachAPNApplied(std::function<void()> completion);
    virtual int32_t getAttachAPNGeneration();

    // ---- erase and reset ----
    virtual void erase(int32_t kind);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);

    // ---- device management ----
    virtual void queueDMFile(int32_t type, std::vector<uint8_t> bytes);
    virtual void sendQueuedDMFiles();
};

std::shared_ptr<BasebandSettingsModel> getSettingsModel();
void setSettingsModel(std::shared_ptr<BasebandSettingsModel> model);
