// A best-app client for the two-device tests, as the shell is one: it registers for the daemon's
// best-app changes and prints each, and fetches an activity when told to.
//   trailmand_test_bestapp_client
// Prints "listening" once registered, then "best <uuid|-> <bundle|-> <activity type|->" per change.
// Reads commands from its standard input until it closes:
//   fetch <uuid>   prints "fetched <error code> <title as hex|-> <encoded user info as hex|->"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/Error.h"
#include "kestros/qpc/Interface.h"

namespace {

using kestros::Error;
namespace act = kestros::activity;
using kestros::activity::ActivityClientProtocol;


std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

struct Listener : act::TRKBestAppSuggestionManagerResponseProtocol {
    void notifyBestAppChanged(std::optional<std::string> uuid, int64_t, std::optional<kestros::plist::Value>,
                              std::optional<std::string> bundleIdentifier, std::optional<std::string> activityType,
                              std::optional<std::string>, std::optional<double>, double, std::optional<std::string>,
                              std::optional<std::string>, std::optional<std::string>) override {
        say("best " + uuid.value_or("-") + " " + bundleIdentifier.value_or("-") + " " + activityType.value_or("-"));
    }
};

}  // namespace

int main() {
    act::KRTrailmarkInfo::registerClass();
    auto listener = std::make_shared<Listener>();
    auto best = kestros::qpc::ObjectConnection::toService(act::kBestAppSuggestionServiceName);
    best->setRemoteObjectInterface(act::bestAppSuggestionManagerInterface());
    best->setExportedInterface(act::bestAppSuggestionManagerResponseInterface());
    best->setExportedObject<act::TRKBestAppSuggestionManagerResponseProtocol>(listener);
    best->setInvalidationHandler([] { say("invalidated"); });
    best->resume();
    auto bestProxy = best->remoteObjectProxyWithErrorHandler<act::TRKBestAppSuggestionManagerProtocol>(
        [](const Error& e) { say("error " + e.localizedDescription()); });
    bestProxy.call<&act::TRKBestAppSuggestionManagerProtocol::doConnected>();
    bestProxy.call<&act::TRKBestAppSuggestionManagerProtocol::doRegisterForBestAppChangeNotification>();
    // The daemon serves one connection's calls in order: once this answer is back, the
    // registration before it was taken.
    auto registered = std::make_shared<std::promise<void>>();
    bestProxy.call<&act::TRKBestAppSuggestionManagerProtocol::doDetermineBestAppSuggestions>(
        int64_t(1), [registered](kestros::plist::Value, std::optional<Error>) { registered->set_value(); });
    if (registered->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        say("listening no answer");
        return 1;
    }
    say("listening");

    auto activities = kestros::qpc::ObjectConnection::toService(act::kActivityClientServiceName);
    activities->setRemoteObjectInterface(kestros::activity::activityClientInterface());
    activities->resume();
    auto proxy = activities->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>(
        [](const Error& e) { say("error " + e.localizedDescription()); });

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, uuid;
        words >> command >> uuid;
        if (command != "fetch" || uuid.empty()) {
            say("unknown command");
            continue;
        }
        // A late answer, after the wait gave up, still finds its promise.
        auto fetched = std::make_shared<std::promise<std::string>>();
        proxy.call<&ActivityClientProtocol::doFetchTrailmarkInfoWithUUID>(
            uuid, [fetched](std::optional<act::KRTrailmarkInfoPtr> r, std::optional<Error> e) {
                std::string title = "-", info = "-";
                if (r && *r) {
                    if ((*r)->title) title = hex(*(*r)->title);
                    if ((*r)->encodedUserInfo)
                        info = hex(std::string((*r)->encodedUserInfo->begin(), (*r)->encodedUserInfo->end()));
                }
                fetched->set_value(std::to_string(e ? e->code() : 0) + " " + title + " " + info);
            });
        auto answer = fetched->get_future();
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            say("fetched no answer");
            continue;
        }
        say("fetched " + answer.get());
    }
    activities->invalidate();
    best->invalidate();
    return 0;
}
