#pragma once

// The broker's test fixture (with its connection that counts evaluations) and the helpers the
// policy area's tests share: kernel event messages and recording handlers.

#include <cstring>
#include <memory>
#include <vector>

#include "kestros/base/UUID.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

namespace policytest {

// A kernel event message: the six header words, then data; total overrides the size word.
inline std::vector<uint8_t> kernelEvent(uint32_t subclass, uint32_t code, const std::vector<uint8_t>& data,
                                        int64_t total = -1) {
    std::vector<uint8_t> out(24);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, total >= 0 ? uint32_t(total) : uint32_t(24 + data.size()));
    put(4, 1);
    put(8, 1);
    put(12, subclass);
    put(20, code);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline std::vector<uint8_t> bytesOf(const kestros::UUID& uuid) {
    return std::vector<uint8_t>(uuid.bytes().begin(), uuid.bytes().end());
}

}  // namespace policytest
