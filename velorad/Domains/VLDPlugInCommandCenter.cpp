// What a plug-in's host may ask of the command centre: open a URL, dismiss the assistant, read
// the lock state, perform a command.
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Domains/VLDServiceConnection.h"

namespace {

class CommandCenterForPlugIns : public VLDServiceConnectionCommandCenter {
public:
    explicit CommandCenterForPlugIns(std::weak_ptr<VLDCommandCenter> center) : center_(std::move(center)) {}
    void openURL(const std::string& url, std::function<void(bool)> completion) override {
        auto center = center_.lock();
        if (!center) {
            if (completion) completion(false);
            return;
        }
        center->openURL(url, std::move(completion));
    }
    void dismissAssistant() override {
        if (auto center = center_.lock()) center->dismissAssistant();
    }
    bool isDeviceLocked() override {
        auto center = center_.lock();
        return center ? center->isDeviceLocked() : false;
    }
    void handleCommand(kestros::vco::AceObjectPtr command, CommandCompletion completion) override {
        auto center = center_.lock();
        if (!center) {
            if (completion) completion(nullptr, std::nullopt);
            return;
        }
        std::weak_ptr<VLDCommandCenter> weak = center_;
        center->queue()->async([weak, command = std::move(command), completion = std::move(completion)] {
            auto center = weak.lock();
            if (!center) return;
            center->_handleCommandCompletion(command, completion);
        });
    }

private:
    std::weak_ptr<VLDCommandCenter> center_;
};

}  // namespace

std::shared_ptr<VLDServiceConnectionCommandCenter> VLDCommandCenterForPlugIns(std::weak_ptr<VLDCommandCenter> commandCenter) {
    return std::make_shared<CommandCenterForPlugIns>(std::move(commandCenter));
}
