#pragma once

// The client handle of one of the daemon's helper services (root, mobile, device management).
// A handle is connected (it holds a session port that the helper handed out at check-in) or
// unconnected; it never reconnects. When the session port dies the handle disconnects for good
// and tells its owner once through the invalidation callback.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/mach/MachPort.h"

// Domain and code of every helper call; callers test the code alone (0 is success).
struct TVNHelperResult {
    int32_t domain = 2;
    int32_t code = 0;
    bool ok() const { return code == 0; }
    bool operator==(const TVNHelperResult&) const = default;
};
// The code is a POSIX error number.
constexpr int32_t kTVNHelperDomainPosix = 1;
// The code is a Mach, routine or helper return code.
constexpr int32_t kTVNHelperDomainMach = 2;

constexpr const char* kTVNRootHelperService = "com.quillon.telvane.root-helper";
constexpr const char* kTVNMobileHelperService = "com.quillon.telvane.mobile-helper";
constexpr const char* kTVNDMHelperService = "com.quillon.telvane.dm-helper";
// What a program must hold (true) for the mobile helper to serve it: the helper changes the
// mobile user's files and preferences, which only the telephony daemon may have it do.
constexpr const char* kTVNMobileHelperClientEntitlement = "com.quillon.telvane.mobile-helper.client";

// A helper that does not answer must not freeze the caller's queue: every round trip ends after
// this long (on the process clock) with MACH_RCV_TIMED_OUT.
using TVNHelperTimeout = std::chrono::milliseconds;
constexpr TVNHelperTimeout kTVNHelperDefaultCallTimeout{10'000};

class TVNHelper;
using TVNHelperRef = std::shared_ptr<TVNHelper>;
using TVNHelperInvalidationCallback = void (*)(void* context, TVNHelper* helper);

class TVNHelper : public std::enable_shared_from_this<TVNHelper> {
public:
    ~TVNHelper();  // the finaliser: tears down without calling the callback
    TVNHelper(const TVNHelper&) = delete;
    TVNHelper& operator=(const TVNHelper&) = delete;

    // "<TVNHelper %p,%u [%p]>{}": address, session port name (0 when none), allocator (none here).
    std::string description() const;

    std::chrono::milliseconds callTimeout() const;
    void setCallTimeout(std::chrono::milliseconds timeout);

private:
    friend TVNHelperRef TVNHelperInit(const char*, TVNHelperInvalidationCallback, void*);
    friend kestros::mach::mach_port_t TVNHelperGetServerMachPort(const TVNHelperRef& helper);
    TVNHelper() = default;

    bool connect(const char* serviceName);
    // Shared by the finaliser and the invalidation handler; only the latter passes withCallback.
    void teardown(bool withCallback);

    mutable std::mutex mutex_;
    kestros::mach::MachPortPtr session_;
    kestros::mach::mach_port_t clientPort_ = 0;
    TVNHelperInvalidationCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::chrono::milliseconds timeout_ = kTVNHelperDefaultCallTimeout;
};

// Looks the service up (two attempts, 100 us apart), checks in and returns the handle, which is
// unconnected when the helper could not be reached; every call through it then fails with
// MACH_SEND_INVALID_DEST. Logs "Unable to locate service: ..." per failed look-up.
TVNHelperRef TVNHelperInit(const char* serviceName, TVNHelperInvalidationCallback callback, void* context);
// The session port name, 0 when unconnected. Asserts "helper" on a null handle.
kestros::mach::mach_port_t TVNHelperGetServerMachPort(const TVNHelperRef& helper);
// The last reference runs the finaliser; this only checks the handle and drops the reference.
void TVNHelperDestroy(TVNHelperRef& helper);

// Each call makes a new handle and a new session; the caller drops it when done.
TVNHelperRef getRootHelper();
TVNHelperRef getMobileHelper();
TVNHelperRef getDMHelper();
TVNHelperRef getDMHelper(TVNHelperInvalidationCallback callback, void* context);
