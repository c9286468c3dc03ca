#include "QRM/Modules/Subscriber/SimModel.h"

#include <mutex>

SimModel::~SimModel() = default;

const char* getSimAuthTypeName(int32_t type) {
    return subscriber::getSimAuthTypeName(static_cast<subscriber::SimAuthType>(type));
}

namespace {
std::mutex& sharedSimModelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SimModel>& sharedSimModelRef() {
    static std::shared_ptr<SimModel> model;
    return model;
}
}  // namespace

void setSharedSimModel(std::shared_ptr<SimModel> model) {
    std::lock_guard<std::mutex> lock(sharedSimModelMutex());
    sharedSimModelRef() = std::move(model);
}

std::shared_ptr<SimModel> copySharedSimModel() {
    std::lock_guard<std::mutex> lock(sharedSimModelMutex());
    return sharedSimModelRef();
}
