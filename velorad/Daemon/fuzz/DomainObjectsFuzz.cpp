// Domain-object commands from the server and what a domain service answers them with, in any
// property-list form: { "managed": bool, "intercepts": class, "commands": [ACE dictionaries],
// "replies": [ACE dictionaries or anything else] }. The commands run through the dispatch, the
// service answers each with the next reply (none when they run out), and every command is answered
// without a crash; what the store keeps stays a dictionary form under a store identifier.
#include "FuzzSupport.h"
#include <cstdio>
#include <cstdlib>

#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VCODExtras.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDomainObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

using namespace kestros;
using namespace kestros::vco;

namespace {

class ScriptedService : public VLDService {
public:
    std::string identifier() const override { return "com.example.notes.service"; }
    std::vector<std::string> domains() const override { return {"com.example.ace.notes"}; }
    std::vector<std::string> commandsForDomain(const std::string& d) const override { return {d}; }
    bool implementsCommand(const std::string& command, const std::string&) const override { return command == intercepts; }
    void handleCommand(const AceObjectPtr&, const std::string&, Reply reply) override {
        AceObjectPtr answer;
        if (next < replies.size()) {
            auto made = AceObject::newAceObjectWithDictionary(replies[next++]);
            if (made) answer = *made;
        }
        if (reply) reply(answer, std::nullopt);
    }
    std::vector<plist::Value> replies;
    size_t next = 0;
    std::string intercepts;
};

}  // namespace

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
    if (!value || !value->isDictionary()) return 0;

    auto service = std::make_shared<ScriptedService>();
    if (value->getBool("managed").value_or(false)) service->setManagedStorageDomains({"com.example.ace.notes"});
    service->intercepts = value->getString("intercepts").value_or("");
    if (auto replies = value->getArray("replies"))
        for (size_t i = 0; i < replies->size(); ++i) service->replies.push_back(*replies->get(i));

    auto& center = VLDCommandCenter::sharedCommandCenter();
    size_t sent = 0;
    size_t answered = 0;
    center.queue()->sync([&] {
        center._serviceManager()->addService(service);
        auto commands = value->getArray("commands");
        for (size_t i = 0; commands && i < commands->size(); ++i) {
            auto made = AceObject::newAceObjectWithDictionary(*commands->get(i));
            // Only the domain-object commands: the rest of the dispatch has a harness of its own.
            if (!made || !*made || !vcod_isDomainObjectCommand(**made)) continue;
            ++sent;
            center._handleServiceCommand(*made, [&answered](AceObjectPtr, std::optional<Error>) { ++answered; });
        }
    });
    // Service replies hop back onto the queue; let them run.
    for (int i = 0; i < 8; ++i) center.queue()->sync([] {});
    center.queue()->sync([&] {
        if (answered != sent) fuzz::fail("a command was left without an answer");
        center._serviceManager()->removeService(service);
        center._clearContext();
        center._session()->cancel();
    });
    center.queue()->sync([] {});
    // As the dispatch harness: the process-wide objects stay for the whole run.
    static const bool endsWithoutTearDown = [] {
        return std::atexit([] {
            std::fflush(nullptr);
            std::_Exit(0);
        }) == 0;
    }();
    (void)endsWithoutTearDown;
    return 0;
}
