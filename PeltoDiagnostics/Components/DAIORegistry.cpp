#include "PeltoDiagnostics/Components/DAIORegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "PeltoDiagnostics/Components/DARegistryValues.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/root/Root.h"

namespace diagnostics {

using kestros::device::Registry;
using kestros::device::RegistryEntryPtr;
using kestros::plist::Value;

namespace {

constexpr size_t kMaxPlaneBytes = 63;
constexpr size_t kMaxPropertyBytes = 127;
// A registry that keeps changing under a search is searched again this many times at most.
constexpr int kMaxIteratorResets = 4;
constexpr size_t kMaxDeviceNodes = 4096;
constexpr size_t kMaxDeviceNodeLine = 2048;

void printSourcePosition(int line) { std::printf("FILE: %s, LINE#: %d\n", __FILE__, line); }

bool isKnownPlane(std::string_view plane) { return plane == kDAIODeviceTreePlane || plane == kDAIOServicePlane; }

// The tree in iteration order (depth first, parents before children).
void collect(const RegistryEntryPtr& entry, std::vector<RegistryEntryPtr>& out) {
    if (!entry || out.size() >= kestros::device::kRegistryMaxEntries) return;
    out.push_back(entry);
    for (const auto& child : entry->children()) collect(child, out);
}

// The recursive iterator over a plane: a walk of the tree taken when it is made or reset.
class RegistryIterator {
public:
    explicit RegistryIterator(Registry& registry) : registry_(registry) { reset(); }
    void reset() {
        entries_.clear();
        changeCount_ = registry_.changeCount();
        collect(registry_.root(), entries_);
        next_ = 0;
    }
    // Invalid once an entry was added to or removed from the tree since the walk was taken.
    bool isValid() const { return registry_.changeCount() == changeCount_; }
    RegistryEntryPtr next() { return next_ < entries_.size() ? entries_[next_++] : nullptr; }

private:
    Registry& registry_;
    std::vector<RegistryEntryPtr> entries_;
    uint64_t changeCount_ = 0;
    size_t next_ = 0;
};

}  // namespace

std::optional<Value> DARegistryEntryProperty(Registry& registry, const RegistryEntryPtr& entry, std::string_view key) {
    if (auto v = registry.copyProperty(entry, key)) return v;
    // A device-tree entry's "name" is its name with the terminating zero byte.
    if (entry && key == "name" && !entry->name().empty()) {
        kestros::plist::Bytes bytes(entry->name().begin(), entry->name().end());
        bytes.push_back(0);
        return Value::data(std::move(bytes));
    }
    return std::nullopt;
}

int32_t DAIORegistryFindEntries(const char* lookup, const uint8_t* wanted, size_t wantedLength,
                                RegistryEntryPtr* entries, int32_t capacity, int32_t* count) {
    return DAIORegistryFindEntriesIn(Registry::shared(), lookup, wanted, wantedLength, entries, capacity, count);
}

int32_t DAIORegistryFindEntriesIn(Registry& registry, const char* lookup, const uint8_t* wanted, size_t wantedLength,
                                  RegistryEntryPtr* entries, int32_t capacity, int32_t* count,
                                  const DARegistryVisit& visited) {
    if (!count || !entries || !lookup || capacity <= 0) {
        printSourcePosition(__LINE__);
        return 1;
    }
    std::string_view text(lookup);
    std::string plane = kDAIODeviceTreePlane;
    std::string property(text);
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        plane = std::string(text.substr(0, std::min(colon, kMaxPlaneBytes)));
        property = std::string(text.substr(colon + 1, kMaxPropertyBytes));
    }
    if (!isKnownPlane(plane)) return kDAIOReturnBadArgument;

    RegistryIterator iterator(registry);
    int32_t status = 0;
    int32_t found = 0;
    int resets = 0;
    auto clearStored = [&] {
        for (int32_t i = 0; i < std::min(found, capacity); ++i) entries[i].reset();
        found = 0;
        status = 0;
    };
    while (RegistryEntryPtr entry = iterator.next()) {
        if (resets < kMaxIteratorResets && !iterator.isValid()) {
            // The registry changed: search again from the start, so that no entry counts twice.
            ++resets;
            iterator.reset();
            clearStored();
            continue;
        }
        if (visited) visited(entry);
        auto value = DARegistryEntryProperty(registry, entry, property);
        if (!value) continue;
        const uint32_t size = DACFValueSize(*value);
        // An empty value says nothing about this entry; the entries after it still count.
        if (size == 0) continue;
        std::vector<uint8_t> buffer(size, 0);
        size_t length = size;
        if (DACFValueCopyBytes(*value, buffer.data(), &length) != 0) {
            status = 1;
            continue;
        }
        status = 0;
        // Compared only at equal length: a longer entry must not be read past the wanted bytes.
        const bool matches = !wanted || (wantedLength == length && std::memcmp(wanted, buffer.data(), length) == 0);
        if (!matches) continue;
        if (found < capacity) entries[found] = entry;
        ++found;
    }
    *count = found;
    return status;
}

bool DAIORegistryHasEntryNamed(const char* name) {
    if (!name) return false;
    RegistryEntryPtr entries[10];
    int32_t count = 0;
    const int32_t status = DAIORegistryFindEntries("IOService:name", reinterpret_cast<const uint8_t*>(name),
                                                   std::strlen(name) + 1, entries, 10, &count);
    // The matches are released with the array when this returns.
    if (status != 0) return false;
    if (count > 0) {
        DALog(kDALogDebug, "{} found.", name);
        return true;
    }
    DALog(kDALogDebug, "{} not found.", name);
    return false;
}

