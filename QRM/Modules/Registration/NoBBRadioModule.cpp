#include "QRM/Modules/Registration/NoBBRadioModule.h"

#include <utility>

#include "QRM/Source/Common/QRMLogModule.h"

namespace {
void logNotSupported(const char* operation) {
    fku::StaticLogger logger = makeStaticLogger(std::string("NOBB:NoBBRadioModule_NOSUPPORT:") + operation);
    FKU_LOG(logger, fku::level::kInfo) << operation << " is not supported";
}
}  // namespace

QRMRadioModule::~QRMRadioModule() = default;

NoBBRadioModule::NoBBRadioModule(std::string osBuildVersion) : osBuildVersion_(std::move(osBuildVersion)) {}

NoBBRadioModule::~NoBBRadioModule() = default;

void NoBBRadioModule::start(int modelCode, const std::string&, const std::string&) { modelCode_ = modelCode; }

std::shared_ptr<DataServiceInterface> NoBBRadioModule::getDataService() { return nullptr; }

std::string NoBBRadioModule::getOsVersion() {
    logNotSupported("getOsVersion");
    return {};
}

std::string NoBBRadioModule::getFirmwareVersion() {
    logNotSupported("getFirmwareVersion");
    return {};
}
