#pragma once

// The broker's test fixture with the helpers the policy area's tests share: kernel event
// messages, a client connection that counts its evaluations, and recording handlers.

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

// A client connection as the broker's would be, counting its evaluations.
class CountingConnection : public NETClientConnection {
public:
    static std::shared_ptr<CountingConnection> make(const std::shared_ptr<NETClient>& client, uint64_t id) {
        auto c = std::shared_ptr<CountingConnection>(new CountingConnection());
        if (!c->initWithClient(client, id)) return nullptr;
        return c;
    }
    void evaluate() override { ++evaluations; }
    int evaluations = 0;
};

}  // namespace policytest
