/*
 * Takes the place of the call controller, the alternate call list and the radio access, and
 * records what the handlers ask of them. SetUp makes these recorders the shared instances, except
 * the alternate call list, which a test installs itself; the test then calls a handler and reads
 * back what was recorded. The recorders answer from plain fields that a test sets beforehand, and
 * recording an action does not change those, so an ended call stays listed. TearDown takes the
 * shared instances away again.
 */
#pragma once
// Recording neighbours and a fixture for the call, registration and carrier-bundle handlers:
// the handlers are called directly with request and reply dictionaries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallController.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace calls_testing {

using kestros::qpc::qpc_object_t;

// The model mask of this device: bits 9, 18 and 24.
inline constexpr uint32_t kNoBasebandMask = 0x1040200;

// Fills every byte with n, so a test can tell calls apart by the first byte alone: uuidOf(7)[0] is
// 7.
inline CallUuid uuidOf(uint8_t n) {
    CallUuid u{};
    u.fill(n);
    return u;
}

// Fills number, name and country code too, so tests can see them left out of a reply. callInfo(2,
// "222") is named "Name 222", with flags 2 and start 1002.
inline CurrentCallInfo callInfo(uint8_t n, const std::string& number) {
    CurrentCallInfo info;
    info.uuid = uuidOf(n);
    info.number = number;
    info.name = "Name " + number;
    info.isoCountryCode = "us";
    info.flags = n;
    info.start = 1000 + n;
    return info;
}

class RecordingCallController : public CallController {
public:
    std::vector<CurrentCallInfo> calls;
    bool connected = false;
    std::vector<std::string> actions;
    std::string lastNumber;
    bool lastEmergency = false;
    std::vector<std::string> ussdResponses;

    // Returns a call with uuid 9 but does not add it to calls, so hasCall() does not learn of it.
    // The unnamed arguments are not recorded.
    CurrentCallInfo dial(const std::string& number, const std::string&, bool emergency, int32_t, const std::string&,
                         int64_t) override {
        lastNumber = number;
        lastEmergency = emergency;
        actions.push_back("dial");
        return callInfo(9, number);
    }
    std::vector<CurrentCallInfo> copyCurrentCallInfos() override { return calls; }
    bool hasCall(const CallUuid& uuid) override {
        for (const auto& c : calls)
            if (c.uuid == uuid) return true;
        return false;
    }
    bool anyCallsConnected(uint32_t) override { return connected; }
    void endCall(const CallUuid&) override { actions.push_back("endCall"); }
    void endCallWithCause(const CallUuid&, int32_t cause) override {
        actions.push_back("endCallWithCause " + std::to_string(cause));
    }
    void endAllCalls() override { actions.push_back("endAllCalls"); }
    void endActiveCall(const std::string&, int64_t) override { actions.push_back("endActiveCall"); }
    void holdOrUnholdCall(const CallUuid&) override { actions.push_back("holdOrUnhold"); }
    // Reports success for any uuid, so a false kCallSwap can only come from the handler.
    bool swapCalls(const CallUuid&) override {
        actions.push_back("swap");
        return true;
    }
    void sendUssdResponse(const std::string& text) override { ussdResponses.push_back(text); }
    std::string getUssdString() override { return "network text"; }
    void answerCall(const CallUuid&, const std::string& source, int64_t) override {
        actions.push_back("answer " + source);
    }
};

class RecordingAlternateCallList : public AlternateCallList {
public:
    std::vector<AlternateCallInfo> calls;
    bool owns = true;
    bool addSucceeds = true;
    uint64_t addedFlags = 0;
    std::vector<std::string> actions;

