#include "QRM/Source/Common/QRMRadioModuleInstance.h"

#include <atomic>
#include <mutex>

#include "QRM/Modules/Registration/NoBBRadioModule.h"
#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/base/Singleton.h"

namespace {
std::mutex gMutex;
std::string gOsBuildVersion;
bool gIdentified = false;
std::unique_ptr<QRMRadioModule> gModule;
std::atomic<QRMRadioModule*> gModulePointer{nullptr};
std::once_flag gResetOnce;
std::atomic<QRMRadioModule*> gTestModule{nullptr};

void registerReset() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gMutex);
            gModulePointer = nullptr;
            gTestModule = nullptr;
            gModule.reset();
            gIdentified = false;
            gOsBuildVersion.clear();
        });
    });
}

// Runs under gMutex, once; true when "moduleCreated" is due.
bool identify() {
    fku::StaticLogger rm = makeStaticLogger(0u);
    std::string model = getHardwareModel();
    std::string machine = getProductType();
    rm.log(fku::level::kInfo, "machine = {} model = {}", machine, model);

    int code = kQRMMuxerModelCode;
    bool found = false;
    for (const QRMMachineFamily& family : radioMachineFamilies()) {
        if (machine.find(family.word) == std::string::npos) continue;
        if (family.useModelTable) {
            for (const QRMModelEntry& entry : radioModelTable()) {
                if (model == entry.model) {
                    code = entry.modelCode;
                    found = true;
                    break;
                }
            }
            if (!found) {
                rm.log(fku::level::kInfo, "unrecognized machine/model");
                return false;
            }
        } else {
            code = family.modelCode;
            found = true;
        }
        break;
    }
    if (found) {
        gModule = std::make_unique<NoBBRadioModule>(gOsBuildVersion);
    } else {
        rm.log(fku::level::kInfo, "muxer app personality");
    }
    rm.log(fku::level::kInfo, "Machine name: {}", machine);
    rm.log(fku::level::kInfo, "Model name: {}", model);
    if (gModule) {
        gModule->start(code, model, machine);
    } else {
        rm.log(fku::level::kInfo, "ERROR: Not RadioModule loaded!");
    }
    gModulePointer = gModule.get();
    return true;
}
}  // namespace

const std::vector<QRMMachineFamily>& radioMachineFamilies() {
    static const std::vector<QRMMachineFamily> families = {
        {"Watch", true, 0}, {"Phone", true, 0}, {"Pad", true, 0},
        {"Pod", false, 31}, {"Box", false, 33}, {"x86_64", false, 48},
    };
    return families;
}

const std::vector<QRMModelEntry>& radioModelTable() {
    static const std::vector<QRMModelEntry> models = {
        {"N27aAP", 36}, {"N28aAP", 37}, {"N27bAP", 38}, {"N28bAP", 39}, {"N51AP", 40},
        {"N53AP", 41},  {"J71AP", 42},  {"J72AP", 43},  {"J85AP", 44},
    };
    return models;
}

void setRadioEnvironment(const char*, const std::string& logsFolder, const std::string& osBuildVersion) {
    registerReset();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gOsBuildVersion = osBuildVersion.substr(0, 31);
    }
    getFileLogWriter().setFolder(logsFolder);
}

void setRadioModuleForTesting(QRMRadioModule* module) {
    registerReset();
    gTestModule = module;
}

QRMRadioModule* getRadioModule() {
    registerReset();
    if (QRMRadioModule* test = gTestModule.load()) return test;
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gIdentified) {
            gIdentified = true;
            announce = identify();
        }
    }
    // Outside the lock: subscribers may ask for the module.
    if (announce) event::radiomodule::moduleCreated.fire();
    return gModulePointer.load();
}

std::shared_ptr<DataServiceInterface> getDataServiceInterface() {
    QRMRadioModule* module = getRadioModule();
    return module ? module->getDataService() : nullptr;
}
