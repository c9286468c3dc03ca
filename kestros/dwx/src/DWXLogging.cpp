#include "kestros/dwx/DWXLogging.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Assert.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"

namespace {

std::atomic<bool> gPhone{true};
std::atomic<bool> gTransport{true};
std::atomic<int> gPrefsToken{-1};

std::atomic<bool>* switchFor(std::string_view type) {
    if (type == "Phone") return &gPhone;
    if (type == "Transport") return &gTransport;
    return nullptr;
}

void readSwitches() {
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    for (const char* type : {"Phone", "Transport"}) {
        bool exists = false;
        bool on = kestros::prefs::getAppBooleanValue(std::string(type) + "Logging", DWXBundleIdentifierDialwickFramework,
                                                     &exists);
        if (exists) switchFor(type)->store(on);
    }
}

}  // namespace

bool DWXLogging::shouldLogType(std::string_view type) {
    auto* s = switchFor(type);
    return s && s->load(std::memory_order_relaxed);
}

void DWXLogging::setShouldLogType(std::string_view type, bool on) {
    if (auto* s = switchFor(type)) s->store(on);
}

bool DWXLogging::isTrekmorEnabled() {
    return kestros::prefs::getAppBooleanValue("TrekmorEnabled", DWXBundleIdentifierDialwickFramework);
}

void DWXLogging::registerForShouldLogChangedNotification() {
    if (gPrefsToken.load() >= 0) return;
    readSwitches();
    int token = kestros::prefs::observeDomain(DWXBundleIdentifierDialwickFramework,
                                              kestros::dispatch::Queue::global(), [] {
                                                  readSwitches();
                                                  kestros::notify::NotificationCenter::defaultCenter().post(
                                                      DWXLoggingShouldLogChangedNotification);
                                              });
    gPrefsToken.store(token);
}

void DWXLogging::logLine(std::string_view type, std::string_view topic, std::string_view category, int severity,
                         std::string_view message) {
    kestros::log::write(DWXLogPriorityForSeverity(severity), fmt::format("[{}:{}] {}", topic, category, message));
}

void DWXLogging::resetForTests() {
    gPhone = true;
    gTransport = true;
    int token = gPrefsToken.exchange(-1);
    if (token >= 0) kestros::prefs::stopObserving(token);
}

int DWXLogPriorityForSeverity(int severity) {
    switch (severity) {
        case 1: return kestros::log::kDebug;
        case 2: return kestros::log::kInfo;
        case 3: return kestros::log::kNotice;
        default: return kestros::log::kErr;
    }
}

bool DWXAssertShouldCrashApplication() {
    return kestros::prefs::getAppBooleanValue("AssertShouldCrash", DWXBundleIdentifierDialwickFramework);
}

void DWXAssertionFailure(std::string_view text) {
    kestros::log::write(kestros::log::kErr, fmt::format("** DWXAssertion failure: {}", text));
    if (DWXAssertShouldCrashApplication()) kestros::assertionFailed(text);
}
