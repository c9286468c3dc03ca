#pragma once
// The call module's client of the baseband audio service: DTMF digits as local tones (200 ms on,
// 200 ms off) or as a burst request, and the service's tone-complete and DTMF-complete
// indications turned into delegate calls. Runs on the controller's queue.
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "kestros/qmi/Client.h"

class CallAudioDriver : public std::enable_shared_from_this<CallAudioDriver> {
public:
    class DelegateBase {
    public:
        virtual ~DelegateBase() = default;
        virtual void handleCallWaitingToneDone() = 0;
        virtual void handleBurstDtmfDone() = 0;
    };
    // Forwards to a target with the same two operations, which it keeps alive.
    template <class Target>
    class AudioDriverDelegate : public DelegateBase {
    public:
        explicit AudioDriverDelegate(std::shared_ptr<Target> target) : target_(std::move(target)) {}
        void handleCallWaitingToneDone() override {
            if (target_) target_->handleCallWaitingToneDone();
        }
        void handleBurstDtmfDone() override {
            if (target_) target_->handleBurstDtmfDone();
        }

    private:
        std::shared_ptr<Target> target_;
    };

    static constexpr uint16_t kBurstDtmf = 0x29;
    static constexpr uint16_t kToneComplete = 0x2C;
    static constexpr uint16_t kDtmfComplete = 0x2E;
    static constexpr uint8_t kCallWaitingTone = 7;

    static std::shared_ptr<CallAudioDriver> create(kestros::dispatch::QueuePtr queue, std::string name,
                                                   std::shared_ptr<DelegateBase> delegate);
    void startClient();
    // mode 1: a burst request to the audio service; any other mode: local tones.
    void playLocalDtmf(const std::vector<char>& digits, int mode);
    void playDigitsRecursive(std::vector<char> digits, size_t index);

private:
    CallAudioDriver(kestros::dispatch::QueuePtr queue, std::string name, std::shared_ptr<DelegateBase> delegate);

    kestros::dispatch::QueuePtr queue_;
    std::string name_;
    std::shared_ptr<DelegateBase> delegate_;
    std::shared_ptr<kestros::qmi::Client> client_;
    std::shared_ptr<CallNotificationsHandler> notifications_;
};
