#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"

// A transport that records what it is asked and lets a test deliver updates through the callback
// it was started with.
struct RecordingTransport : CallServicesSyncBase {
    struct Log {
        std::vector<std::pair<std::string, std::optional<kestros::plist::Value>>> updates;
        int completes = 0;
        int starts = 0;
        std::vector<std::optional<kestros::plist::Value>> bootstraps;
        SyncCallback callback;
        kestros::dispatch::QueuePtr queue;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::string name = "T";
    std::optional<std::string> vantle;

    void update(const std::string& k, const std::optional<kestros::plist::Value>& v) override {
        log->updates.emplace_back(k, v);
    }
    void updateComplete() override { ++log->completes; }
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<kestros::plist::Value>& i) override { log->bootstraps.push_back(i); }
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const kestros::plist::Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return vantle; }
    void startSync(kestros::dispatch::QueuePtr q, SyncCallback cb) override {
        ++log->starts;
        log->queue = std::move(q);
        log->callback = std::move(cb);
    }
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return name; }
};

struct ReceivedUpdate {
    SyncRecords records;
    SyncKeys keys;
};
