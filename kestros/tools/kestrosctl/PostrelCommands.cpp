// kestrosctl postrel: the notification server's data-provider host (kestros-postrel-host) through
// its control service: the providers it made, a provider's answer to a request for bulletins,
// what it holds, taking an action of a held bulletin, moving its clock on, and its call log.
// Bulletins and log lines print as the host's JSON lines, one per line. This program needs the
// host's control entitlement.

#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "ControlRequest.h"
#include "kestros/plist/Serialization.h"

namespace kestrosctl {

namespace {

constexpr const char* kPostrelUsage =
    "usage: kestrosctl postrel list                                     (the data providers: class and section)\n"
    "       kestrosctl postrel bulletins SECTION [--destinations MASK] [--max N]\n"
    "                                                                   (ask SECTION's provider; default 78, 100)\n"
    "       kestrosctl postrel held [SECTION]                           (what the host holds now)\n"
    "       kestrosctl postrel tap PUBLISHER_BULLETIN_ID ACTION_ID      (take an action of a held bulletin)\n"
    "       kestrosctl postrel tap --record RECORD_ID ACTION_ID\n"
    "       kestrosctl postrel tap --latest SECTION ACTION_ID            (the section's last bulletin held)\n"
    "       kestrosctl postrel clear SECTION [RECORD_ID...]             (the wearer clears them: every clearable one)\n"
    "       kestrosctl postrel message SECTION NAME [JSON]              (a message to the section's provider)\n"
    "       kestrosctl postrel settings SECTION                         (the section's settings as its provider gives them)\n"
    "       kestrosctl postrel sleep SECONDS                            (move the host's clock on)\n"
    "       kestrosctl postrel log [N]                                  (the call log's last N lines, default 20)\n";

int usage() {
    std::cerr << kPostrelUsage;
    return 1;
}

std::optional<uint64_t> whole(const std::string& s) {
    try {
        size_t used = 0;
        const unsigned long long v = std::stoull(s, &used, 0);
        if (used != s.size() || s.empty() || s[0] == '-') return std::nullopt;
        return uint64_t(v);
    } catch (...) {
        return std::nullopt;
    }
}

int ask(const postrelhost::ControlRequest& request) {
    auto connection = kestros::qpc::ObjectConnection::toService(postrelhost::kControlServiceName);
    if (!connection) return fail("postrel: no data-provider host is running");
    connection->setRemoteObjectInterface(postrelhost::controlInterface());
    connection->resume();
    std::string error;
    std::optional<kestros::plist::Value> answer;
    connection->synchronousRemoteObjectProxyWithErrorHandler<postrelhost::ControlInterface>(
                  [&](const kestros::Error& e) { error = e.localizedDescription(); })
        .call<&postrelhost::ControlInterface::perform>(request.dictionary(),
                                                       [&](kestros::plist::Value v) { answer = std::move(v); });
    connection->invalidate();
    if (!answer)
        return fail("postrel: the host did not answer (is kestros-postrel-host running, and does this program have the " +
                    std::string(postrelhost::kControlServiceName) + " entitlement?)" + (error.empty() ? "" : ": " + error));
    const auto* ok = answer->get("ok");
    if (!ok || !ok->truthValue()) return fail("postrel: " + answer->getString("error").value_or("refused"));
    if (const auto* lines = answer->get("lines"); lines && lines->isArray())
        for (const auto& l : lines->elements())
            if (l.isString()) std::cout << l.stringValue() << "\n";
    return 0;
}

}  // namespace

int runPostrel(const Args& args) {
    using Command = postrelhost::ControlRequest::Command;
    if (args.empty()) return usage();
    const std::string& command = args[0];
    postrelhost::ControlRequest r;
    if (command == "--help" || command == "help") {
        std::cout << kPostrelUsage;
        return 0;
    }
    if (command == "list") {
        if (args.size() != 1) return usage();
        r.command = Command::Providers;
    } else if (command == "bulletins") {
        if (args.size() < 2 || args.size() % 2 != 0 || args[1].empty()) return usage();
        r.command = Command::Bulletins;
        r.sectionID = args[1];
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            auto n = whole(args[i + 1]);
            if (!n) return usage();
            if (args[i] == "--destinations") r.destinations = *n;
            else if (args[i] == "--max") r.maximumCount = *n;
            else return usage();
        }
    } else if (command == "held") {
        if (args.size() > 2) return usage();
        r.command = Command::Held;
        if (args.size() == 2 && !args[1].empty()) r.sectionID = args[1];
    } else if (command == "tap") {
        r.command = Command::Tap;
        if (args.size() == 3 && !args[1].empty() && !args[2].empty()) {
            r.publisherBulletinID = args[1];
            r.actionIdentifier = args[2];
        } else if (args.size() == 4 && args[1] == "--record" && !args[2].empty() && !args[3].empty()) {
            r.recordID = args[2];
            r.actionIdentifier = args[3];
        } else if (args.size() == 4 && args[1] == "--latest" && !args[2].empty() && !args[3].empty()) {
            r.latest = true;
            r.sectionID = args[2];
            r.actionIdentifier = args[3];
        } else {
            return usage();
        }
    } else if (command == "clear") {
        if (args.size() < 2 || args[1].empty()) return usage();
        r.command = Command::Clear;
        r.sectionID = args[1];
        if (args.size() > 2) r.recordIDs = std::vector<std::string>(args.begin() + 2, args.end());
    } else if (command == "message") {
        if (args.size() < 3 || args.size() > 4 || args[1].empty() || args[2].empty()) return usage();
        r.command = Command::Message;
        r.sectionID = args[1];
        r.name = args[2];
        if (args.size() == 4) {
            auto info = kestros::plist::decodeJson(args[3]);
            if (!info || !info->isDictionary()) return fail("postrel: the message's user information is no JSON dictionary");
            r.userInfo = *info;
        }
    } else if (command == "settings") {
        if (args.size() != 2 || args[1].empty()) return usage();
        r.command = Command::Settings;
        r.sectionID = args[1];
    } else if (command == "sleep") {
        if (args.size() != 2) return usage();
        r.command = Command::Sleep;
        try {
            size_t used = 0;
            r.seconds = std::stod(args[1], &used);
            if (used != args[1].size() || !std::isfinite(r.seconds) || r.seconds < 0) return usage();
        } catch (...) {
            return usage();
        }
    } else if (command == "log") {
        if (args.size() > 2) return usage();
        r.command = Command::Log;
        if (args.size() == 2) {
            auto n = whole(args[1]);
            if (!n) return usage();
            r.lines = *n;
        }
    } else {
        return usage();
    }
    // The host checks the request again; this only keeps obvious mistakes here.
    if (auto checked = postrelhost::ControlRequest::from(r.dictionary()); !checked)
        return fail("postrel: " + checked.error().localizedDescription());
    return ask(r);
}

}  // namespace kestrosctl
