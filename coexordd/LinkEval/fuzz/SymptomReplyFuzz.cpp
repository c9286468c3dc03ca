// Replies of the platform's network-symptom service as the symptom service reads them: a full
// score (instant and historical), an IKEv2 flow scorecard and a watchpoint hit, written as a
// property list. Whatever arrives, the kept counters stay non-negative, every metric reads a
// number, and the derived verdict and throughput do not crash.
#include <cmath>

#include "FuzzSupport.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_SymptomsService.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

namespace {

struct World {
    std::shared_ptr<CXO_HandoverManager> manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    CXO_SymptomsService service{manager->getiRATConfigController()};
};

void check(World& w, const plist::Value& reply) {
    w.manager->getQueue()->sync([&] {
        auto& s = w.service;
        s.handleFullScoreReply(true, reply, plist::Value());
        s.handleFullScoreReply(false, reply, plist::Value());
        s.handleIKEScorecardReply(reply);
        s.displayWatchpointHit(reply);
        s.isCurrentAttachPointHasChanged(&reply);
        for (int32_t type = 0; type <= 14; ++type) (void)CXO_SymptomsService::getMetricFromDictionary(type, &reply);
        (void)CXO_SymptomsService::getAgeOfMetricDictionary(&reply);
        if (s.currentConnAttempt() < 0 || s.currentConnSucc() < 0 || s.currentPacketsIn() < 0 || s.currentBytesIn() < 0)
            fuzz::fail("a kept counter went negative");
        if (s.getCurrentAgeOfConnectedLinkInSeconds() < 0) fuzz::fail("a negative instant age");
        (void)s.evaluateNetworkBandwidth();
        (void)s.isConnectedLinkGood(true);
        (void)s.isConnectedLinkGood(false);
    });
    // The watchpoint hit's message to the hand-over manager.
    w.manager->getQueue()->sync([] {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static World world;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(world, *value);
    return 0;
}
