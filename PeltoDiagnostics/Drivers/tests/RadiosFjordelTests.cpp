// The near-field test driver with the NFC client library loaded from its file under the device
// root, against a scripted NFC daemon in this process: card emulation of the echo applet without
// authorization, each failure's message, the time limit (exact, and a late completion that fools
// no later start), session events to the delegate, and the secure element's serial.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "PeltoDiagnostics/Drivers/ZRBFjordel.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/nfc/NFClient.h"
#include "kestros/nfc/NFClientLibrary.h"
#include "kestros/nfc/NFClientWire.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/Heard.h"
#include "kestros/time/Clock.h"

namespace {

using namespace diagnostics;
using namespace kestros::nfc;
namespace q = kestros::qpc;
using kestros::testing::Heard;

constexpr char kEcho[] = "D27600008554657374010101";

// The daemon's side as far as the library uses it; each answer as the test sets it.
class ScriptedDaemon final : public wire::HardwareManager,
                             public q::ListenerDelegate,
                             public std::enable_shared_from_this<ScriptedDaemon> {
public:
    void start() {
        listener_ = q::ObjectListener::forService(kNFClientServiceName);
        listener_->setDelegate(weak_from_this());
        listener_->resume();
    }
    void stop() {
        if (listener_) listener_->invalidate();
        q::ObjectConnection::Ptr p;
        {
            std::lock_guard l(m_);
            p = std::move(peer_);
        }
        if (p) p->invalidate();
    }
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(wire::hardwareManagerInterface());
        c->setExportedObject<wire::HardwareManager>(shared_from_this());
        c->setRemoteObjectInterface(wire::callbacksInterface());
        {
            std::lock_guard l(m_);
            peer_ = c;
        }
        c->resume();
        return true;
    }
    void queueContactlessPaymentSession(uint64_t callback, QueuedReply reply) override {
        heard.add("queue " + std::to_string(callback));
        callbacksAsked.push_back(callback);
        if (refuseSession) return reply(std::nullopt, false, kestros::Error("tapnard", 6, "Unknown Error"));
        reply(100 + callback, true, std::nullopt);
        if (startSessions) callbacks().call<&wire::Callbacks::didStartSession>(callback, wire::ErrorOrNone());
    }
    void endSession(uint64_t session, std::function<void()> reply) override {
        heard.add("end " + std::to_string(session));
        reply();
    }
    void secureElements(SecureElementsReply reply) override {
        auto all = q::Object::array();
        for (const auto& e : elements) all->append(q::detail::Codec<std::shared_ptr<NFSecureElementInfo>>::encode(e));
        reply(all);
    }
    void setActivePaymentApplet(uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                wire::OptionalBytes authorization, AppletReply reply) override {
        heard.add("applet " + std::to_string(session) + " " + (applet ? applet->identifier() : "none") + " default " +
                  std::to_string(int(makeDefault)) + (authorization ? " authorized" : " unauthorized"));
        if (refuseApplet) return reply(nullptr, nullptr, kestros::Error("tapnard", 16, "Commmand Error"));
        reply(applet, nullptr, std::nullopt);
    }
    void startCardEmulation(uint64_t session, wire::OptionalBytes authorization, ErrorReply reply) override {
        heard.add("emulate " + std::to_string(session) + (authorization ? " authorized" : " unauthorized"));
        reply(refuseEmulation ? wire::ErrorOrNone(kestros::Error("tapnard", 15, "Stack Error")) : std::nullopt);
    }
    q::Proxy<wire::Callbacks> callbacks() {
        std::lock_guard l(m_);
        return peer_->remoteObjectProxy<wire::Callbacks>();
    }

    Heard heard;
    std::atomic<bool> refuseSession{false}, startSessions{true}, refuseApplet{false}, refuseEmulation{false};
    std::vector<std::shared_ptr<NFSecureElementInfo>> elements;
    // The callback object of each session request, in order (the library numbers them per process).
    std::vector<uint64_t> callbacksAsked;

private:
    std::mutex m_;
    q::ObjectListener::Ptr listener_;
    q::ObjectConnection::Ptr peer_;
};

class Recorder final : public ZRBFjordelDelegate {
public:
    void zrbFjordelDidDetectField() override { heard.push_back("field"); }
    void zrbFjordelDidEndUnexpectedly() override { heard.push_back("ended"); }
    void zrbFjordelDidSelectEchoApplet() override { heard.push_back("echo"); }
    std::vector<std::string> heard;
};

class FjordelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DALogCapture::install();
        q::testing::useInProcessTransport(true);
        daemon = std::make_shared<ScriptedDaemon>();
        daemon->start();
    }
    void TearDown() override {
        // The library's shared manager outlives the test: it must not keep this test's connection.
        NFHardwareManager::sharedHardwareManager()->resetForTests();
        daemon->stop();
        drain();
        log->uninstall();
        DeviceTest::TearDown();
    }
    // The library where programs load it from.
    static void installLibrary() {
        const auto target = kestros::root::path(kNFClientLibraryPath);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(NFC_CLIENT_LIBRARY, target, std::filesystem::copy_options::overwrite_existing);
    }
    double now() const { return kestros::time::monotonicNanoseconds() / 1e9; }
    // The daemon's name of the last requested session, and its callback object.
    uint64_t callback() const { return daemon->callbacksAsked.back(); }
    std::string session() const { return std::to_string(100 + callback()); }

    std::shared_ptr<DALogCapture> log;
    std::shared_ptr<ScriptedDaemon> daemon;
};

TEST_F(FjordelTest, TheEchoAppletEmulatesWithoutAuthorizationAndItsEventsReachTheDelegate) {
    installLibrary();
    auto recorder = std::make_shared<Recorder>();
    auto nfc = ZRBFjordel::initWithDelegate(recorder);
    ASSERT_TRUE(ZRBFjordel::libraryLoaded());
    EXPECT_TRUE(nfc->startCardEmulationWithTimeout(5));
    EXPECT_EQ(daemon->heard.lines(),
              (std::vector<std::string>{"queue " + std::to_string(callback()),
                                        "applet " + session() + " " + kEcho + " default 0 unauthorized",
                                        "emulate " + session() + " unauthorized"}));
    EXPECT_TRUE(nfc->paymentSession());
    ASSERT_TRUE(nfc->sessionController());

    daemon->callbacks().call<&wire::Callbacks::didDetectField>(callback(), true);
    daemon->callbacks().call<&wire::Callbacks::didSelectApplet>(callback(), std::string("A0000000041010"));
    daemon->callbacks().call<&wire::Callbacks::didSelectApplet>(callback(), std::string(kEcho));
    drain();
    // Another applet's selection does not reach the delegate.
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"field", "echo"}));
    EXPECT_TRUE(log->contains("contactlessPaymentSession:didDetectField:", kDALogInfo));
    EXPECT_TRUE(log->contains("contactlessPaymentSession:didSelectApplet: A0000000041010", kDALogInfo));

    nfc->stopCardEmulation();
    drain();
    EXPECT_EQ(daemon->heard.lines().back(), "end " + session());
    EXPECT_FALSE(nfc->sessionController());
    const auto heard = daemon->heard.lines().size();
    nfc->stopCardEmulation();
    drain();
    EXPECT_EQ(daemon->heard.lines().size(), heard);

    daemon->elements = {NFSecureElementInfo::make(std::string("embedded"), std::string("04A1B2C3D4E5F60718")),
                        NFSecureElementInfo::make(std::string("uicc"), std::string("99"))};
    EXPECT_EQ(nfc->serialNumber(), "04A1B2C3D4E5F60718");
    EXPECT_EQ(nfc->serverRegistrationInfo(), std::nullopt);
}

TEST_F(FjordelTest, EachFailureIsNoWithItsMessage) {
    installLibrary();
    struct Case {
        const char* name;
        std::atomic<bool> ScriptedDaemon::* flag;
        const char* logged;
    };
    const Case cases[] = {
        {"session refused", &ScriptedDaemon::refuseSession,
         "Error occurred trying to start Contactless Payment Session! Error Domain=tapnard Code=6"},
        {"applet refused", &ScriptedDaemon::refuseApplet, "Could not set payment applet!"},
        {"emulation refused", &ScriptedDaemon::refuseEmulation, "Could not start card emulation!"},
    };
    auto nfc = ZRBFjordel::init();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        (*daemon).*c.flag = true;
        const double start = now();
        EXPECT_FALSE(nfc->startCardEmulationWithTimeout(5));
        EXPECT_LT(now() - start, 5);
        EXPECT_TRUE(log->contains(c.logged, kDALogError)) << c.logged;
        EXPECT_FALSE(log->contains("Timeout occurred trying to start Echo Applet!"));
        EXPECT_FALSE(nfc->paymentSession());
        (*daemon).*c.flag = false;
        nfc->stopCardEmulation();
        drain();
    }
}

