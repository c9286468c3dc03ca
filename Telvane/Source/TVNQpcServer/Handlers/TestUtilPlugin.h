#pragma once
// The optional test utility library that injects network traffic (a received SMS, a WAP push),
// and the heart-beat timer of the mobile helper service.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"

// What the test library may call back into.
class TestUtilPlugin {
public:
    virtual ~TestUtilPlugin();
    virtual void simulateSmsReceived(const std::string& pdu);
    virtual void simulateDeferredMessage(const std::vector<uint8_t>& wapPush, int32_t value);
};

using FNKSimulateSmsReceivedFunction = void (*)(std::shared_ptr<TestUtilPlugin> plugin, const char* pdu);
using FNKSimulateDeferredMessageFunction = void (*)(std::shared_ptr<TestUtilPlugin> plugin);

inline constexpr const char* kFNKTestUtilLibraryPath = "/usr/local/lib/libFNKTestUtil.dylib";

// The loaded library; its deleter closes it.
struct FNKTestUtilImpl {
    void* library = nullptr;
    FNKSimulateSmsReceivedFunction simulateSmsReceived = nullptr;
    FNKSimulateDeferredMessageFunction simulateDeferredMessage = nullptr;

    FNKSimulateSmsReceivedFunction getSimulateSmsReceived() const { return simulateSmsReceived; }
    FNKSimulateDeferredMessageFunction getSimulateDeferredMessage() const { return simulateDeferredMessage; }
};

std::shared_ptr<TestUtilPlugin> createTestUtilPlugin();
// Opens the library at its path inside the device root, on an internal build only, and only when
// the file is a regular root-owned file that nobody else may write, in a folder nobody else may
// write; anything else leaves the record empty (a missing library is not reported).
std::shared_ptr<FNKTestUtilImpl> createTestUtilImpl();
// The same for a given device path and build type.
std::shared_ptr<FNKTestUtilImpl> createTestUtilImpl(const std::string& devicePath, bool internalBuild);
// Whether a file at the resolved path may be loaded as code.
bool isTrustedCodeFile(const std::string& resolvedPath);
// The owner that file and its folder must have: root, unless a test names the user it runs as
// (reset with the other singletons).
void setTrustedCodeOwnerForTests(uid_t owner);

// The process-wide instances of the messaging requests, each made on first use under its own
// mutex and never replaced: the library is looked for once per process.
std::shared_ptr<FNKTestUtilImpl> getSharedTestUtilImpl();
std::shared_ptr<TestUtilPlugin> getSharedTestUtilPlugin();
// The simulation requests' work: false when the library or its entry point is missing.
bool simulateSmsReceivedWithTestUtil(const std::string& pdu);
bool simulateDeferredMessageWithTestUtil();
// How many times the library was looked for in this process.
int testUtilLibraryLookups();

// ---- heart beat ----
inline constexpr int64_t kHeartBeatLeewayNanoseconds = 5000;
// Switches the helper's heart beat; with enable and seconds > 0 it stops again by itself after
// that many seconds unless switched again. Answers {2, 0}; the helper is told later, in call
// order, on the heart-beat queue "com.quillon.otaheartbeat.client".
TVNHelperResult startHeartBeatTimer(const TVNHelperRef& helper, bool enable, uint32_t seconds);
// Monotonic nanoseconds of the pending expiry; INT64_MAX when disarmed or never made.
int64_t heartBeatTimerDeadline();
