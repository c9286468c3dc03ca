#include "nearbeld/NBLFeatureKinds.h"

#include "nearbeld/NBLDevice.h"
#include "nearbeld/NBLDomilo.h"
#include "nearbeld/NBLSwivra.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/NBLZones.h"
#include "nearbeld/NBRStateTracker.h"

namespace nearbeld {

namespace {

std::vector<NBLFeatureKind>& kinds() {
    // Main queue only. Zone clients are checked by the zones feature itself, state clients by none.
    static std::vector<NBLFeatureKind> table{
        {kNBRSCAN, "NBLDevice", "com.quillon.nearbeld-scan", nullptr},
        {kNBRZONES, "NBLZones", "", nullptr},
        {kNBRSTATE, "NBRSTATE", "", nullptr},
        {kNBRSEAMLO, "NBLSeamlo", "com.quillon.nearbeld-seamlo", nullptr},
        {kNBRSWIVRA, "NBLSwivra", "com.quillon.nearbeld-swivra", nullptr},
        {kNBRDOMILO, "NBLDomilo", "com.quillon.nearbeld-domilo", nullptr},
    };
    return table;
}

}  // namespace

const std::vector<NBLFeatureKind>& NBLFeatureKinds() { return kinds(); }

bool NBLRegisterFeatureMaker(const std::string& eventType, NBLFeatureMaker maker) {
    for (auto& k : kinds())
        if (k.eventType == eventType) {
            k.maker = std::move(maker);
            return true;
        }
    return false;
}

void NBLRegisterBuiltInFeatures() {
    NBLRegisterFeatureMaker(kNBRSCAN, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBLDevice::initWithConnection(std::move(connection), std::move(name));
    });
    NBLRegisterFeatureMaker(kNBRSTATE, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBRStateTracker::initWithConnection(std::move(connection), std::move(name));
    });
    NBLRegisterFeatureMaker(kNBRSWIVRA, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBLSwivra::initWithConnection(std::move(connection), std::move(name));
    });
    NBLRegisterFeatureMaker(kNBRDOMILO, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBLDomilo::initWithConnection(std::move(connection), std::move(name));
    });
    NBLRegisterFeatureMaker(kNBRSEAMLO, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBLSeamlo::initWithConnection(std::move(connection), std::move(name));
    });
    NBLRegisterFeatureMaker(kNBRZONES, [](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
        return NBLZones::initWithConnection(std::move(connection), std::move(name));
    });
}

}  // namespace nearbeld
