#include "kestros/audio/AcousticSignature.h"

#include <algorithm>

#include "kestros/log/Log.h"

namespace kestros::audio {

namespace {
void putBE32(plist::Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
}  // namespace

std::shared_ptr<const qpc::Interface<ASXSignatureExtracting>> ASXSignatureExtractingInterface() {
    using I = ASXSignatureExtracting;
    static const auto i = qpc::makeInterface<I>("ASXSignatureExtracting",
                                                qpc::method<&I::appendAcousticData>("appendAcousticData:sampleCount:"),
                                                qpc::method<&I::getSignature>("getSignature:"),
                                                qpc::method<&I::reset>("reset"),
                                                qpc::method<&I::setSampleRate>("setSampleRate:"));
    return i;
}

bool ASXSignatureState::append(const plist::Bytes& data, int64_t sampleCount) {
    if (sampleCount < 0 || uint64_t(sampleCount) > data.size() / 2) return false;
    if (uint64_t(sampleCount_) + uint64_t(sampleCount) > UINT32_MAX) return false;
    for (size_t i = 0; i < size_t(sampleCount) * 2; ++i) {
        hash_ ^= data[i];
        hash_ *= 0x100000001b3ull;
    }
    sampleCount_ += uint32_t(sampleCount);
    return true;
}

plist::Bytes ASXSignatureState::signature() const {
    plist::Bytes out{'A', 'S', 'X', 'S'};
    out.reserve(kSignatureSize);
    putBE32(out, sampleRate_);
    putBE32(out, sampleCount_);
    putBE32(out, uint32_t(hash_ >> 32));
    putBE32(out, uint32_t(hash_));
    return out;
}

void ASXSignatureState::reset() {
    sampleCount_ = 0;
    hash_ = 0xcbf29ce484222325ull;
}

bool ASXSignatureState::setSampleRate(int64_t rate) {
    if (rate <= 0 || rate > INT32_MAX) return false;
    sampleRate_ = uint32_t(rate);
    return true;
}

// One client's signature, on its connection's queue.
class ASXSignatureService::Session : public ASXSignatureExtracting {
public:
    explicit Session(std::weak_ptr<ASXSignatureService> service) : service_(std::move(service)) {}
    void appendAcousticData(plist::Bytes data, int64_t sampleCount) override {
        count([](Counts& c) { ++c.appends; });
        if (!state_.append(data, sampleCount))
            KESTROS_LOG(log::kErr, "ASXSignatureService: dropped {} bytes said to hold {} samples", data.size(), sampleCount);
    }
    void getSignature(std::function<void(plist::Bytes)> reply) override {
        count([](Counts& c) { ++c.signatures; });
        reply(state_.signature());
    }
    void reset() override {
        count([](Counts& c) { ++c.resets; });
        state_.reset();
    }
    void setSampleRate(int64_t rate) override {
        count([rate](Counts& c) {
            ++c.rates;
            c.ratesSet.push_back(rate);
        });
        if (!state_.setSampleRate(rate)) KESTROS_LOG(log::kErr, "ASXSignatureService: refused sample rate {}", rate);
    }

private:
    template <class F>
    void count(F&& f) {
        if (auto s = service_.lock()) {
            std::lock_guard l(s->m_);
            f(s->counts_);
        }
    }
    std::weak_ptr<ASXSignatureService> service_;
    ASXSignatureState state_;
};

std::shared_ptr<ASXSignatureService> ASXSignatureService::start() {
    std::shared_ptr<ASXSignatureService> service(new ASXSignatureService);
    service->listener_ = qpc::ObjectListener::forService(kASXSignatureServiceName);
    if (!service->listener_) {
        KESTROS_LOG(log::kErr, "ASXSignatureService: cannot serve {}", kASXSignatureServiceName);
        return nullptr;
    }
    service->listener_->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(service));
    service->listener_->resume();
    return service;
}

ASXSignatureService::~ASXSignatureService() { stop(); }

void ASXSignatureService::stop() {
    if (auto l = std::exchange(listener_, nullptr)) l->invalidate();
    std::vector<std::weak_ptr<qpc::ObjectConnection>> clients;
    {
        std::lock_guard l(m_);
        clients.swap(connections_);
    }
    for (const auto& weak : clients)
        if (auto c = weak.lock()) c->invalidate();
}

ASXSignatureService::Counts ASXSignatureService::counts() const {
    std::lock_guard l(m_);
    Counts out = counts_;
    out.clients = size_t(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c.expired(); }));
    return out;
}

bool ASXSignatureService::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) {
    auto session = std::make_shared<Session>(weak_from_this());
    {
        std::lock_guard l(m_);
        std::erase_if(connections_, [](const auto& c) { return c.expired(); });
        connections_.push_back(connection);
    }
    connection->setExportedInterface(ASXSignatureExtractingInterface());
    connection->setExportedObject<ASXSignatureExtracting>(session);
    connection->resume();
    return true;
}

}  // namespace kestros::audio
