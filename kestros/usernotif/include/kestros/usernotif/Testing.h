#pragma once

// Test support for the user-notification client: a recorder of every notice offered (served or
// not) and a small in-process server of kServiceName that answers with a chosen result.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/usernotif/UserNotification.h"

namespace kestros::usernotif::testing {

struct RecordedNotice {
    uint64_t identifier = 0;
    double timeout = 0;
    uint32_t alertLevel = 0;
    uint32_t optionFlags = 0;
    plist::Value contents;
    int32_t result = kResultSuccess;
    bool cancel = false;  // a cancel request rather than a notice
};

// While on, every display and cancel is recorded with its outcome. Off after test teardown.
void startRecording();
void stopRecording();
std::vector<RecordedNotice> recordedNotices();

// Serves kServiceName on the current transport (turn on qpc's in-process transport first in unit
// tests). Answers every display with `answer`; keeps every request it received.
class TestService : public std::enable_shared_from_this<TestService> {
public:
    static std::shared_ptr<TestService> start(int32_t answer = kResultSuccess);
    ~TestService();

    // When false, display requests get no reply (a shell that hangs).
    void setReplies(bool on);
    std::vector<plist::Value> requests() const;
    // The wearer answers the notice shown under identifier: the answer goes on the connection its
    // display request came on. False when no such notice was shown.
    bool respond(uint64_t identifier, int64_t response);
    void stop();

private:
    TestService() = default;
    void onPeer(const qpc::qpc_connection_t& peer);

    dispatch::QueuePtr queue_;
    qpc::qpc_connection_t listener_;
    mutable std::mutex m_;
    int32_t answer_ = kResultSuccess;
    bool replies_ = true;
    std::vector<plist::Value> requests_;
    std::map<uint64_t, qpc::qpc_connection_t> shownOn_;
};

}  // namespace kestros::usernotif::testing
