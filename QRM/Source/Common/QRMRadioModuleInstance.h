#pragma once
// The process-wide radio module: identified from the device's machine and model texts at the
// first use, created once, started and announced with "moduleCreated".
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "Telvane/Source/Events/EventLogger.h"

namespace event::radiomodule {
inline EventLogger<> moduleCreated{"moduleCreated"};
}  // namespace event::radiomodule

// One machine-family word; useModelTable: the model text decides through the model table,
// otherwise modelCode is the code.
struct QRMMachineFamily {
    const char* word;
    bool useModelTable;
    int modelCode;
};
struct QRMModelEntry {
    const char* model;
    int modelCode;
};

// The product tables, in search order.
const std::vector<QRMMachineFamily>& radioMachineFamilies();
const std::vector<QRMModelEntry>& radioModelTable();

// Model code when the machine has none of the family words.
constexpr int kQRMMuxerModelCode = 49;

// Keeps the build version for the radio module and points the file log writer at logsFolder.
void setRadioEnvironment(const char* name, const std::string& logsFolder, const std::string& osBuildVersion);
// The radio module, or null; the first call identifies the device.
QRMRadioModule* getRadioModule();
// Tests: getRadioModule answers module (not owned) until it is set back to null.
void setRadioModuleForTesting(QRMRadioModule* module);
std::shared_ptr<DataServiceInterface> getDataServiceInterface();
