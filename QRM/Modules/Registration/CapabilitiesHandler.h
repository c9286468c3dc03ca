#pragma once
// Voice over LTE as a switchable capability. On a device without a baseband the handler is the
// one that cannot be set and ignores changes.
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

struct CapabilityInfo {
    bool canSet = false;
    std::optional<kestros::plist::Value> information;
};

// The handler owns the serial queue "CapabilitiesHandler" and logs as "cap" (named
// "CapabilitiesHandler"); the process-wide one is destroyed by a barrier on that queue, after the
// work already queued there.
class CapabilitiesHandler : public std::enable_shared_from_this<CapabilitiesHandler> {
public:
    CapabilitiesHandler();
    virtual ~CapabilitiesHandler();
    static std::shared_ptr<CapabilitiesHandler> instance();  // made on first use
    // The process-wide handler without making one: null before the daemon's start made it.
    static std::shared_ptr<CapabilitiesHandler> current();
    static void setInstance(std::shared_ptr<CapabilitiesHandler> handler);
    // The variant for this device, ready for use (start has run).
    static std::shared_ptr<CapabilitiesHandler> create();

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    const fku::StaticLogger& getLogger() const { return logger_; }
    static const char* getLoggerName() { return "CapabilitiesHandler"; }
    // Called once, right after creation.
    virtual void start() {}

    // The agent capability (voice over LTE) as clients may learn and set it.
    virtual CapabilityInfo getCapabilityInfo() = 0;
    virtual void setCapabilityEnabled(bool enabled) = 0;
    // A capability's value by key, or none.
    virtual std::optional<kestros::plist::Value> copyCapabilityValue(const std::string& key) = 0;
    // 0 unknown, 1 or 2 a non-CDMA core, 3 or 4 a CDMA core.
    virtual int getDeviceCoreType() = 0;
    // Whether network MMI codes are valid for a GW card.
    virtual bool isNetworkMmiSupported() = 0;
    virtual void handleSimCardSwapped() = 0;

private:
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
};

// Without a baseband every answer is "none" or "no" and every command is ignored.
class NoBBCapabilitiesHandler : public CapabilitiesHandler {
public:
    CapabilityInfo getCapabilityInfo() override { return {}; }
    void setCapabilityEnabled(bool) override {}
    std::optional<kestros::plist::Value> copyCapabilityValue(const std::string&) override { return std::nullopt; }
    int getDeviceCoreType() override { return 0; }
    bool isNetworkMmiSupported() override { return false; }
    void handleSimCardSwapped() override {}
};
