// kestrosctl push: posts a push message on a topic to the connections of the device root.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/net/PushConnection.h"

namespace kestrosctl {

namespace {

const char* kPushUsage =
    "usage: kestrosctl push send TOPIC JSON [--development]\n"
    "Delivers JSON as the message's user information to every connection of the environment\n"
    "(production unless --development) that has TOPIC enabled.\n";

int usage(const std::string& message) {
    std::cerr << kPushUsage;
    return fail("push: " + message);
}

}  // namespace

int runPush(const Args& args) {
    if (args.empty() || args[0] != "send") return usage("expected 'send'");
    if (args.size() < 3 || args.size() > 4) return usage("send takes TOPIC and JSON");
    std::string environment = kestros::net::kPushEnvironmentProduction;
    if (args.size() == 4) {
        if (args[3] != "--development") return usage("unknown option " + args[3]);
        environment = kestros::net::kPushEnvironmentDevelopment;
    }
    auto status = kestros::net::sendPushJson(args[1], args[2], environment);
    if (!status.ok()) return fail("push send: " + status.error().localizedDescription());
    return 0;
}

}  // namespace kestrosctl
