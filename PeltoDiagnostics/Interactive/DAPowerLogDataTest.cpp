#include "PeltoDiagnostics/Interactive/DAPowerLogDataTest.h"

#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Interactive/DABatteryLogArchive.h"

namespace diagnostics {

void DAPowerLogDataTest::start() {
    DATestOperation::start();
    std::string path;
    std::optional<DAError> error;
    const auto& battery = DAComponentManager::sharedInstance().batteryComponent();
    const bool collected = battery ? battery->collectLogfile(&path, kDALogArchivePowerLogs, &error)
                                   : DABatteryLogArchive::collectLogfile(&path, kDALogArchivePowerLogs, &error);
    if (auto result = testResult()) {
        // On success the status stays what a new result has (-1): the server judges the file.
        if (collected) result->setResultsFilename(path);
        else result->setTestStatus(error ? error->code() : -1);
    }
    finish();
}

}  // namespace diagnostics
