#pragma once
// The radio module the daemon holds for the life of the process, reduced to what the logging,
// trace and start-up code use of it so far.
#include <memory>
#include <string>

class DataServiceInterface;

class QRMRadioModule {
public:
    virtual ~QRMRadioModule();
    // Called once, right after creation, with the identified model code and the device texts.
    virtual void start(int modelCode, const std::string& model, const std::string& machine) = 0;
    // None while the module has no data service.
    virtual std::shared_ptr<DataServiceInterface> getDataService() = 0;
    virtual std::string getOsVersion() = 0;
    virtual std::string getFirmwareVersion() = 0;
};
