#include "tapnard/SecureElementWrapper/NFSecureElement.h"

#include <algorithm>

#include "kestros/nfc/NFMTXLogger.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

using kestros::nfc::NFMTXLogger;

namespace {
constexpr const char* kClassName = "_NFSecureElement";
constexpr auto kUnit = NFLogUnit::SecureElementObject;
constexpr const char* kTotalCardsKey = "totalCardsAvailable";
}  // namespace

std::shared_ptr<NFSecureElement> NFSecureElement::initWithApplets(std::optional<NFAppletList> applets) {
    return std::make_shared<NFSecureElement>(std::move(applets));
}

NFSecureElement::NFSecureElement(std::optional<NFAppletList> applets) : applets_(std::move(applets)) {}

std::shared_ptr<NFSecureElementWrapper> NFSecureElement::wrapper() const {
    std::lock_guard guard(wrapperLock_);
    return wrapper_;
}

void NFSecureElement::setWrapper(std::shared_ptr<NFSecureElementWrapper> wrapper) {
    std::lock_guard guard(wrapperLock_);
    wrapper_ = std::move(wrapper);
}

kestros::Error NFSecureElement::returned(uint32_t code) {
    NF_LOG_INSTANCE(kUnit, 3, kClassName, "{} err={} \"{}\"", "Returned", code, NFResultCodeText(code));
    return NFResultError(code);
}

std::optional<kestros::Error> NFSecureElement::missingWrapper() {
    NF_LOG_INSTANCE(kUnit, 3, kClassName, "Missing secure element wrapper");
    return NFResultError(kNFResultMissingParameter);
}

void NFSecureElement::forgetApplets(const std::shared_ptr<NFSecureElementWrapper>& wrapper) {
    applets_.reset();
    wrapper->setCachedApplets(std::nullopt);
}

// An applet whose identifier is no AID cannot be named to the registry: an empty AID there means
// every application, so such an applet counts as missing.
static bool hasAid(const std::shared_ptr<NFApplet>& applet) {
    return applet && applet->identifierAsData() && !applet->identifierAsData()->empty();
}

std::optional<kestros::Error> NFSecureElement::getApplets(NFAppletList* out) {
    std::lock_guard guard(lock_);
    if (!applets_) {
        auto se = wrapper();
        if (!se) return missingWrapper();
        NFAppletList read;
        if (uint32_t code = se->getApplications(&read)) return returned(code);
        applets_ = std::move(read);
    }
    if (out) *out = *applets_;
    return std::nullopt;
}

std::optional<kestros::Error> NFSecureElement::selectApplet(const std::shared_ptr<NFApplet>& applet) {
    return selectableChange(applet, true);
}

std::optional<kestros::Error> NFSecureElement::deselectApplet(const std::shared_ptr<NFApplet>& applet) {
    return selectableChange(applet, false);
}

std::optional<kestros::Error> NFSecureElement::selectableChange(const std::shared_ptr<NFApplet>& applet,
                                                                bool selectable) {
    if (!hasAid(applet)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Missing applet parameter");
        return NFResultError(kNFResultMissingParameter);
    }
    std::lock_guard guard(lock_);
    auto se = wrapper();
    if (!se) return missingWrapper();
    std::vector<kestros::plist::Bytes> aids = {*applet->identifierAsData()};
    if (uint32_t code = se->setApplications(aids, selectable, applet->groupActivationStyle())) {
        forgetApplets(se);
        return returned(code);
    }
    if (applets_) {
        for (const auto& cached : *applets_) {
            bool same = cached->isEqualToApplet(*applet);
            // Selecting one makes every other inactive; deselecting touches only that one.
            if (selectable) cached->_setIsActive(same);
            else if (same) cached->_setIsActive(false);
        }
    }
    NFMTXLogger::sharedMTXLogger().setActiveAID(selectable ? applet->identifierAsData() : std::nullopt);
    return std::nullopt;
}

std::optional<kestros::Error> NFSecureElement::deleteApplets(const std::optional<NFAppletList>& applets) {
    if (!applets || applets->empty() || !std::all_of(applets->begin(), applets->end(), hasAid)) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Missing applet parameter");
        return NFResultError(kNFResultMissingParameter);
    }
    std::lock_guard guard(lock_);
    auto se = wrapper();
    if (!se) return missingWrapper();
    std::vector<kestros::plist::Bytes> aids;
    aids.reserve(applets->size());
    for (const auto& applet : *applets) aids.push_back(*applet->identifierAsData());
    uint32_t code = se->markApplicationsForDelete(aids);
    // Whatever happened, some may be gone: read the list afresh next time.
    applets_.reset();
    if (code) return returned(code);
    // The counter adds what it is given, so the removal goes out as a negative signed number: the
    // same bits as an unsigned one would make it grow by about four billion instead.
    kestros::plist::Dictionary stats;
    stats.set(kTotalCardsKey, int32_t(-int64_t(applets->size())));
    NFMTXLogger::sharedMTXLogger().updateStats(std::move(stats).freeze(), false);
    return std::nullopt;
}

std::optional<kestros::Error> NFSecureElement::deleteAllApplets() {
    std::lock_guard guard(lock_);
    auto se = wrapper();
    if (!se) return missingWrapper();
    if (uint32_t code = se->effaceAuthorization()) {
        forgetApplets(se);
        return returned(code);
    }
    // Known to be empty: the next listing needs no exchange.
    applets_ = NFAppletList{};
    se->setCachedApplets(std::nullopt);
    kestros::plist::Dictionary stats;
    stats.set(kTotalCardsKey, uint32_t(0));
    NFMTXLogger::sharedMTXLogger().updateStats(std::move(stats).freeze(), true);
    return std::nullopt;
}

}  // namespace tapnard
