#pragma once

// The MMS controller's tests: a loopback MMS centre, the controller's delegate, a carrier that
// answers from one table, and the PDUs the centre sends.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/metrics/Metrics.h"

#include <filesystem>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/MmsPolicy.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace mms_controller_tests {

namespace fs = std::filesystem;
using kestros::net::LoopbackHttpServer;
using Bytes = std::vector<uint8_t>;

struct Centre : mms::ControllerDelegate {
    std::vector<uint32_t> sent;
    std::vector<std::pair<uint32_t, int32_t>> failed;
    std::vector<std::pair<uint32_t, std::shared_ptr<MmsMessage>>> received;
    uint32_t next = 0x80000000;
    void mmsSent(uint32_t id) override { sent.push_back(id); }
    void mmsSendFailed(uint32_t id, int32_t status) override { failed.emplace_back(id, status); }
    void mmsReceived(uint32_t id, const std::shared_ptr<MmsMessage>& m) override { received.emplace_back(id, m); }
    uint32_t nextReceivedId() override { return next++; }
    std::vector<uint32_t> deferred;
    void mmsReceiveDeferred(uint32_t id) override { deferred.push_back(id); }
    std::vector<bool> prevented;
    std::mutex preventedMutex;  // told from a global queue
    void mmsDataActivationPrevented(bool attached) override {
        std::lock_guard lock(preventedMutex);
        prevented.push_back(attached);
    }
    std::vector<bool> configured;
    void mmsConfigurationChanged(bool c) override { configured.push_back(c); }
};

// Answers every domain from one table.
struct FixedCarrier : CarrierSettingsBase {
    std::map<std::string, kestros::plist::Value> values;
    std::optional<kestros::plist::Value> copyValue(const std::string&, const std::string& key,
                                                   const std::optional<kestros::plist::Value>& def, bool) const override {
        auto it = values.find(key);
        return it != values.end() ? std::optional<kestros::plist::Value>(it->second) : def;
    }
};

inline Bytes encode(MmsMessage m) {
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

inline Bytes sendConf(uint8_t status) {
    MmsMessage m;
    m.setMessageType(mms::type::kSendConf);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    auto h = m.createHeader(mms::names::kResponseStatus);
    static_cast<MmsEnumerationHeaderBase&>(*h).set(status);
    m.addHeader(std::move(h), false);
    return encode(m);
}

inline Bytes retrieveConf() {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "r", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    const std::string body = "picture caption";
    m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain;charset=utf-8");
    return encode(m);
}

inline Bytes retrieveConfWithStatus(uint8_t status) {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "r", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    auto h = m.createHeader("X-Mms-Retrieve-Status");
    static_cast<MmsEnumerationHeaderBase&>(*h).set(status);
    m.addHeader(std::move(h), false);
    return encode(m);
}

inline std::vector<kestros::metrics::Record> metricsOf(uint32_t id) {
    std::vector<kestros::metrics::Record> out;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == id) out.push_back(r);
    }
    return out;
}

inline Bytes wapPush(const std::string& location, const std::string& transaction = "tid-1") {
    MmsMessage n;
    n.setMessageType(mms::type::kNotificationInd);
    n.addHeaderFromText(mms::names::kTransactionId, transaction, false);
    n.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    n.addHeaderFromText(mms::names::kContentLocation, location, false);
    n.addHeaderFromText(mms::names::kMessageSize, "1000", false);
    Bytes push = {0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84};
    const Bytes pdu = encode(n);
    push.insert(push.end(), pdu.begin(), pdu.end());
    return push;
}

class MmsControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = messaging::testing::LogCapture::attach();
        mmsc_ = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) { return answer(r); });
        mmsc_->schedule(kestros::runloop::RunLoop::current(), MmsServerConnection::kRunLoopMode);
        server_ = std::make_shared<MmsServer>(mmsc_->url("/mms"));
        store_ = std::make_shared<FSMessageStore>((root() / "spool").string());
        store_->open();
        centre_ = std::make_shared<Centre>();
        controller_ = std::make_shared<mms::Controller>(server_, store_, centre_);
    }
    void TearDown() override {
        controller_.reset();
        mmsc_.reset();
        DeviceTest::TearDown();
    }
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response a;
        a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
        if (r.method == "GET") {
            if (!fetchAnswers_.empty()) {
                LoopbackHttpServer::Response next = fetchAnswers_.front();
                fetchAnswers_.erase(fetchAnswers_.begin());
                return next;
            }
            a.body = retrieveConf();
            return a;
        }
        MmsPduDecoder d(r.body);
        auto m = d.decodeMessage(true, false);
        if (m && m->messageType() == mms::type::kAcknowledgeInd) {
            ++acks_;
            a.status = ackStatus_;
            return a;
        }
        if (m && m->messageType() == mms::type::kNotifyRespInd) {
            ++notifyResponses_;
            a.status = 204;
            a.body.clear();
            return a;
        }
        if (busy_) {
            a.status = 503;
            a.reason = "Busy";
            return a;
        }
        a.body = sendConf(0x80);
        return a;
    }
    MmsMessage sendRequest() {
        MmsMessage m;
        m.setMessageType(mms::type::kSendReq);
        m.addTo("+15551234567/TYPE=PLMN", true);
        const std::string body = "hello";
        m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
        return m;
    }
    bool spooled(const std::string& rel) const { return fs::exists(root() / "spool" / rel); }

    std::shared_ptr<messaging::testing::LogCapture> log_;
    std::unique_ptr<LoopbackHttpServer> mmsc_;
    std::shared_ptr<MmsServer> server_;
    std::shared_ptr<FSMessageStore> store_;
    std::shared_ptr<Centre> centre_;
    std::shared_ptr<mms::Controller> controller_;
    int notifyResponses_ = 0;
    int acks_ = 0;
    int ackStatus_ = 200;
    std::vector<LoopbackHttpServer::Response> fetchAnswers_;  // answers of the next downloads
    bool busy_ = false;
};

}  // namespace mms_controller_tests
