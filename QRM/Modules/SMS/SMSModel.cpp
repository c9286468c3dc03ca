#include "QRM/Modules/SMS/SMSModel.h"

#include <mutex>

namespace sms {
namespace {
std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Model>& modelRef() {
    static std::shared_ptr<Model> model;
    return model;
}
}  // namespace

Model::~Model() = default;

std::shared_ptr<Model> Model::instance() {
    std::lock_guard<std::mutex> lock(modelMutex());
    return modelRef();
}

void Model::setInstance(std::shared_ptr<Model> model) {
    std::lock_guard<std::mutex> lock(modelMutex());
    modelRef() = std::move(model);
}

}  // namespace sms
