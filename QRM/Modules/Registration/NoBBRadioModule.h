#pragma once
// The radio module of a device without a cellular baseband: it answers neutral values and logs
// that the rest is not supported.
#include <string>

#include "QRM/Modules/Registration/QRMRadioModule.h"

class NoBBRadioModule : public QRMRadioModule {
public:
    explicit NoBBRadioModule(std::string osBuildVersion);
    ~NoBBRadioModule() override;

    void start(int modelCode, const std::string& model, const std::string& machine) override;
    std::shared_ptr<DataServiceInterface> getDataService() override;
    std::string getOsVersion() override;
    std::string getFirmwareVersion() override;

    int modelCode() const { return modelCode_; }
    const std::string& osBuildVersion() const { return osBuildVersion_; }

private:
    std::string osBuildVersion_;
    int modelCode_ = -1;
};
