#include "QRM/Modules/SMS/VisualVoicemailModel.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace {
std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<VisualVoicemailModel>& modelRef() {
    static std::shared_ptr<VisualVoicemailModel> model;
    return model;
}
}  // namespace

VisualVoicemailModel::~VisualVoicemailModel() = default;

std::shared_ptr<VisualVoicemailModel> getVisualVoicemailModel() {
    std::lock_guard<std::mutex> lock(modelMutex());
    return modelRef();
}

void setVisualVoicemailModel(std::shared_ptr<VisualVoicemailModel> model) {
    std::lock_guard<std::mutex> lock(modelMutex());
    modelRef() = std::move(model);
}

std::shared_ptr<VoicemailIndicatorState> VoicemailIndicatorState::instance() {
    return std::dynamic_pointer_cast<VoicemailIndicatorState>(getVisualVoicemailModel());
}

std::shared_ptr<VoicemailIndicatorState> VoicemailIndicatorState::install() {
    static bool resetRegistered = false;
    std::lock_guard<std::mutex> lock(modelMutex());
    if (auto existing = std::dynamic_pointer_cast<VoicemailIndicatorState>(modelRef())) return existing;
    auto state = create();
    modelRef() = state;
    if (!resetRegistered) {
        resetRegistered = true;
        // A reset of the process's singletons takes the indicator with them.
        kestros::registerSingletonReset([] { setVisualVoicemailModel(nullptr); });
    }
    return state;
}

std::shared_ptr<VoicemailIndicatorState> VoicemailIndicatorState::create() {
    return std::shared_ptr<VoicemailIndicatorState>(new VoicemailIndicatorState());
}

VoicemailIndicatorState::VoicemailIndicatorState()
    : queue_(kestros::dispatch::Queue::createSerial("VoicemailIndicatorState")) {}

void VoicemailIndicatorState::setUrlText(const std::string& text) {
    // The queued block keeps the state alive until the text is set.
    queue_->async([self = shared_from_this(), text] { self->urlText_ = text; });
}

bool VoicemailIndicatorState::isAvailable() {
    return queue_->syncValue([this] { return available_; });
}

bool VoicemailIndicatorState::isCountKnown() {
    return queue_->syncValue([this] { return countKnown_; });
}

int32_t VoicemailIndicatorState::getCount() {
    return queue_->syncValue([this] { return count_; });
}

std::string VoicemailIndicatorState::copyUrlText() {
    return queue_->syncValue([this] { return urlText_; });
}
