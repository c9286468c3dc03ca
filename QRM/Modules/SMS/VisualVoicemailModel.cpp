#include "QRM/Modules/SMS/VisualVoicemailModel.h"

#include <mutex>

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
