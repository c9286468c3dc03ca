// Element requests come from other processes: any message (bytes decoded as a property list)
// is answered or refused, never a crash, and a refused one answers only {"error"}.

#include "FuzzSupport.h"
#include "kestros/accessibility/AXApplicationServer.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::accessibility;

namespace {
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.fuzz", "pid": 4,
  "contexts": [{"id": 1, "origin": [5, 5]}],
  "elements": [{"id": 1, "label": "A", "traits": ["button"], "frame": [0, 0, 10, 10]},
               {"id": 2, "label": "B", "value": "secret", "secure": true, "traits": ["textEntry"],
                "frame": [0, 10, 10, 10]},
               {"id": 3, "label": "C", "value": "5", "traits": ["adjustable"], "frame": [0, 20, 10, 10],
                "children": [{"id": 4, "label": "D", "frame": [0, 20, 5, 5]}]}]})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    static auto app = *AXFixtureApplication::fromJSON(kFixture);
    auto message = plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) return 0;
    auto answer = AXApplicationServer::handleMessage(*app, *message);
    if (!answer.isDictionary()) __builtin_trap();
    if (answer.getString("error") && answer.size() != 1) __builtin_trap();
    // The secure field's text never leaves.
    auto text = plist::encodeJson(answer, false);
    if (text && text->find("secret") != std::string::npos) __builtin_trap();
    return 0;
}
