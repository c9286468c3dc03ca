#include "kestros/nfc/KVQService.h"

#include <algorithm>
#include <cstring>

namespace kestros::nfc::kernel {

namespace {

constexpr size_t kHandleSize = 16;
constexpr size_t kMaxPolicyName = 128;

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void appendU32(KVQService::Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The verify-policy record, or false when it is malformed.
bool readVerification(const uint8_t* p, size_t n, KVQService::Verification& v) {
    if (n < kHandleSize + 1) return false;
    v.handle.assign(p, p + kHandleSize);
    const uint8_t* name = p + kHandleSize;
    const size_t room = std::min(n - kHandleSize, kMaxPolicyName + 1);
    const auto* end = static_cast<const uint8_t*>(std::memchr(name, 0, room));
    if (!end) return false;
    const size_t length = size_t(end - name);
    v.policy.assign(reinterpret_cast<const char*>(name), length);
    const size_t fixed = kHandleSize + length + 1;
    if (n < fixed + 13) return false;
    v.flag = p[fixed];
    v.option = readU32(p + fixed + 1);
    v.parameterType = readU32(p + fixed + 5);
    const uint32_t size = readU32(p + fixed + 9);
    if (n != fixed + 13 + size) return false;
    v.parameterData.assign(p + fixed + 13, p + n);
    return true;
}

}  // namespace

KVQService::Bytes KVQService::leaf(uint32_t type, const Bytes& data, uint32_t word1, uint32_t word2) {
    Bytes out;
    appendU32(out, type);
    appendU32(out, word1);
    appendU32(out, word2);
    appendU32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

KVQService::Bytes KVQService::all(uint32_t type, const std::vector<Bytes>& subrequirements) {
    Bytes out;
    appendU32(out, type);
    appendU32(out, 0);
    appendU32(out, 0);
    appendU32(out, 0);
    appendU32(out, uint32_t(subrequirements.size()));
    for (const auto& s : subrequirements) out.insert(out.end(), s.begin(), s.end());
    return out;
}

KVQService::Bytes KVQService::kOfN(uint32_t k, const std::vector<Bytes>& subrequirements) {
    Bytes out;
    appendU32(out, 7);
    appendU32(out, 0);
    appendU32(out, 0);
    appendU32(out, 0);
    appendU32(out, k);
    appendU32(out, uint32_t(subrequirements.size()));
    for (const auto& s : subrequirements) out.insert(out.end(), s.begin(), s.end());
    return out;
}

KVQService::Settings KVQService::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void KVQService::setSettings(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

std::vector<KVQService::Request> KVQService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<KVQService::Verification> KVQService::verifications() const {
    std::lock_guard lock(mutex_);
    return verifications_;
}

std::vector<KVQService::Bytes> KVQService::deletedHandles() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}

size_t KVQService::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

Return KVQService::openUserClient(pid_t, uint32_t type) {
    std::lock_guard lock(mutex_);
    if (settings_.openResult != kReturnSuccess) return settings_.openResult;
    if (type != 0) return kReturnUnsupported;
    ++opens_;
    return kReturnSuccess;
}

Return KVQService::callStructMethod(uint32_t selector, const uint8_t* in, size_t inSize, uint8_t* out,
                                    size_t* outSize) {
    std::lock_guard lock(mutex_);
    requests_.push_back({selector, Bytes(in, in + inSize)});
    if (selector != 0) return kReturnUnsupported;
    if (inSize < 8 || std::memcmp(in, "DRCS", 4) != 0 || in[5] != 0 || in[6] != 0 || in[7] != 0)
        return kReturnBadArgument;
    const uint8_t command = in[4];
    const uint8_t* data = in + 8;
    const size_t size = inSize - 8;
    // A refused command does nothing.
    if (auto it = settings_.commandResults.find(command); it != settings_.commandResults.end()) return it->second;

    Bytes answer;
    switch (command) {
    case 18: {
        if (size != kHandleSize) return kReturnBadArgument;
        Bytes handle(data, data + size);
        const bool valid = std::any_of(handle.begin(), handle.end(), [](uint8_t b) { return b != 0; }) &&
                           !settings_.invalidHandles.contains(handle);
        appendU32(answer, valid ? 1 : 0);
        answer.push_back(settings_.traceLevel);
        break;
    }
    case 2:
        if (size != kHandleSize) return kReturnBadArgument;
        deleted_.emplace_back(data, data + size);
        break;
    case 3: {
        Verification v;
        if (!readVerification(data, size, v)) return kReturnBadArgument;
        verifications_.push_back(v);
        PolicyAnswer policy;
        if (auto it = settings_.policiesByHandle.find({v.handle, v.policy}); it != settings_.policiesByHandle.end())
            policy = it->second;
        else if (auto named = settings_.policies.find(v.policy); named != settings_.policies.end())
            policy = named->second;
        appendU32(answer, policy.satisfied ? 1 : 0);
        answer.insert(answer.end(), policy.requirement.begin(), policy.requirement.end());
        break;
    }
    default:
        return kReturnUnsupported;
    }
    if (auto it = settings_.rawAnswers.find(command); it != settings_.rawAnswers.end()) answer = it->second;
    const size_t capacity = outSize ? *outSize : 0;
    if (answer.size() > capacity) return kReturnNoSpace;
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    if (outSize) *outSize = answer.size();
    return kReturnSuccess;
}

}  // namespace kestros::nfc::kernel
