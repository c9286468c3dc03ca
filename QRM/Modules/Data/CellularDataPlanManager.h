#pragma once
// The optional cellular-data-plan manager (the carrier's account web sheet and data-plan
// notifications). A device without a cellular baseband has none: getCellularDataPlanManager
// answers null and every caller skips it.
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

class CellularDataPlanManager {
public:
    virtual ~CellularDataPlanManager();
    virtual void accountUpdated(bool success) = 0;
    virtual bool getLastActivationError() = 0;
    virtual void setWebSheetVisible(bool visible) = 0;
    virtual bool hideDataIndicator() = 0;
    virtual bool hideRatIndicator() = 0;
    virtual std::optional<std::string> copyAccountURL() = 0;
    virtual void handleDMStatus(const std::string& status) = 0;
};

std::shared_ptr<CellularDataPlanManager> getCellularDataPlanManager();
