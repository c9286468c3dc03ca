// The modal-app alert suppression and view on wake as a client program speaks them to stand-ins of
// the shell's two services: what reaches the service, from which process, and when the hold ends.

#include <unistd.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSButtonListener.h"
#include "kestros/wlx/WLXSButtonListenerShellLink.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSModalAppAlertSuppressionAssertion.h"
#include "kestros/wlx/WLXSSuppressionServices.h"
#include "kestros/wlx/WLXSViewOnWake.h"
#include "kestros/wlx/WLXSViewOnWakeClient.h"

namespace kestros::wlx {
namespace {

struct FakeSuppressionService : qpc::ListenerDelegate, WLXSAlertSuppressionServiceInterface,
                                std::enable_shared_from_this<FakeSuppressionService> {
    std::mutex m;
    std::vector<std::string> calls;
    qpc::ObjectListener::Ptr listener;
    void add(std::string s) {
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    std::string who(int pid) { return pid == ::getpid() ? "self" : std::to_string(pid); }
    void activateAssertion(std::string, int) override { add("activate"); }
    void activateAssertionWithReason(std::string, int, std::string) override { add("activate with reason"); }
    void activateModalAppAssertion(std::string a, int pid, std::vector<std::string> services) override {
        add(fmt::format("modal {} {} [{}]", a.empty() ? "unnamed" : "named", who(pid), fmt::join(services, ",")));
        lastKey = a;
    }
    void deactivateAssertion(std::string a, int pid) override {
        add(fmt::format("deactivate {} {}", a == lastKey ? "it" : a, who(pid)));
    }
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(WLXSAlertSuppressionInterface());
        c->setExportedObject<WLXSAlertSuppressionServiceInterface>(shared_from_this());
        c->resume();
        return true;
    }
    std::string lastKey;
};

class ModalAppAlertSuppressionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        service_ = std::make_shared<FakeSuppressionService>();
        service_->listener = qpc::ObjectListener::forService(kWLXSAlertSuppressionServiceName);
        ASSERT_TRUE(service_->listener);
        service_->listener->setDelegate(service_);
        service_->listener->resume();
    }
    void TearDown() override {
        WLXSModalAppAlertSuppressionAssertion::endServiceConnection();
        service_->listener->invalidate();
        drain();
        DeviceTest::TearDown();
        service_.reset();
    }
    std::vector<std::string> calls() {
        drain();
        std::lock_guard l(service_->m);
        auto c = service_->calls;
        service_->calls.clear();
        return c;
    }
    std::shared_ptr<FakeSuppressionService> service_;
};

TEST_F(ModalAppAlertSuppressionTest, TheServiceHoldsTheAlertsOfThisProcessUntilTheAssertionIsGivenBackOnce) {
    auto a = WLXSModalAppAlertSuppressionAssertion::modalAppAlertSuppressionAssertionAllowingServices(
        {"com.quillon.whirlex.shutdown"});
    EXPECT_EQ(calls(), std::vector<std::string>{"modal named self [com.quillon.whirlex.shutdown]"});
    EXPECT_TRUE(a->isValid());
    a->invalidate();
    a->invalidate();
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(calls(), std::vector<std::string>{"deactivate it self"});
    a.reset();
    EXPECT_TRUE(calls().empty()) << "given back once";

    // Dropped without invalidate, it is given back all the same.
    auto b = WLXSModalAppAlertSuppressionAssertion::modalAppAlertSuppressionAssertionAllowingServices({});
    b.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"modal named self []", "deactivate it self"}));
}

