#pragma once
// OMA-DM device management: the session with the carrier's DM server, the files it delivers for
// the baseband and its APN and IMS-credential tree. Only valid while the carrier bundle uses
// OMA-DM (usingOMADM).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "kestros/plist/Value.h"

class DMManager {
public:
    static DMManager& instance();

    // result: 0 failure, 1 success.
    void sessionComplete(int result);
    // fileType 2..5 (device configuration, PRL, CSIM provisioning, CSIM coverage).
    void addExpectedFileType(int fileType, const std::string& file);
    void handleOMAAPNArray(const kestros::plist::Value& apns);
    // The attach APN of the OMA-DM APN store when the carrier says to use it, else none.
    std::optional<kestros::plist::Value> copyAttachAPN();
    void storeTreeValue(const std::string& key, const kestros::plist::Value& value);

    // What the last session left (for the daemon's state dump).
    std::optional<int> lastSessionResult() const;
    std::optional<kestros::plist::Value> copyTreeValue(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    std::optional<int> lastResult_;
    std::vector<std::pair<std::string, kestros::plist::Value>> tree_;
};

// Asks the subscriber service to reset the CSIM application and waits for it at most 3 s; returns
// at once without a subscriber service.
void isCSIMResetRequired();

