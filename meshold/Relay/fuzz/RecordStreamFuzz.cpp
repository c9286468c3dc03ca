// Bytes from a relay server: a stream of records read as the relay connection reads them (one
// header, then exactly its payload) and dispatched to two local clients and the control channel.
// Whatever arrives, a bad header ends the stream, nothing crashes, and every payload handed to a
// client is exactly the record's.

#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

class Client : public NETPipenelClient {
public:
    void writeToClient(const kestros::dispatch::Data& payload) override {
        bytes += payload.size();
        if (auto relay = pipenelConnection()) relay->handleClientWriteComplete(this);
    }
    void writeEOFToClient(int command) override {
        if (command < 1 || command > 3) kestros::fuzz::fail("end of stream with command", std::to_string(command));
    }
    void readFromClient(uint32_t) override {}
    void handlePipenelStatusChanged() override {}
    bool isCommitted() const override { return true; }
    void cancel() override {}
    std::string description() const override { return "fuzz client"; }
    size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pipenel_set_service_hash_key(key);

    // A connection that never reaches the network: its one endpoint has no address.
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto relay = NETPipenel::createWithEndpoints(endpoints, 7);
    auto a = std::make_shared<Client>(), b = std::make_shared<Client>();
    relay->addClient(a);
    relay->addClient(b);

    size_t offset = 0;
    size_t expected = 0;
    while (offset + kCCPHeaderSize <= size && relay->state() != kPipenelState_Cancelled) {
        const auto header = ccp_decode({data + offset, kCCPHeaderSize});
        if (!header) kestros::fuzz::fail("16 bytes are a header");
        const auto check = ccp_check_header(*header);
        if (check.verdict != CCPHeaderCheck::Verdict::Ok) break;
        if (offset + kCCPHeaderSize + check.payloadSize > size) break;
        kestros::dispatch::Data headerData(std::vector<uint8_t>(data + offset, data + offset + kCCPHeaderSize));
        kestros::dispatch::Data payload(std::vector<uint8_t>(data + offset + kCCPHeaderSize,
                                                              data + offset + kCCPHeaderSize + check.payloadSize));
        const bool toClient = header->channel >= 1 && header->channel <= 2 && header->generation == 1 &&
                              (header->command == ccp_data || header->command == ccp_close);
        if (toClient) expected += check.payloadSize;
        relay->handleCCPHeader(headerData, check.payloadSize ? &payload : nullptr);
        offset += kCCPHeaderSize + check.payloadSize;
        while (kestros::dispatch::mainqueue::drain()) {
        }
    }
    if (relay->state() != kPipenelState_Cancelled && a->bytes + b->bytes != expected)
        kestros::fuzz::fail("payload bytes to the clients");
    NETPipenel::resetForTests();
    while (kestros::dispatch::mainqueue::drain()) {
    }
    return 0;
}