// A stand-in of the shell's view-on-wake service, answering on its own queue as the shell does.
class ViewOnWakeClientTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        using namespace kestros::qpc;
        listener_ = qpc_connection_create_mach_service(kWLXViewOnWakeServiceName, dispatch::Queue::createSerial("fake"),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this, weak = std::weak_ptr<Object>(peer)](qpc_object_t m) {
                auto p = weak.lock();
                if (!p || qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                {
                    std::lock_guard l(m_);
                    requests_.push_back(fmt::format(
                        "{} {} priority {} sync {}", qpc_dictionary_get_string(m, kWLXViewOnWakeMessageKeyViewID),
                        qpc_dictionary_get_string(m, kWLXViewOnWakeMessageKeyIdentifier),
                        qpc_dictionary_get_int64(m, kWLXViewOnWakeMessageKeyPriority),
                        qpc_dictionary_get_bool(m, kWLXViewOnWakeMessageKeySynchronous)));
                }
                if (auto reply = qpc_dictionary_create_reply(m)) {
                    qpc_dictionary_set_bool(reply, kWLXViewOnWakeMessageKeySuccess, answer_);
                    qpc_connection_send_message(p, reply);
                }
            });
            qpc_connection_resume(peer);
            peers_.push_back(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        WLXSViewOnWakeEndServiceConnection();
        qpc::qpc_connection_cancel(listener_);
        for (auto& p : peers_) qpc::qpc_connection_cancel(p);
        ThreadedDeviceTest::TearDown();
    }
    std::mutex m_;
    std::vector<std::string> requests_;
    std::atomic<bool> answer_{true};
    qpc::qpc_connection_t listener_;
    std::vector<qpc::qpc_connection_t> peers_;
};

TEST_F(ViewOnWakeClientTest, ARequestWaitsForTheShellsAnswerOnOneConnection) {
    EXPECT_TRUE(WLXSSetViewOnWakeSynchronous("com.example.diag", "run-1", true));
    answer_ = false;
    EXPECT_FALSE(WLXSSetViewOnWakeSynchronous("com.example.diag", "run-1", false));
    std::lock_guard l(m_);
    EXPECT_EQ(requests_, (std::vector<std::string>{"com.example.diag run-1 priority 1 sync true",
                                                   "com.example.diag run-1 priority 0 sync true"}));
    EXPECT_EQ(peers_.size(), 1u) << "the requests live as long as the process's one connection";
}

// A stand-in of the shell's button listener service: what a client registers, and the answer it
// gives to a button the shell hands over.
class ButtonListenerShellLinkTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        using namespace kestros::qpc;
        listener_ = qpc_connection_create_mach_service(WLXSButtonListenerServiceName, dispatch::Queue::createSerial("fake"),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                const char* request = qpc_dictionary_get_string(m, "request");
                std::string line = request ? request : "?";
                if (line == "registerForButtons" || line == "unregisterForButtons")
                    line += fmt::format(" {} {}", qpc_dictionary_get_uint64(m, "buttons"), qpc_dictionary_get_uint64(m, "event"));
                if (line == "handledButtonEventWithStatus") line += fmt::format(" {}", qpc_dictionary_get_uint64(m, "status"));
                std::lock_guard l(m_);
                heard_.push_back(line);
            });
            qpc_connection_resume(peer);
            std::lock_guard l(m_);
            peers_.push_back(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        qpc::qpc_connection_cancel(listener_);
        for (auto& p : peers_) qpc::qpc_connection_cancel(p);
        ThreadedDeviceTest::TearDown();
    }
    // Waits until the service heard n messages.
    std::vector<std::string> heard(size_t n) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard l(m_);
                if (heard_.size() >= n) return heard_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard l(m_);
        return heard_;
    }
    void handOver(uint64_t buttons, uint64_t event) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "message", "handleButtons");
        qpc::qpc_dictionary_set_uint64(m, "buttons", buttons);
        qpc::qpc_dictionary_set_uint64(m, "event", event);
        std::lock_guard l(m_);
        qpc::qpc_connection_send_message(peers_.at(0), m);
    }
    std::mutex m_;
    std::vector<std::string> heard_;
    qpc::qpc_connection_t listener_;
    std::vector<qpc::qpc_connection_t> peers_;
};

TEST_F(ButtonListenerShellLinkTest, RegistrationsReachTheShellAndHandedOverButtonsAreAnswered) {
    auto listener = WLXSButtonListener::create();
    listener->setHandlerForButtons(2, 0, [] { return false; });
    auto link = WLXSButtonListenerShellLink::create();
    link->registerForButtons(2, 0);
    EXPECT_EQ(heard(2), (std::vector<std::string>{"checkIn", "registerForButtons 2 0"}));
    // Taken by the app: 0; no handler for it: left to the system, 1.
    handOver(2, 0);
    EXPECT_EQ(heard(3).back(), "handledButtonEventWithStatus 0");
    handOver(1, 6);
    EXPECT_EQ(heard(4).back(), "handledButtonEventWithStatus 1");
    link->unregisterForButtons(2, 0);
    EXPECT_EQ(heard(5).back(), "unregisterForButtons 2 0");
}

}  // namespace
}  // namespace kestros::wlx