uint32_t DACFValueSize(const Value& value) {
    switch (value.type()) {
    case kestros::plist::Type::Bool:
        return 1;
    case kestros::plist::Type::Number:
        return DANumberKindSize(value.numberKind());
    case kestros::plist::Type::String:
        return static_cast<uint32_t>(DACountCharacters(value.stringValue()));
    case kestros::plist::Type::Data:
        return static_cast<uint32_t>(value.dataValue().size());
    default:
        return 0;
    }
}

int32_t DACFValueCopyBytes(const Value& value, uint8_t* buffer, size_t* length) {
    const uint32_t size = DACFValueSize(value);
    if (!buffer || !length || *length == 0 || *length < size) {
        printSourcePosition(__LINE__);
        return 1;
    }
    switch (value.type()) {
    case kestros::plist::Type::Bool:
        buffer[0] = value.boolValue() ? 1 : 0;
        break;
    case kestros::plist::Type::Number:
        if (!DACopyNumberBytes(value, buffer, size)) return 1;
        break;
    case kestros::plist::Type::String: {
        auto latin = DALatin1Bytes(value.stringValue());
        if (!latin || latin->size() != size) return 1;
        std::copy(latin->begin(), latin->end(), buffer);
        break;
    }
    case kestros::plist::Type::Data:
        std::copy(value.dataValue().begin(), value.dataValue().end(), buffer);
        break;
    default:
        return 1;
    }
    *length = size;
    return 0;
}

void DACFValueToCString(const Value& value, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    std::snprintf(buffer, capacity, "?");
    switch (value.type()) {
    case kestros::plist::Type::Data: {
        const auto& bytes = value.dataValue();
        if (bytes.size() < capacity) {
            std::copy(bytes.begin(), bytes.end(), buffer);
            buffer[bytes.size()] = 0;
        }
        break;
    }
    case kestros::plist::Type::String:
        if (value.stringValue().size() < capacity) std::snprintf(buffer, capacity, "%s", value.stringValue().c_str());
        break;
    case kestros::plist::Type::Bool:
        std::snprintf(buffer, capacity, "%d", value.boolValue() ? 1 : 0);
        break;
    case kestros::plist::Type::Number:
        std::snprintf(buffer, capacity, "%ld", static_cast<long>(value.asInt64()));
        break;
    default:
        break;
    }
}

int32_t DAMIPIDSIRead(const RegistryEntryPtr& service, uint8_t* buffer, size_t* length) {
    if (!service || !buffer || !length) return kDAIOReturnBadArgument;
    Registry& registry = Registry::shared();
    if (!service->isAttached()) return kDAIOReturnNotFound;
    registry.updateProperties(service, Value::dictionary({
                                           {"mipi-command", Value(uint8_t{36})},
                                           {"mipi-receive-data", Value::data(kestros::plist::Bytes(buffer, buffer + *length))},
                                       }));
    auto answer = registry.copyProperty(service, "mipi-receive-data");
    if (!answer || !answer->isData()) return kDAIOReturnBadArgument;
    const auto& bytes = answer->dataValue();
    const size_t n = std::min(bytes.size(), *length);
    std::copy_n(bytes.begin(), n, buffer);
    *length = n;
    return 0;
}

std::optional<std::array<uint8_t, 12>> DAReadDisplayPanelID() {
    Registry& registry = Registry::shared();
    auto service = registry.firstMatch("QuillonARMMIPIDSIController");
    if (!service) {
        DALog(kDALogError, "Failed to find the QuillonARMMIPIDSIController instance\n");
        return std::nullopt;
    }
    if (!service->isAttached()) {
        DALog(kDALogError, "mipi write failed with {}\n", kDAIOReturnNotFound);
        return std::nullopt;
    }
    registry.updateProperties(service, Value::dictionary({
                                           {"mipi-command", Value(uint8_t{35})},
                                           {"mipi-send-data", Value::data(kestros::plist::Bytes{0xB2, 0x00})},
                                       }));
    uint8_t first[16] = {0xB1};
    size_t firstLength = sizeof(first);
    if (int32_t s = DAMIPIDSIRead(service, first, &firstLength); s != 0 || firstLength < 2) {
        DALog(kDALogError, "mipi read 1 failed with {}\n", s);
        return std::nullopt;
    }
    const uint8_t kept = first[1];
    uint8_t second[16] = {0xD6};
    size_t secondLength = sizeof(second);
    if (int32_t s = DAMIPIDSIRead(service, second, &secondLength); s != 0 || secondLength < 12) {
        DALog(kDALogError, "mipi read 2 failed with {}\n", s);
        return std::nullopt;
    }
    std::array<uint8_t, 12> id{};
    id[0] = kept;
    std::copy_n(second + 1, 11, id.begin() + 1);
    return id;
}

bool DADeviceNodeListed(const std::string& text) {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(kestros::root::path("/dev"), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (names.size() >= kMaxDeviceNodes) break;
        std::string name = it->path().filename().string();
        if (name.size() > kMaxDeviceNodeLine) name.resize(kMaxDeviceNodeLine);
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

}  // namespace diagnostics
