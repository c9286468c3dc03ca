#include "kestros/nfc/QVTService.h"

#include <cstring>

namespace kestros::nfc::kernel {

namespace {

constexpr uint8_t kMagic[4] = {'c', 'T', 'V', 'Q'};  // "QVTc" as a little-endian word

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Bytes made by rule: a running mix of the seed bytes and a salt, so that equal requests give
// equal values and a different challenge or command gives different ones.
void fill(uint8_t* out, size_t n, const uint8_t* seed, size_t seedSize, uint64_t salt) {
    uint64_t h = 0xcbf29ce484222325ull ^ salt;
    for (size_t i = 0; i < seedSize; ++i) h = (h ^ seed[i]) * 0x100000001b3ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ i) * 0x100000001b3ull;
        out[i] = uint8_t(h >> 29);
    }
}

}  // namespace

size_t QVTService::requestSize(uint8_t command) {
    switch (command) {
    case 1: case 5: case 6: return 8;
    case 2: case 7: return 136;
    case 3: return 64;
    case 4: return 40;
    default: return 0;
    }
}

size_t QVTService::answerSize(uint8_t command) {
    switch (command) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 10;
    case 4: return 24;
    case 7: return 28;
    default: return 0;
    }
}

QVTService::Settings QVTService::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void QVTService::setSettings(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

std::vector<QVTService::Request> QVTService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<QVTService::Bytes> QVTService::requestsOf(uint8_t command) const {
    std::lock_guard lock(mutex_);
    std::vector<Bytes> out;
    for (const auto& r : requests_)
        if (r.bytes.size() >= 8 && std::memcmp(r.bytes.data(), kMagic, 4) == 0 && r.bytes[4] == command)
            out.push_back(r.bytes);
    return out;
}

size_t QVTService::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

uint32_t QVTService::randomGeneration() const {
    std::lock_guard lock(mutex_);
    return randomGeneration_;
}

Return QVTService::openUserClient(pid_t task, uint32_t type) {
    std::lock_guard lock(mutex_);
    if (settings_.openResult != kReturnSuccess) return settings_.openResult;
    if (type != 0) return kReturnUnsupported;
    (void)task;
    ++opens_;
    return kReturnSuccess;
}

QVTService::Bytes QVTService::answerFor(uint8_t command, const uint8_t* in, size_t inSize) {
    Bytes answer(answerSize(command), 0);
    switch (command) {
    case 1:
        ++challenges_;
        fill(answer.data(), 8, in, inSize, challenges_);
        break;
    case 2:
    case 7: {
        uint32_t type = readU32(in + 8);
        auto it = settings_.validationKinds.find(type);
        putU32(answer.data(), it != settings_.validationKinds.end() ? it->second : settings_.defaultValidationKind);
        if (command == 7) fill(answer.data() + 4, 16, in + 8, inSize - 8, 0x50494e);
        fill(answer.data() + (command == 7 ? 20 : 4), 8, in + 8, inSize - 8, 0x435259);
        break;
    }
    case 3:
        answer[0] = uint8_t(settings_.activationTimeout);
        answer[1] = uint8_t(settings_.activationTimeout >> 8);
        fill(answer.data() + 2, 8, in + 8, inSize - 8, 0x5a455a);
        break;
    case 4:
        fill(answer.data(), 16, in + 8, inSize - 8, 0x524e44 + randomGeneration_);
        fill(answer.data() + 16, 8, answer.data(), 16, 0x5a455a);
        break;
    case 5:
        ++randomGeneration_;
        break;
    default:
        break;
    }
    return answer;
}

Return QVTService::callStructMethod(uint32_t selector, const uint8_t* in, size_t inSize, uint8_t* out,
                                    size_t* outSize) {
    std::lock_guard lock(mutex_);
    requests_.push_back({selector, Bytes(in, in + inSize)});
    if (selector != 0) return kReturnUnsupported;
    if (inSize < 8 || std::memcmp(in, kMagic, 4) != 0 || in[5] != 0 || in[6] != 0 || in[7] != 0)
        return kReturnBadArgument;
    const uint8_t command = in[4];
    const size_t expected = requestSize(command);
    if (expected == 0) return kReturnUnsupported;
    if (inSize != expected) return kReturnBadArgument;
    if (command == 6 && !settings_.probeAccepted) return kReturnUnsupported;
    if (auto it = settings_.commandResults.find(command); it != settings_.commandResults.end()) return it->second;
    Bytes answer = answerFor(command, in, inSize);
    if (auto it = settings_.answerSizes.find(command); it != settings_.answerSizes.end()) answer.resize(it->second, 0);
    const size_t capacity = outSize ? *outSize : 0;
    if (answer.size() > capacity) return kReturnNoSpace;
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    if (outSize) *outSize = answer.size();
    return kReturnSuccess;
}

}  // namespace kestros::nfc::kernel
