#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Modules/SMS/VisualVoicemailModel.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace {
fku::StaticLogger vmLog() { return makeStaticLogger("vm"); }

std::mutex& sinkMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const std::string&)>& testSink() {
    static auto* s = new std::function<void(const std::string&)>;
    return *s;
}

// A URL here is a non-empty text without spaces or control characters, as a client can open it.
bool makesUrl(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

void announce(const std::string& url) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = testSink();
    }
    if (sink) {
        sink(url);
        return;
    }
    using namespace kestros::qpc;
    qpc_object_t dict = qpc_dictionary_create();
    qpc_dictionary_set_string(dict, "kFNKIndicatorsVoiceMailURL", url.c_str());
    qpc_dictionary_set_bool(dict, "kFNKIndicatorsVoiceMailIsNetworkOriginated", false);
    qpc_dictionary_set_bool(dict, "kFNKIndicatorsVoiceMailIsMWI", false);
    TVNQpcServer::sendNotification(kFNKEventIndicatorVoiceMail, dict, nullptr);
}
}  // namespace

void setVVMIndicatorSinkForTesting(std::function<void(const std::string& url)> sink) {
    std::lock_guard lock(sinkMutex());
    testSink() = std::move(sink);
}

bool persistVVMNotification(NetworkNotification& notification, int64_t timestamp) {
    if (!getProductCapabilities().fSupportsVisualVoicemail) {
        vmLog().write(fku::level::kInfo, "Device does not support voice mail");
        return false;
    }
    auto store = getMobileHelperStore();
    if (!store || !store->available()) {
        vmLog().write(fku::level::kError, "Failed to create mobile helper object");
        return true;
    }
    std::string text = notification.notificationString();
    const kestros::plist::Value parsed = notification.parsedNotification();
    std::optional<std::string> name;
    if (!parsed.isDictionary()) {
        vmLog().write(fku::level::kInfo, "Failed to parse the notification dict, going to send the notification text as url");
    } else if (!(name = parsed.getString("notification"))) {
        vmLog().write(fku::level::kError, "Failed to get the notification name");
    } else {
        std::optional<std::string> stored;
        if (store->copyToken(*name, &stored) != 0 || !stored) {
            vmLog().write(fku::level::kError, "Failed to retrieve the VM token from persistent storage");
        } else {
            NetworkNotification previous(*stored);
            const kestros::plist::Value old = previous.parsedNotification();
            if (!old.isDictionary()) {
                vmLog().write(fku::level::kInfo, "Parsing of previous VVM notification did not succeed, ignoring it");
            } else if (auto stamp = old.getString("_timestamp"); !stamp) {
                vmLog().write(fku::level::kError, "Failed to get the timestamp string value from notification dictionary");
            } else {
                char* end = nullptr;
                const long long before = std::strtoll(stamp->c_str(), &end, 10);
                if (end != stamp->c_str() && timestamp < before) {
                    vmLog().write(fku::level::kInfo,
                                  "Not persisting the VVM notification, there is a more recent notification present");
                    return true;
                }
            }
        }
    }
    bool kept = false;
    if (name) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%" PRId64, timestamp);
        if (notification.setValueForKey(buf, "_timestamp", true)) {
            text = notification.notificationString();
        } else {
            vmLog().write(fku::level::kInfo, "Failed to set the timestamp for the incoming network notification");
        }
        kept = store->storeToken(*name, text) == 0;
    } else {
        kept = store->storeToken(std::nullopt, text) == 0;
        if (auto state = VoicemailIndicatorState::instance()) state->setUrlText(text);
    }
    // A lost copy is only logged: the clients still hear of the notification.
    if (!kept) vmLog().write(fku::level::kError, "Failed to store the VVM notification");
    if (makesUrl(text)) {
        announce(text);
    } else {
        vmLog().write(fku::level::kInfo, "Failed to convert the notification text to URL");
    }
    return true;
}
