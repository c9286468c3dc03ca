#include "kestros/wlx/WLXSEcoModeClient.h"
#include "kestros/wlx/WLXSEcoModeShutdown.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::wlx {

namespace {
struct ServiceRecord {
    std::mutex m;
    WLXSEcoModeClient::Service s;
};
ServiceRecord& record() {
    static auto* r = [] {
        auto* created = new ServiceRecord;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->s = {};
        });
        return created;
    }();
    return *r;
}
template <class F>
void edit(const std::string& request, F&& f) {
    auto& r = record();
    std::lock_guard l(r.m);
    f(r.s);
    r.s.requests.push_back(request);
}
}  // namespace

std::shared_ptr<const qpc::Interface<WLXSEcoModeShutdownServer>> WLXSEcoModeShutdownInterface() {
    static const auto i = qpc::makeInterface<WLXSEcoModeShutdownServer>(
        "WLXSEcoModeShutdownServer",
        qpc::method<&WLXSEcoModeShutdownServer::shutdownForEcoMode>("shutdownForEcoMode:", {{"NSDictionary", "NSNumber", "NSString"}}));
    return i;
}

WLXSEcoModeClient::WLXSEcoModeClient() : queue_(dispatch::Queue::createSerial("com.quillon.ecomode.client")) {}

void WLXSEcoModeClient::answer(Completion completion) {
    bool answers;
    {
        auto& r = record();
        std::lock_guard l(r.m);
        answers = r.s.answers;
    }
    if (completion && answers) queue_->async(std::move(completion));
}

void WLXSEcoModeClient::setEcoMode(bool on, bool thermalTrap, Completion completion) {
    edit("setEcoMode:" + std::to_string(on) + " thermalTrap:" + std::to_string(thermalTrap), [&](Service& s) {
        s.ecoMode = on;
        s.thermalTrap = thermalTrap;
    });
    answer(std::move(completion));
}

void WLXSEcoModeClient::setInfo24hMode(bool twentyFourHour, bool deviceRotatedUp, int32_t utcOffset, Completion completion) {
    edit("setInfo24hMode:" + std::to_string(twentyFourHour) + " deviceRotatedUp:" + std::to_string(deviceRotatedUp) +
             " utcOffset:" + std::to_string(utcOffset),
         [&](Service& s) {
             s.twentyFourHour = twentyFourHour;
             s.deviceRotatedUp = deviceRotatedUp;
             s.utcOffset = utcOffset;
         });
    answer(std::move(completion));
}

void WLXSEcoModeClient::setUtcOffset(int32_t seconds) {
    edit("setUtcOffset:" + std::to_string(seconds), [&](Service& s) { s.utcOffset = seconds; });
}

void WLXSEcoModeClient::set24hMode(bool twentyFourHour) {
    edit("set24hMode:" + std::to_string(twentyFourHour), [&](Service& s) { s.twentyFourHour = twentyFourHour; });
}

void WLXSEcoModeClient::setDeviceRotatedUp(bool rotatedUp) {
    edit("setDeviceRotatedUp:" + std::to_string(rotatedUp), [&](Service& s) { s.deviceRotatedUp = rotatedUp; });
}

WLXSEcoModeClient::Service WLXSEcoModeClient::service() {
    auto& r = record();
    std::lock_guard l(r.m);
    return r.s;
}

void WLXSEcoModeClient::setServiceAnswersForTests(bool answers) {
    auto& r = record();
    std::lock_guard l(r.m);
    r.s.answers = answers;
}

}  // namespace kestros::wlx
