// An app for the two-device tests: it registers one activity with the device's trailmand, makes it
// current and answers the daemon's save requests with the same record, until its standard input
// closes.
//   trailmand_test_app --uuid UUID --type TYPE --team TEAM --title TEXT --user-info-hex HEX [--in-front yes]
// With --in-front the app does not ask to be picked from the background: the device's published
// layout and application state put it in front.
// Prints "current <error code>" once the activity is current (0: it is), "saved <uuid>" per save
// request and "resumed <uuid>" per resumption elsewhere.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/Error.h"
#include "kestros/qpc/Interface.h"

namespace {

using kestros::Error;
using kestros::activity::ActivityClientProtocol;
using kestros::activity::ActivityClientResponseProtocol;
using kestros::activity::KRTrailmarkInfoPtr;


std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::optional<kestros::plist::Bytes> fromHex(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    kestros::plist::Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(i, 2);
        unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (!end || *end) return std::nullopt;
        out.push_back(uint8_t(v));
    }
    return out;
}

struct App : ActivityClientResponseProtocol {
    KRTrailmarkInfoPtr record;
    void askClientTrailmarkToSave(std::string) override {}
    void askClientTrailmarkToSaveWithCompletion(
        std::string uuid, std::function<void(std::optional<KRTrailmarkInfoPtr>, bool, std::optional<Error>)> reply) override {
        say("saved " + uuid);
        reply(record, true, std::nullopt);
    }
    void tellClientTrailmarkItWasResumed(std::string uuid) override { say("resumed " + uuid); }
};

int usage() {
    std::fputs("usage: trailmand_test_app --uuid UUID --type TYPE --team TEAM --title TEXT --user-info-hex HEX"
               " [--in-front yes]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kestros::activity::KRTrailmarkInfo::registerClass();
    auto record = std::make_shared<kestros::activity::KRTrailmarkInfo>();
    bool inFront = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--uuid") record->uuid = kestros::UUID::parse(value);
        else if (key == "--type") record->typeIdentifier = value;
        else if (key == "--team") record->teamIdentifier = value;
        else if (key == "--title") record->title = value;
        else if (key == "--user-info-hex") {
            auto bytes = fromHex(value);
            if (!bytes) return usage();
            record->encodedUserInfo = *bytes;
        } else if (key == "--in-front" && value == "yes") {
            inFront = true;
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0 || !record->uuid || record->typeIdentifier.empty()) return usage();
    // Unless the test puts it in front, the app asks to be picked from the background too (its
    // entitlement table must allow it).
    if (!inFront)
        record->options = kestros::plist::Value::dictionary(
            {{"TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey", kestros::plist::Value(true)}});

    auto app = std::make_shared<App>();
    app->record = record;
    auto connection = kestros::qpc::ObjectConnection::toService(kestros::activity::kActivityClientServiceName);
    connection->setRemoteObjectInterface(kestros::activity::activityClientInterface());
    connection->setExportedInterface(kestros::activity::activityClientResponseInterface());
    connection->setExportedObject<ActivityClientResponseProtocol>(app);
    connection->setInvalidationHandler([] { say("invalidated"); });
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>(
        [](const Error& e) { say("error " + e.localizedDescription()); });

    std::mutex m;
    std::condition_variable cv;
    std::optional<int64_t> registered, current;
    // A daemon that is not there answers nothing: the wait is bounded, the line says so.
    auto answered = [&](const std::optional<int64_t>& v) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return v.has_value(); });
    };
    proxy.call<&ActivityClientProtocol::doInitializeWithClientVersion>(
        int64_t(2), std::optional<kestros::plist::Value>(), [](int64_t, std::optional<kestros::plist::Value>, std::optional<Error>) {});
    proxy.call<&ActivityClientProtocol::doRegisterTrailmarkInfo>(record, [&](std::optional<Error> e) {
        std::lock_guard l(m);
        registered = e ? e->code() : 0;
        cv.notify_all();
    });
    if (!answered(registered)) {
        say("current no answer");
        return 1;
    }
    proxy.call<&ActivityClientProtocol::doUpdateTrailmarkInfo>(record, true, [&](std::optional<Error> e) {
        std::lock_guard l(m);
        current = e ? e->code() : 0;
        cv.notify_all();
    });
    if (!answered(current)) {
        say("current no answer");
        return 1;
    }
    say("current " + std::to_string(*registered != 0 ? *registered : *current));

    // Runs until the test closes the pipe.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    connection->invalidate();
    return 0;
}
