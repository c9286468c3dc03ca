// kestrosctl bulletin: posts, modifies and withdraws bulletins on the running shell's bulletin
// board, as an app or the paired phone would, tells the distributor which sections mirror which,
// and lists what the board holds. This program needs the board's entitlement.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"

namespace kestrosctl {

namespace {

constexpr const char* kBulletinUsage =
    "usage: kestrosctl bulletin post|modify|withdraw JSON [--feed MASK]   (default feed 13: the list and the alerts)\n"
    "       kestrosctl bulletin map LOCAL MIRRORED UNIVERSAL              (a phone section mirrored on the watch)\n"
    "       kestrosctl bulletin list                                      (the bulletin identifiers on the board)\n";

using I = kestros::postrel::PSTBoardServiceExportedInterface;

int usage() {
    std::cerr << kBulletinUsage;
    return 1;
}

// Sends what the caller queues on the proxy, then asks the board what it holds: calls on one
// connection arrive in order, so the answer also says the earlier ones got there.
int withBoard(const std::function<void(kestros::qpc::Proxy<I>&)>& send, bool print) {
    auto connection = kestros::qpc::ObjectConnection::toService(kestros::postrel::kPSTBoardServiceName);
    if (!connection) return fail("bulletin: no bulletin board is running");
    connection->setRemoteObjectInterface(kestros::postrel::PSTBoardServiceInterface());
    connection->resume();
    std::string error;
    auto proxy = connection->remoteObjectProxyWithErrorHandler<I>([&](const kestros::Error& e) { error = e.localizedDescription(); });
    send(proxy);
    bool answered = false;
    std::vector<std::string> ids;
    connection->synchronousRemoteObjectProxyWithErrorHandler<I>([&](const kestros::Error& e) {
                  if (error.empty()) error = e.localizedDescription();
              })
        .call<&I::copyBulletinIDs>([&](std::vector<std::string> v) {
            answered = true;
            ids = std::move(v);
        });
    connection->invalidate();
    if (!answered)
        return fail("bulletin: the board did not answer (is the shell running, and does this program have the " +
                    std::string(kestros::postrel::kPSTBoardServiceName) + " entitlement?)" +
                    (error.empty() ? "" : ": " + error));
    if (print)
        for (const auto& id : ids) std::cout << id << "\n";
    return 0;
}

}  // namespace

int runBulletin(const Args& args) {
    if (args.empty()) return usage();
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kBulletinUsage;
        return 0;
    }
    if (command == "list") {
        if (args.size() != 1) return usage();
        return withBoard([](kestros::qpc::Proxy<I>&) {}, true);
    }
    if (command == "map") {
        if (args.size() != 4 || args[1].empty() || args[2].empty()) return usage();
        return withBoard([&](kestros::qpc::Proxy<I>& board) { board.call<&I::addSectionMapping>(args[1], args[2], args[3]); },
                         false);
    }
    if (command != "post" && command != "modify" && command != "withdraw") return usage();
    uint64_t feed = 13;
    if (args.size() == 4 && args[2] == "--feed") {
        try {
            size_t used = 0;
            feed = std::stoull(args[3], &used, 0);
            if (used != args[3].size()) return usage();
        } catch (...) {
            return usage();
        }
    } else if (args.size() != 2) {
        return usage();
    }
    auto value = kestros::plist::decodeJson(args[1]);
    if (!value) return fail("bulletin: the bulletin is no JSON: " + value.error().localizedDescription());
    // Checked here too, so that a mistake is named to whoever typed it.
    if (auto b = kestros::postrel::bulletinFromDictionary(*value); !b)
        return fail("bulletin: " + b.error().localizedDescription());
    return withBoard(
        [&](kestros::qpc::Proxy<I>& board) {
            if (command == "post") board.call<&I::publishBulletin>(*value, feed);
            else if (command == "modify") board.call<&I::modifyBulletin>(*value, feed);
            else board.call<&I::withdrawBulletin>(*value, feed);
        },
        false);
}

}  // namespace kestrosctl
