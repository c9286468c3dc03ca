#include "kestros/device/BrightnessControl.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {

struct Control {
    std::mutex m;
    std::map<std::string, plist::Value> written;
    std::vector<std::pair<std::string, plist::Value>> writes;
};
Control& control() {
    static auto* c = [] {
        auto* made = new Control;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->written.clear();
            made->writes.clear();
        });
        return made;
    }();
    return *c;
}

// Called with the lock held, so that the file follows the writes in order.
void publish(const std::map<std::string, plist::Value>& properties) {
    std::vector<plist::Entry> entries(properties.begin(), properties.end());
    auto written = plist::Value::dictionary(std::move(entries));
    auto path = root::path(kBrightnessControlStatePath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto status = plist::writeFile(path, written, plist::Format::Xml);
    if (!status) KESTROS_LOG(log::kWarning, "brightness control: state not published: {}", status.error().description());
}

}  // namespace

std::optional<plist::Value> BrightnessControlClient::copyProperty(const std::string& key) const {
    {
        std::lock_guard l(control().m);
        if (auto it = control().written.find(key); it != control().written.end()) return it->second;
    }
    auto configuration = plist::readFile(root::path(kBrightnessControlConfigurationPath));
    if (!configuration) return std::nullopt;
    if (const plist::Value* v = configuration->get(key)) return *v;
    return std::nullopt;
}

bool BrightnessControlClient::setProperty(const std::string& key, const plist::Value& value) {
    if (key.empty()) return false;
    auto& c = control();
    std::lock_guard l(c.m);
    c.written[key] = value;
    c.writes.emplace_back(key, value);
    publish(c.written);
    return true;
}

std::vector<std::pair<std::string, plist::Value>> brightnessControlWrites() {
    std::lock_guard l(control().m);
    return control().writes;
}

void resetBrightnessControlForTests() {
    std::lock_guard l(control().m);
    control().written.clear();
    control().writes.clear();
}

Result<plist::Value> readPublishedBrightnessControlState() {
    return plist::readFile(root::path(kBrightnessControlStatePath));
}

}  // namespace kestros::device
