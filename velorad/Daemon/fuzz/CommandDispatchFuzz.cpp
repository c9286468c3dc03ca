// What the server sends, read as ACE objects (a list of dictionary forms) and handed to the
// command centre one by one as the session hands over server commands, after a request has
// started. Whatever the objects hold, each is dispatched or dropped and answered without a crash;
// the session never connects, so nothing leaves the process.
#include "FuzzSupport.h"
#include <cstdio>
#include <cstdlib>

#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

using namespace kestros;
using namespace kestros::vco;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static vld_test::ScriptedAssistantServer quiet{false};
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value || !value->isArray()) return 0;

    auto& center = VLDCommandCenter::sharedCommandCenter();
    center.queue()->sync([&] {
        auto request = VCOStartRequest::create();
        request->setAceId("REQ");
        center._reallyHandleNewStartRequest(request);
        for (size_t i = 0; i < value->size(); ++i) {
            auto made = AceObject::newAceObjectWithDictionary(*value->get(i));
            if (made && *made) center.assistantSessionReceivedCommand(*center._session(), *made);
        }
    });
    // Service replies hop back onto the queue; let them run, then forget the request.
    for (int i = 0; i < 4; ++i) center.queue()->sync([] {});
    center.queue()->sync([&] {
        center._cancelCurrentRequest();
        center._invokeAllCompletions();
        center._session()->cancel();
    });
    // The process-wide objects stay for the whole run, and the run ends without tearing them down:
    // their destructors at exit run in no order that suits them. Registered after the first input,
    // so it runs before the destructors of everything that input made.
    static const bool endsWithoutTearDown = [] {
        return std::atexit([] {
            std::fflush(nullptr);
            std::_Exit(0);
        }) == 0;
    }();
    (void)endsWithoutTearDown;
    return 0;
}
