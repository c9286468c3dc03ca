#pragma once
// The process-wide SMS model of the messaging stack: cell-broadcast switch and per-alert-type
// settings, SMS testing mode and the test paths. Held in a mutex-guarded reference; while none is
// set there, an installed SMS facade answers (nothing in this build installs one).
#include <memory>
#include <optional>
#include <string>

#include "kestros/qpc/Api.h"

namespace sms {

class Model {
public:
    virtual ~Model();

    // A copy of the installed model, else one forwarding to the SMS facade, else none.
    static std::shared_ptr<Model> instance();
    static void setInstance(std::shared_ptr<Model> model);

    virtual void setCellBroadcastEnabled(bool enabled) = 0;
    virtual bool isCellBroadcastEnabled() = 0;
    // A dictionary of the alert types, or none.
    virtual kestros::qpc::qpc_object_t copyCellBroadcastAlertTypes() = 0;
    virtual bool getCellBroadcastSetting(const std::optional<std::string>& alertType, bool& enabled) = 0;
    virtual bool setCellBroadcastSetting(const std::optional<std::string>& alertType, bool enabled) = 0;
    virtual void setSmsTestingMode(bool on) = 0;
    virtual void injectCellBroadcast(const std::string& text) = 0;
    virtual void simulateSmsReceived(const std::string& pdu) = 0;
    virtual bool getAgentStatusFlag() = 0;
};

}  // namespace sms
