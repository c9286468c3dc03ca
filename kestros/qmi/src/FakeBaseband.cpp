/*
 * Plays the server side of the exchange: it registers itself, records each request and answers
 * with a scripted result or plain success. The answer goes through the client's deliverResponse,
 * which posts to the client's queue, so the handler does not run inside receive. The request log,
 * the scripts and the silent flag are shared under mutex_. Indications and the loss of the server
 * are pushed to the clients attached at that moment.
 */
#include "kestros/qmi/FakeBaseband.h"

namespace kestros::qmi {

FakeBaseband::FakeBaseband(std::string endpoint, uint32_t serviceType)
    : endpoint_(std::move(endpoint)), serviceType_(serviceType) {}

std::shared_ptr<FakeBaseband> FakeBaseband::create(std::string endpoint, uint32_t serviceType) {
    auto fake = std::shared_ptr<FakeBaseband>(new FakeBaseband(endpoint, serviceType));
    // The registry now holds a strong reference as well, so the fake outlives the caller's pointer
    // until detachFromEndpoint is called.
    Endpoint::registerServer(endpoint, serviceType, fake);
    return fake;
}

void FakeBaseband::detachFromEndpoint() { Endpoint::unregisterServer(endpoint_, serviceType_, this); }

std::vector<FakeBaseband::Request> FakeBaseband::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeBaseband::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeBaseband::scriptError(uint16_t messageId, int32_t error) { scriptResponse(messageId, error, {}); }

// Scripts queue up per message id and each serves one request. Once they are used up, requests
// with that id succeed again.
void FakeBaseband::scriptResponse(uint16_t messageId, int32_t error, std::vector<Tlv> tlvs) {
    std::lock_guard lock(mutex_);
    scripted_[messageId].emplace_back(error, std::move(tlvs));
}

void FakeBaseband::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void FakeBaseband::receive(const std::shared_ptr<Client>& client, uint32_t transaction, const Bytes& request) {
    auto parsed = parseMessage(request);
    int32_t error = kQmiErrNone;
    std::vector<Tlv> body;
    uint16_t id = parsed ? parsed->id : 0;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the silent check, so a request left unanswered still shows up in
        // requests().
        requests_.push_back(Request{id, request, parsed ? *parsed : Message{}});
        if (silent_) return;
        if (!parsed) {
            error = kQmiErrMalformedMsg;
        } else if (auto it = scripted_.find(id); it != scripted_.end() && !it->second.empty()) {
            std::tie(error, body) = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    // A real modem puts the result code in TLV 0x02 of every response.
    std::vector<Tlv> tlvs;
    Tlv result{0x02, {}};
    uint16_t r = error ? 1 : 0;
    // Two little-endian numbers, status and then code: an error of 48 gives 01 00 30 00, and
    // success gives four zero bytes.
    result.value = {static_cast<uint8_t>(r), 0, static_cast<uint8_t>(error & 0xff),
                    static_cast<uint8_t>((error >> 8) & 0xff)};
    tlvs.push_back(std::move(result));
    for (auto& t : body) tlvs.push_back(std::move(t));
    client->deliverResponse(transaction, error, encodeMessage(Message{id, std::move(tlvs)}));
}

void FakeBaseband::inject(const Message& indication) { injectRaw(encodeMessage(indication)); }

void FakeBaseband::injectRaw(const Bytes& bytes) {
    for (auto& c : clients()) c->deliverIndication(bytes);
}

void FakeBaseband::goAway() {
    for (auto& c : clients()) c->serverGone();
}

}  // namespace kestros::qmi