TEST_F(FjordelTest, NoAnswerIsNoAfterExactlyTheLimitAndALateCompletionFoolsNoLaterStart) {
    installLibrary();
    auto nfc = ZRBFjordel::init();
    daemon->startSessions = false;
    double start = now();
    EXPECT_FALSE(nfc->startCardEmulationWithTimeout(5));
    EXPECT_DOUBLE_EQ(now() - start, 5);
    EXPECT_TRUE(log->contains("Timeout occurred trying to start Echo Applet!", kDALogError));

    // The second start waits; 2 s in, the first start's session arrives and emulates. That must
    // neither end the second start's wait nor become the driver's session, and it is ended.
    const uint64_t first = callback();
    const std::string firstSession = session();
    kestros::dispatch::Queue::global()->after(std::chrono::seconds(2), [this, first] {
        daemon->callbacks().call<&wire::Callbacks::didStartSession>(first, wire::ErrorOrNone());
    });
    log->clear();
    start = now();
    EXPECT_FALSE(nfc->startCardEmulationWithTimeout(5));
    EXPECT_DOUBLE_EQ(now() - start, 5);
    EXPECT_TRUE(log->contains("Timeout occurred trying to start Echo Applet!", kDALogError));
    drain();
    EXPECT_FALSE(nfc->paymentSession());
    const auto heard = daemon->heard.lines();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "emulate " + firstSession + " unauthorized"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "end " + firstSession), heard.end());

    // A start the daemon answers at once still succeeds afterwards.
    daemon->startSessions = true;
    EXPECT_TRUE(nfc->startCardEmulationWithTimeout(5));
    EXPECT_TRUE(nfc->paymentSession());
}

TEST_F(FjordelTest, WithoutADelegateEventsAreOnlyLoggedAndAStopWithoutAStartDoesNothing) {
    installLibrary();
    auto nfc = ZRBFjordel::init();
    nfc->stopCardEmulation();
    drain();
    EXPECT_TRUE(daemon->heard.lines().empty());
    ASSERT_TRUE(nfc->startCardEmulationWithTimeout(5));
    daemon->callbacks().call<&wire::Callbacks::didDetectField>(callback(), false);
    daemon->callbacks().call<&wire::Callbacks::didSelectApplet>(callback(), std::string(kEcho));
    drain();
    EXPECT_TRUE(log->contains("contactlessPaymentSession:didDetectField:", kDALogInfo));
    EXPECT_TRUE(log->contains(std::string("contactlessPaymentSession:didSelectApplet: ") + kEcho, kDALogInfo));

    // A lost daemon ends the session unexpectedly; a delegate set now hears it.
    auto recorder = std::make_shared<Recorder>();
    nfc->setDelegate(recorder);
    daemon->stop();
    drain();
    EXPECT_TRUE(log->contains("contactlessPaymentSessionDidEndUnexpectedly:", kDALogInfo));
    EXPECT_EQ(recorder->heard, std::vector<std::string>{"ended"});
}

TEST_F(FjordelTest, WithoutTheLibraryNothingStarts) {
    auto nfc = ZRBFjordel::init();
    EXPECT_FALSE(ZRBFjordel::libraryLoaded());
    EXPECT_TRUE(log->contains("Could not load the NFC client library", kDALogError));
    EXPECT_FALSE(nfc->startCardEmulationWithTimeout(5));
    EXPECT_TRUE(log->contains("Error occurred trying to start Contactless Payment Session!", kDALogError));
    EXPECT_EQ(nfc->serialNumber(), std::nullopt);
    EXPECT_TRUE(daemon->heard.lines().empty());
}

// The contactless component's serial number on the running device comes through this driver: the
// embedded secure element's, asked of the daemon each time.
TEST_F(FjordelTest, TheContactlessComponentsSerialComesThroughTheDriver) {
    DATappelComponent::setSecureElementSerialSource(nullptr);
    DATappelComponent tappel;
    ASSERT_TRUE(tappel.isPresent());
    installLibrary();
    daemon->elements = {NFSecureElementInfo::make(std::string("uicc"), std::string("99")),
                        NFSecureElementInfo::make(std::string("embedded"), std::string("04A1B2C3D4E5F60718"))};
    EXPECT_EQ(tappel.serialNumber(), std::optional<kestros::plist::Value>(kestros::plist::Value("04A1B2C3D4E5F60718")));
    daemon->elements = {NFSecureElementInfo::make(std::string("embedded"), std::string("04A1B2C3D4E5F60719"))};
    EXPECT_EQ(tappel.serialNumber(), std::optional<kestros::plist::Value>(kestros::plist::Value("04A1B2C3D4E5F60719")));
}

}  // namespace
