// Inspection requests come from other processes: the payload of request 7000 is whatever a peer
// sends. Whatever it holds, the handler must not crash, must answer {"result": bool}, and must
// dispatch exactly when it answers true, and only for a command number of the table.
#include "FuzzSupport.h"
#include "SpokelTouch/Core/SPTSystemServerInstance.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "kestros/plist/Serialization.h"

using namespace spokeltouch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto payload = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!payload) return 0;

    static SPTSystemServerInstance* server = new SPTSystemServerInstance();
    static int dispatched = 0;
    static std::string lastCommand;
    server->setDispatcherForTests([](const std::shared_ptr<SPTEvent>& e) {
        ++dispatched;
        lastCommand = e->command();
    });
    // Both modes: the touch commands are parsed only in inspector mode.
    for (bool inspector : {false, true}) {
        SPTSystemServerInstance::Overrides o;
        o.inspectorMode = inspector;
        SPTSystemServerInstance::setOverridesForTests(o);
        dispatched = 0;
        kestros::accessibility::AXIPCMessage request;
        request.key = 7000;
        request.payload = *payload;
        const auto reply = server->spokelCommandTriggered(request);
        if (reply.key != 7000) kestros::fuzz::fail("reply key is not 7000");
        const auto result = reply.payload.getBool("result");
        if (!result) kestros::fuzz::fail("reply without a boolean result");
        if (*result != (dispatched == 1) || dispatched > 1) kestros::fuzz::fail("result and dispatch disagree");
        if (*result) {
            const int64_t number = payload->isDictionary() ? payload->getInt("command").value_or(0) : 0;
            if (SPTInspectionCommandName(number) != lastCommand) kestros::fuzz::fail("dispatched another command");
            if (number >= 24 && !inspector) kestros::fuzz::fail("touch command outside inspector mode");
        }
    }
    return 0;
}
