// The device-wide delivery of the kernel's system-information counters: the last delivery is a
// file under the device root, and a notification tells every process that listens to read it.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// Beside the route table in the root's sticky, world-writable /tmp, so any program may deliver.
constexpr const char* kSystemInformationFile = "/tmp/net/system-information.plist";

struct Listener {
    std::mutex mutex;
    int token = notify::NOTIFY_TOKEN_INVALID;
    dispatch::QueuePtr queue;
};

// Leaked: a delivery may still be queued while the process exits.
Listener& listener() {
    static auto* l = [] {
        auto* made = new Listener;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->token = notify::NOTIFY_TOKEN_INVALID;
            made->queue.reset();
        });
        return made;
    }();
    return *l;
}

void readAndDeliver() {
    auto path = root::path(kSystemInformationFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        KESTROS_LOG(log::kErr, "system information was posted but {} cannot be read", path.string());
        return;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto counters = parseSystemInformation(bytes);
    if (!counters) {
        KESTROS_LOG(log::kErr, "the system information in {} is not a dictionary: dropped", path.string());
        return;
    }
    SimulatedNetwork::shared().deliverSystemInformation(*counters);
}

}  // namespace

std::optional<SystemInformation> parseSystemInformation(const std::vector<uint8_t>& fileBytes) {
    auto value = plist::decode(std::span<const uint8_t>(fileBytes.data(), fileBytes.size()));
    if (!value.ok() || !value.value().isDictionary()) return std::nullopt;
    SystemInformation counters;
    for (auto& [key, entry] : value.value().entries()) {
        int64_t number = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) {
            KESTROS_LOG(log::kInfo, "system information: counter \"{}\" is not a number: skipped", key);
            continue;
        }
        if (entry.isBool()) {
            counters[number] = entry.boolValue() ? 1 : 0;
        } else if (entry.isNumber() && !plist::isFloatKind(entry.numberKind()) &&
                   (plist::isUnsignedKind(entry.numberKind()) || entry.asInt64() >= 0)) {
            counters[number] = entry.asUInt64();
        } else {
            KESTROS_LOG(log::kInfo, "system information: counter {} has no count: skipped", number);
        }
    }
    return counters;
}

bool postSystemInformation(const SystemInformation& counters) {
    std::vector<plist::Entry> entries;
    for (auto& [number, count] : counters) entries.emplace_back(std::to_string(number), plist::Value::integer(count));
    auto path = root::path(kSystemInformationFile);
    if (!root::createDirectories(path.parent_path(), 01777).ok()) return false;
    auto written = detail::writeSharedFile(path, plist::Value::dictionary(std::move(entries)), plist::Format::Xml);
    if (!written.ok()) {
        KESTROS_LOG(log::kErr, "cannot write the system information: {}", written.error().description());
        return false;
    }
    notify::notify_post(kSystemInformationNotifyKey);
    return true;
}

void listenForSystemInformation() {
    Listener& l = listener();
    {
        std::lock_guard lock(l.mutex);
        if (l.token != notify::NOTIFY_TOKEN_INVALID) return;
        l.queue = dispatch::Queue::createSerial("com.quillon.net.system-information");
    }
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_dispatch(kSystemInformationNotifyKey, &token, l.queue,
                                                       [](int) { readAndDeliver(); });
    std::lock_guard lock(l.mutex);
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "cannot listen for system information: {}", status);
        return;
    }
    l.token = token;
}

}  // namespace kestros::net
