#pragma once
// A settings-sync channel that only records what relay calling hands it: the records' updates
// and the messages to devices.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/plist/Value.h"

namespace phone_services_testing {

struct Sent {
    std::vector<std::pair<std::string, std::optional<kestros::plist::Value>>> updates;
    std::vector<std::pair<std::string, kestros::plist::Value>> messages;  // device, message
};

class RecordingSync : public CallServicesSyncBase {
public:
    // Borrowed: the fixture that owns the record outlives the channel.
    explicit RecordingSync(Sent* sent) : sent_(std::shared_ptr<Sent>(), sent) {}
    explicit RecordingSync(std::shared_ptr<Sent> sent) : sent_(std::move(sent)) {}
    void update(const std::string& key, const std::optional<kestros::plist::Value>& value) override {
        sent_->updates.emplace_back(key, value);
    }
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<kestros::plist::Value>&) override {}
    void sendMessageToDevice(const std::optional<std::string>& device, const std::string&,
                             const kestros::plist::Value& value) override {
        sent_->messages.emplace_back(device.value_or(""), value);
    }
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "recording"; }

private:
    std::shared_ptr<Sent> sent_;
};

}  // namespace phone_services_testing
