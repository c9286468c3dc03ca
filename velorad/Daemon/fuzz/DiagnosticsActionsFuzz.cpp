// A latency-diagnostic configuration as the server may send it (any dictionary form): its
// actions read without a crash, and only https GET or HEAD to the trusted domain is let through.
#include <string>

#include "FuzzSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"

// Builds an ACE object from the input, goes on only if it is a latency-diagnostic configuration,
// and asks the manager about each action in it. Refused actions are skipped; those let through are
// judged again here by scheme, method and host, independently of the manager's own decision.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    auto value = kestros::plist::decode(kestros::fuzz::text(data, size));
    if (!value) return 0;
    auto made = kestros::vco::AceObject::newAceObjectWithDictionary(*value);
    if (!made) return 0;
    auto command = kestros::vco::VCOCast<kestros::vco::VCODIAGSetLatencyDiagnosticConfiguration>(*made);
    if (!command) return 0;
    // Static, so one manager and its queue serve all inputs of the run.
    static auto manager = VLDDiagnosticsManager::initWithQueue(kestros::dispatch::Queue::createSerial("fuzz"),
                                                               VLDDiagnosticsPolicy{"assistant.example"});
    for (const auto& a : VLDDiagnosticsManager::_actionsFromConfiguration(command)) {
        if (manager->_refusalForAction(a.uri, a.verb)) continue;
        auto url = kestros::net::Url::parse(a.uri);
        if (!url || !url->isHttps()) kestros::fuzz::fail("a request that is not https");
        if (a.verb != "GET" && a.verb != "HEAD") kestros::fuzz::fail("a request of another method");
        const std::string& h = url->host;
        const std::string d = "assistant.example";
        std::string lower;
        // Host names ignore case, so the comparison uses lower case; the cast keeps bytes above
        // 127 from reaching tolower as negative values, which is undefined.
        for (char c : h) lower += char(std::tolower(static_cast<unsigned char>(c)));
        // The dot belongs to the suffix: "api.assistant.example" passes, "myassistant.example"
        // does not.
        if (lower != d && !(lower.size() > d.size() && lower.ends_with("." + d)))
            kestros::fuzz::fail("a host outside the trusted domain");
    }
    return 0;
}