    // Hands out uuid 0x42 even when addSucceeds is false; the return value alone tells whether the
    // call was added.
    bool add(const std::string&, const std::string&, const std::string&, uint64_t flags, double, int32_t,
             const kestros::qpc::qpc_connection_t&, CallUuid& uuid) override {
        addedFlags = flags;
        uuid = uuidOf(0x42);
        return addSucceeds;
    }
    // The start is cut to a whole number to keep the text simple to compare, as in "update 6
    // 978307200"; a fraction would be lost.
    bool update(const CallUuid&, int64_t status, double start, double) override {
        actions.push_back("update " + std::to_string(status) + " " + std::to_string(static_cast<int64_t>(start)));
        return true;
    }
    // push_back returns nothing, so the comma operator records the action and then yields 0.
    int answer(const CallUuid&, const std::string&) override { return actions.push_back("answer"), 0; }
    int end(const CallUuid&) override { return actions.push_back("end"), 0; }
    int endAllCalls() override { return actions.push_back("endAllCalls"), 0; }
    int unregisterServiceProvider(const CallUuid&) override { return actions.push_back("unregister"), 0; }
    // The index sits above bit 15 of the cookie: 0 reads entry 0 and leaves 1 << 16, 65536, which
    // reads entry 1. Past the last entry it returns false and leaves cookie and info untouched.
    bool getCallInfo(int64_t& cookie, AlternateCallInfo& info) override {
        auto index = static_cast<size_t>(cookie >> 16);
        if (index >= calls.size()) return false;
        info = calls[index];
        cookie = static_cast<int64_t>(index + 1) << 16;
        return true;
    }
    std::vector<AlternateCallInfo> copyCallInfos() override { return calls; }
    bool isCallOwnedBy(const CallUuid&, const kestros::qpc::qpc_connection_t&) override { return owns; }
    bool isProviderOwnedBy(const CallUuid&, const kestros::qpc::qpc_connection_t&) override { return owns; }
};

class RecordingRadioAccess : public CallsRadioAccess {
public:
    std::vector<std::string> mmiReplies;
    std::vector<std::string> dumpReasons;
    std::vector<bool> fastDormancy;
    bool sendManufacturerMmiReply(const std::string& text) override {
        mmiReplies.push_back(text);
        return true;
    }
    void addReasonToLastDump(const std::string& text) override { dumpReasons.push_back(text); }
    void enableFastDormancySupport(bool enabled, bool) override { fastDormancy.push_back(enabled); }
};

class HandlerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        logWriter = std::make_shared<telvane::testing::CapturingLogWriter>();
        FNKLogServer::instance()->addWriter(logWriter);
        setRadioModelMask(kNoBasebandMask);
        controller = std::make_shared<RecordingCallController>();
        setSharedCallController(controller);
        radio = std::make_shared<RecordingRadioAccess>();
        CallsRadioAccess::setInstance(radio);
    }
    // Also clears the alternate call list, which SetUp did not install, because a test may have
    // done so. The base class is torn down last, the reverse of SetUp.
    void TearDown() override {
        clearRadioModelMask();
        setSharedCallController(nullptr);
        AlternateCallList::setInstance(nullptr);
        CallsRadioAccess::setInstance(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingAlternateCallList> installAlternateList() {
        auto list = std::make_shared<RecordingAlternateCallList>();
        AlternateCallList::setInstance(list);
        return list;
    }
    // Finds text as part of a line in either of two sinks, the capturing writer or the base
    // fixture's logs(), so a false result means that neither has it.
    bool logged(const std::string& text) {
        drain();
        for (const auto& line : logWriter->lines())
            if (line.find(text) != std::string::npos) return true;
        for (const auto& line : logs().lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    static qpc_object_t request() { return kestros::qpc::qpc_dictionary_create(); }
    static void setUuid(const qpc_object_t& d, const CallUuid& u) {
        kestros::qpc::qpc_dictionary_set_data(d, "kUuid", u.data(), u.size());
    }

    // Ownership is shared with the installed instance, so a test can still read the recorder after
    // it has set the shared controller to null.
    std::shared_ptr<RecordingCallController> controller;
    std::shared_ptr<RecordingRadioAccess> radio;
    std::shared_ptr<telvane::testing::CapturingLogWriter> logWriter;
};

}  // namespace calls_testing
