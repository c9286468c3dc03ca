/*
 * Ties a client assertion to the notification switch of a registration model: each added holder
 * switches it on, and the hook for the release of all holders switches it off. The model is
 * fetched through source_ at every switch and not kept, so a model that is replaced later is the
 * one addressed next.
 */
#include "QRM/Modules/Registration/RegNotificationAssertion.h"

#include <utility>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

RegNotificationAssertion::RegNotificationAssertion(ModelSource source)
    : TVNQpcAssertion(kName, "reg"), source_(std::move(source)) {
    // Calling an empty std::function throws, so the fallback is put in place here and later calls
    // need no check.
    if (!source_)
        source_ = []() -> std::shared_ptr<RegistrationInterface> {
            QRMRadioModule* radio = getRadioModule();
            return radio ? radio->getRegistrationModel() : nullptr;
        };
}

void RegNotificationAssertion::setRegNotifications(bool on) {
    // Without a model the request is dropped and not remembered; onAddition_sync still grants the
    // assertion.
    if (auto model = source_()) model->setRegNotificationStatus(on);
}

RegNotificationAssertion::~RegNotificationAssertion() = default;

std::shared_ptr<RegNotificationAssertion> RegNotificationAssertion::create(ModelSource source) {
    return make_shared_ptr(std::move(source));
}

bool RegNotificationAssertion::onAddition_sync(const qpc_object_t&, const std::string&) {
    setRegNotifications(true);
    return true;
}

// Does not switch anything off, because other holders may remain.
void RegNotificationAssertion::onRemoval_sync(const qpc_object_t&, const Holder& holder) {
    getLogger().log(fku::level::kInfo, "{} is releasing its registration notification assertion.", holder.holderName);
}

void RegNotificationAssertion::onAllReleased_sync() { setRegNotifications(false); }
