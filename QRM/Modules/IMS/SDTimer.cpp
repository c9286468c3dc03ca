#include "QRM/Modules/IMS/SDTimer.h"

#include <limits>

SDTimer::SDTimer(std::string name, std::function<void()> onExpiry, kestros::dispatch::QueuePtr queue)
    : name_(std::move(name)), onExpiry_(std::move(onExpiry)),
      timer_(std::make_unique<kestros::atq::ATQTimer>(name_, [this] { expired(); }, std::move(queue))) {}

SDTimer::~SDTimer() {
    cancel();
    timer_.reset();
}

void SDTimer::start(uint32_t seconds) {
    cancel();
    constexpr uint32_t kMaxSeconds = std::numeric_limits<uint32_t>::max() / 1000;
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    seconds_ = seconds;
    armed_ = true;
    timer_->start(seconds * 1000);
}

void SDTimer::cancel() {
    armed_ = false;
    timer_->stop();
}

void SDTimer::expired() {
    armed_ = false;
    if (onExpiry_) onExpiry_();
}
