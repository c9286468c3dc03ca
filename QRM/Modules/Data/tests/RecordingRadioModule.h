#pragma once
// A radio module that records what the data components ask of it, installed as the process-wide
// one for the life of the object.
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

namespace datatest {

class RecordingRadioModule : public QRMRadioModule {
public:
    RecordingRadioModule() { setRadioModuleForTesting(this); }
    ~RecordingRadioModule() override { setRadioModuleForTesting(nullptr); }

    void start(int, const std::string&, const std::string&) override {}
    std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
    std::string getOsVersion() override { return {}; }
    std::string getFirmwareVersion() override { return {}; }
    std::shared_ptr<SettingsModel> getSettingsModel() override { return settings; }
    void suspendFastDormancy(bool suspend) override { calls.push_back(suspend ? "suspend" : "resume"); }
    void restartFastDormancyTimer() override { calls.push_back("restart"); }
    void migrateDataAccount(const std::string& reason, int flags) override {
        calls.push_back("migrate " + reason + " " + std::to_string(flags));
    }

    void setEventSender(EventSender s) override {
        calls.push_back(s ? "sender" : "no sender");
        sender = std::move(s);
    }

    std::shared_ptr<SettingsModel> settings;
    EventSender sender;
    std::vector<std::string> calls;
};

}  // namespace datatest
