#pragma once
// The "reg" client assertion: while any client holds it, the radio module's registration model
// keeps registration notifications on (clients take it so that they still hear of registration
// changes in low-power mode). It has no state of its own.
#include <functional>
#include <memory>

#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"

class RegistrationInterface;

class RegNotificationAssertion : public TVNQpcAssertion<RegNotificationAssertion> {
public:
    static constexpr const char* kName = "reg";

    // The registration model asked; the process-wide radio module's when none is given.
    using ModelSource = std::function<std::shared_ptr<RegistrationInterface>()>;
    static std::shared_ptr<RegNotificationAssertion> create(ModelSource source = {});
    ~RegNotificationAssertion() override;

protected:
    void onAllReleased_sync() override;
    void onRemoval_sync(const qpc_object_t& owner, const Holder& holder) override;
    // Always grants; asks the model again for every holder, not only the first.
    bool onAddition_sync(const qpc_object_t& owner, const std::string& holderName) override;

private:
    friend class TVNQpcAssertion<RegNotificationAssertion>;
    explicit RegNotificationAssertion(ModelSource source);
    void setRegNotifications(bool on);

    ModelSource source_;
};
