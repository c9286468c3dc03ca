#include "QRM/Modules/SMS/SMSModel.h"

#include <mutex>

#include "QRM/Modules/SMS/SmsInterface.h"
#include "kestros/qpc/Convert.h"

namespace sms {
namespace {
std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Model>& modelRef() {
    static std::shared_ptr<Model> model;
    return model;
}

// The client service's SMS requests reach the radio's SMS controller through the installed
// facade; this model only forwards to it.
class FacadeModel final : public Model {
public:
    explicit FacadeModel(std::shared_ptr<SmsInterface> facade) : facade_(std::move(facade)) {}

    void setCellBroadcastEnabled(bool enabled) override { facade_->setCellBroadcastEnabled(enabled); }
    bool isCellBroadcastEnabled() override { return facade_->isCellBroadcastEnabled(); }
    kestros::qpc::qpc_object_t copyCellBroadcastAlertTypes() override {
        auto types = facade_->copyCellBroadcastAlertTypes();
        return types ? kestros::qpc::fromPlist(*types) : kestros::qpc::qpc_null_create();
    }
    bool getCellBroadcastSetting(const std::optional<std::string>& alertType, bool& enabled) override {
        return facade_->getCellBroadcastSettingForAlertType(alertType, enabled);
    }
    bool setCellBroadcastSetting(const std::optional<std::string>& alertType, bool enabled) override {
        return facade_->setCellBroadcastSettingForAlertType(alertType, enabled);
    }
    void setSmsTestingMode(bool on) override { facade_->setSmsTestingMode(on ? 1 : 0); }
    void injectCellBroadcast(const std::string& text) override { facade_->injectCellBroadcast(text); }
    void simulateSmsReceived(const std::string& pdu) override { facade_->simulateIncomingSms(pdu); }
    // The registration status falls back on whether SMS over IMS is available.
    bool getAgentStatusFlag() override { return facade_->isImsSmsAvailable(); }

private:
    std::shared_ptr<SmsInterface> facade_;
};
}  // namespace

Model::~Model() = default;

std::shared_ptr<Model> Model::instance() {
    {
        std::lock_guard<std::mutex> lock(modelMutex());
        if (modelRef()) return modelRef();
    }
    if (auto facade = SmsInterface::instance()) return std::make_shared<FacadeModel>(std::move(facade));
    return nullptr;
}

void Model::setInstance(std::shared_ptr<Model> model) {
    std::lock_guard<std::mutex> lock(modelMutex());
    modelRef() = std::move(model);
}

}  // namespace sms
