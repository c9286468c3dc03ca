#include "QRM/Modules/CallModule/CallAudioDriver.h"

#include <chrono>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/time/Clock.h"

namespace {
// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger audioLog() { return makeStaticLogger("call.AudioDriver"); }
constexpr SystemSoundID kDtmfSound = 0;  // one sound for every digit
constexpr auto kToneStep = std::chrono::milliseconds(200);
}  // namespace

CallAudioDriver::CallAudioDriver(kestros::dispatch::QueuePtr queue, std::string name,
                                 std::shared_ptr<DelegateBase> delegate)
    : queue_(std::move(queue)), name_(std::move(name)), delegate_(std::move(delegate)) {}

std::shared_ptr<CallAudioDriver> CallAudioDriver::create(kestros::dispatch::QueuePtr queue, std::string name,
                                                         std::shared_ptr<DelegateBase> delegate) {
    return std::shared_ptr<CallAudioDriver>(new CallAudioDriver(std::move(queue), std::move(name), std::move(delegate)));
}

void CallAudioDriver::startClient() {
    client_ = kestros::qmi::Client::create("CallModule: Audio Service", 225, queue_, "voice");
    if (!client_) return;
    std::weak_ptr<CallAudioDriver> weak = weak_from_this();
    client_->setIndicationHandler(kToneComplete, false, [weak](const kestros::qmi::Message& m) {
        auto self = weak.lock();
        if (!self) return;
        uint8_t tone = 255;
        if (const auto* t = m.find(0x11)) tone = kestros::qmi::readUint8(*t).value_or(255);
        self->notifications_->sendEventNotification(kFNKEventCallDropToneComplete);
        if (tone == kCallWaitingTone) {
            audioLog().write(fku::level::kInfo,
                             "This audio indication is for call waiting, going to see if we need to send another one now...");
            self->delegate_->handleCallWaitingToneDone();
        }
    });
    client_->setIndicationHandler(kDtmfComplete, false, [weak](const kestros::qmi::Message&) {
        auto self = weak.lock();
        if (!self) return;
        audioLog().write(fku::level::kInfo, "DTMF Tones finished playing. Will process the remaining digits now.");
        self->delegate_->handleBurstDtmfDone();
    });
    client_->setStartedHandler([] { audioLog().write(fku::level::kInfo, "CallAudioDriver Audio Service client started"); });
    client_->setStoppedHandler([] { audioLog().write(fku::level::kInfo, "CallAudioDriver Audio Service client stopped"); });
    client_->setServerErrorHandler([](int32_t) {
        audioLog().write(fku::level::kInfo, "CallAudioDriver Audio Service client received a server error");
    });
    client_->setParseErrorHandler([](const kestros::Error& e) {
        audioLog().log(fku::level::kError, "Dropping an audio service message: {}", e.localizedDescription());
    });
    client_->start();
    notifications_ = CallNotificationsHandler::create();
}

void CallAudioDriver::playLocalDtmf(const std::vector<char>& digits, int mode) {
    audioLog().write(fku::level::kInfo, "Playing the local audio Dtmf tone");
    if (mode != 1) {
        playDigitsRecursive(digits, 0);
        return;
    }
    if (!client_) {
        delegate_->handleBurstDtmfDone();
        return;
    }
    // A burst holds at most 255 digits: its count is one byte.
    size_t n = std::min<size_t>(digits.size(), 255);
    kestros::qmi::Tlv info{0x01, {static_cast<uint8_t>(n)}};
    info.value.insert(info.value.end(), digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
    std::weak_ptr<CallAudioDriver> weak = weak_from_this();
    client_->send(kBurstDtmf, {info}, 25000, [weak](int32_t error, const kestros::qmi::Message&) {
        auto self = weak.lock();
        if (!self || error == kestros::qmi::kQmiErrNone) return;
        std::string name = kestros::qmi::qmiErrorName(error);
        audioLog().log(fku::level::kError, "Sending local audio burst DTMF failed with error {}({})", name, name);
        self->delegate_->handleBurstDtmfDone();
    });
}

void CallAudioDriver::playDigitsRecursive(std::vector<char> digits, size_t index) {
    if (index >= digits.size()) {
        audioLog().write(fku::level::kInfo, "Process Remaining Dtmf");
        delegate_->handleBurstDtmfDone();
        return;
    }
    audioLog().log(fku::level::kDebug, "playDigitsRecursive index: {}", index);
    audioLog().log(fku::level::kInfo, "Start sound {} index: {}", kDtmfSound, index);
    AudioServicesStartSystemSound(kDtmfSound);
    std::weak_ptr<CallAudioDriver> weak = weak_from_this();
    // Each step's deadline on the monotonic clock, as the logs show it.
    int64_t stopAt = kestros::time::clock().monotonicNanoseconds() +
                     std::chrono::duration_cast<std::chrono::nanoseconds>(kToneStep).count();
    queue_->after(kToneStep, [weak, digits = std::move(digits), index, stopAt]() mutable {
        auto self = weak.lock();
        if (!self) return;
        audioLog().log(fku::level::kInfo, "Stop sound {} index: {} timerStopToneValue: {}", kDtmfSound, index, stopAt);
        AudioServicesStopSystemSound(kDtmfSound, 1);
        int64_t nextAt = kestros::time::clock().monotonicNanoseconds() +
                         std::chrono::duration_cast<std::chrono::nanoseconds>(kToneStep).count();
        self->queue_->after(kToneStep, [weak, digits = std::move(digits), index, nextAt]() mutable {
            auto s = weak.lock();
            if (!s) return;
            audioLog().log(fku::level::kDebug, "playDigitsRecursive {} index: {} timerNextStartToneValue: {}",
                           kDtmfSound, index, nextAt);
            s->playDigitsRecursive(std::move(digits), index + 1);
        });
    });
}
