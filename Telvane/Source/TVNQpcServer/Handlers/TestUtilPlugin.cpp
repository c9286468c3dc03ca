#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SMSModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/root/Root.h"

// ---- plug-in ----

TestUtilPlugin::~TestUtilPlugin() = default;

void TestUtilPlugin::simulateSmsReceived(const std::string& pdu) {
    if (auto model = sms::Model::instance()) model->simulateSmsReceived(pdu);
}

void TestUtilPlugin::simulateDeferredMessage(const std::vector<uint8_t>& wapPush, int32_t value) {
    if (auto controller = mms::Controller::getShared()) MessageCenterModel::handleWapPush(controller, wapPush, value);
}

std::shared_ptr<TestUtilPlugin> createTestUtilPlugin() { return std::make_shared<TestUtilPlugin>(); }

namespace {
std::atomic<int>& lookups() {
    static std::atomic<int>* count = [] {
        auto* made = new std::atomic<int>(0);
        kestros::registerSingletonReset([made] { made->store(0); });
        return made;
    }();
    return *count;
}

std::atomic<uid_t>& trustedOwner() {
    static std::atomic<uid_t>* owner = [] {
        auto* made = new std::atomic<uid_t>(0);
        kestros::registerSingletonReset([made] { made->store(0); });
        return made;
    }();
    return *owner;
}

bool notWritableByOthers(const struct stat& st) {
    return st.st_uid == trustedOwner().load() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}  // namespace

void setTrustedCodeOwnerForTests(uid_t owner) { trustedOwner().store(owner); }

bool isTrustedCodeFile(const std::string& resolvedPath) {
    struct stat st {};
    if (::lstat(resolvedPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !notWritableByOthers(st)) return false;
    struct stat dir {};
    std::string folder = std::filesystem::path(resolvedPath).parent_path().string();
    return ::lstat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) && notWritableByOthers(dir);
}

std::shared_ptr<FNKTestUtilImpl> createTestUtilImpl(const std::string& devicePath, bool internalBuild) {
    // The record owns the handle from the start, so every path out of here closes it.
    std::shared_ptr<FNKTestUtilImpl> impl(new FNKTestUtilImpl, [](FNKTestUtilImpl* record) {
        if (record->library) ::dlclose(record->library);
        delete record;
    });
    lookups().fetch_add(1);
    if (!internalBuild) return impl;
    auto resolved = kestros::root::path(devicePath);
    if (!kestros::root::isInside(resolved) || !isTrustedCodeFile(resolved.string())) return impl;
    impl->library = ::dlopen(resolved.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!impl->library) return impl;
    impl->simulateSmsReceived =
        reinterpret_cast<FNKSimulateSmsReceivedFunction>(::dlsym(impl->library, "FNKSimulateSmsReceived"));
    impl->simulateDeferredMessage =
        reinterpret_cast<FNKSimulateDeferredMessageFunction>(::dlsym(impl->library, "FNKSimulateDeferredMessage"));
    return impl;
}

std::shared_ptr<FNKTestUtilImpl> createTestUtilImpl() {
    return createTestUtilImpl(kFNKTestUtilLibraryPath, IsInternalBuild());
}

namespace {
template <class T>
struct Shared {
    std::mutex mutex;
    std::shared_ptr<T> value;
};
template <class T>
Shared<T>& shared() {
    static Shared<T>* s = [] {
        auto* made = new Shared<T>;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->value.reset();
        });
        return made;
    }();
    return *s;
}
}  // namespace

std::shared_ptr<FNKTestUtilImpl> getSharedTestUtilImpl() {
    auto& s = shared<FNKTestUtilImpl>();
    std::lock_guard lock(s.mutex);
    if (!s.value) s.value = createTestUtilImpl();
    return s.value;
}

std::shared_ptr<TestUtilPlugin> getSharedTestUtilPlugin() {
    auto& s = shared<TestUtilPlugin>();
    std::lock_guard lock(s.mutex);
    if (!s.value) s.value = createTestUtilPlugin();
    return s.value;
}

bool simulateSmsReceivedWithTestUtil(const std::string& pdu) {
    auto entry = getSharedTestUtilImpl()->getSimulateSmsReceived();
    if (!entry) return false;
    entry(getSharedTestUtilPlugin(), pdu.c_str());
    return true;
}

bool simulateDeferredMessageWithTestUtil() {
    auto entry = getSharedTestUtilImpl()->getSimulateDeferredMessage();
    if (!entry) return false;
    entry(getSharedTestUtilPlugin());
    return true;
}

int testUtilLibraryLookups() { return lookups().load(); }

// ---- heart beat ----

namespace {
using kestros::dispatch::TimerSource;

struct HeartBeat {
    std::mutex mutex;
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<TimerSource> timer;
};

HeartBeat& heartBeat() {
    static HeartBeat* h = [] {
        auto* made = new HeartBeat;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            if (made->timer) made->timer->cancel();
            made->timer.reset();
            made->queue.reset();
        });
        return made;
    }();
    return *h;
}

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger ppLog() { return makeStaticLogger(kQRMLogModulePp); }

constexpr auto kLeeway = std::chrono::nanoseconds(kHeartBeatLeewayNanoseconds);

void heartBeatExpired() {
    ppLog().log(fku::level::kInfo, "Heartbeat inactivity timer kicked in, shutting down heartbeat");
    if (auto helper = getMobileHelper()) startHeartBeatTimer(helper, false, 0);
}

// Made once, after the model mask is known; disarmed until the first start.
std::pair<kestros::dispatch::QueuePtr, std::shared_ptr<TimerSource>> heartBeatSource() {
    auto& h = heartBeat();
    std::lock_guard lock(h.mutex);
    if (!h.timer) {
        h.queue = kestros::dispatch::Queue::createSerial("com.quillon.otaheartbeat.client");
        h.timer = TimerSource::create(h.queue);
        h.timer->setHandler(heartBeatExpired);
        h.timer->setTimer(TimerSource::kNever, kestros::dispatch::Duration::zero(), kLeeway);
        h.timer->resume();
    }
    return {h.queue, h.timer};
}
}  // namespace

TVNHelperResult startHeartBeatTimer(const TVNHelperRef& helper, bool enable, uint32_t seconds) {
    if (!hasRadioModels()) return {kTVNHelperDomainMach, 0};
    auto [queue, timer] = heartBeatSource();
    if (enable && seconds != 0) {
        timer->setTimer(std::chrono::seconds(seconds), kestros::dispatch::Duration::zero(), kLeeway);
        ppLog().log(fku::level::kInfo, "Starting heart beat inactivity timer");
    } else {
        timer->setTimer(TimerSource::kNever, kestros::dispatch::Duration::zero(), kLeeway);
        ppLog().log(fku::level::kInfo, "Stopping heart beat inactivity timer");
    }
    // Fast dormancy stays off while the heart beat runs; both changes reach their owners in the
    // order of the calls.
    queue->async([helper, enable] {
        CallsRadioAccess::instance()->enableFastDormancySupport(!enable, false);
        if (helper) TVNHelperSetOTAHeartbeat(helper, enable);
    });
    return {kTVNHelperDomainMach, 0};
}

int64_t heartBeatTimerDeadline() {
    auto& h = heartBeat();
    std::lock_guard lock(h.mutex);
    return h.timer ? h.timer->deadline() : INT64_MAX;
}

