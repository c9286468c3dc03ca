/*
 * Lets the label views' real backlight client talk to a recording service inside the test process.
 * LabelsTest::SetUp() registers the listener under the service's own name, and each client that
 * connects gets a Connection, which turns its requests into short strings in one shared list.
 * Tests read that list through backlightCalls(), which first drains pending messages and then
 * empties it, so each look covers only what is new. timeOutBacklightAssertion() sends a message
 * the other way, from the service to the client. TearDown() ends the client's connection before
 * the listener and the service go.
 */
#pragma once

// The label views' tests: the app's bundle from the source tree (its real string table and
// images), English in "en_US", the larger device, the manual clock, and a stand-in for the
// shell's backlight service that records what it is asked and can time an assertion out.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace stridelo::labelstest {

// Each Connection points back with a plain pointer, so the service has to outlive its connections.
// The peer is held weakly, because the peer is itself given the Connection as its exported object
// and two strong pointers could keep both alive.
struct FakeBacklightService : kestros::qpc::ListenerDelegate {
    struct Connection : kestros::wlx::WLXSBacklightQPCServer {
        FakeBacklightService* service = nullptr;
        std::weak_ptr<kestros::qpc::ObjectConnection> peer;
        void connect() override {}
        void takeAssertion(std::string key, std::string reason, std::string display, bool dim, bool screenOff,
                           bool gestures, double timeout) override {
            service->lastKey = key;
            service->add(fmt::format("take {} {} {}{}{} {}", reason, display, dim, screenOff, gestures, timeout));
        }
        // The question mark marks a key other than the one taken last, so a late call for an older
        // assertion does not pass for one about the current hold.
        void tickleAssertionTimeout(std::string key) override { service->add(key == service->lastKey ? "tickle" : "tickle ?"); }
        void releaseAssertionReason(std::string key) override { service->add(key == service->lastKey ? "release" : "release ?"); }
        void takeMinimumBrightnessAssertion(std::string, double, std::string) override {}
        void releaseMinimumBrightnessAssertion(std::string) override {}
        // What the shell does when an assertion's time-out passes without a tickle.
        void timeOut(const std::string& key) {
            if (auto c = peer.lock())
                c->remoteObjectProxy<kestros::wlx::WLXSBacklightQPCClient>()
                    .call<&kestros::wlx::WLXSBacklightQPCClient::assertionTimedOut>(key);
        }
    };

    std::mutex m;
    std::vector<std::string> calls;
    std::string lastKey;
    std::vector<std::shared_ptr<Connection>> connections;
    kestros::qpc::ObjectListener::Ptr listener;

    void add(std::string s) {
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    // Interfaces and the exported object are set before resume(), so that no message can arrive at
    // a connection that does not yet know where to deliver it.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        auto connection = std::make_shared<Connection>();
        connection->service = this;
        connection->peer = c;
        connections.push_back(connection);
        c->setExportedInterface(kestros::wlx::WLXSBacklightQPCServerInterface());
        c->setExportedObject<kestros::wlx::WLXSBacklightQPCServer>(connection);
        c->setRemoteObjectInterface(kestros::wlx::WLXSBacklightQPCClientInterface());
        c->resume();
        return true;
    }
};

class LabelsTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        useStrideloBundle();
        kestros::bundle::setPreferredLanguages({"en"});
        setLocale("en_US");
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        // Switched on before the listener is made, so that the listener and the clients of the
        // test meet in this process.
        kestros::qpc::testing::useInProcessTransport(true);
        backlight = std::make_shared<FakeBacklightService>();
        backlight->listener = kestros::qpc::ObjectListener::forService(kestros::wlx::kWLXSBacklightQPCName);
        ASSERT_TRUE(backlight->listener);
        backlight->listener->setDelegate(backlight);
        backlight->listener->resume();
    }
    // The draining comes after both ends are closed and while the fake still exists, as messages
    // on their way may still reach a Connection that points to it.
    void TearDown() override {
        kestros::wlx::WLXSBacklightAssertion::endServiceConnection();
        backlight->listener->invalidate();
        drain();
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::bundle::setPreferredLanguages({});
        StrideloDeviceTest::TearDown();
        backlight.reset();
    }
    // A failed ASSERT_TRUE returns from this function only; the calling test goes on with the old
    // locale and is reported as failed.
    static void setLocale(const std::string& identifier) {
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(identifier),
                                                kestros::prefs::kAnyApplication));
    }
    // What the backlight service was asked since the last look.
    std::vector<std::string> backlightCalls() {
        drain();
        std::lock_guard l(backlight->m);
        return std::exchange(backlight->calls, {});
    }
    void timeOutBacklightAssertion() {
        ASSERT_FALSE(backlight->connections.empty());
        // Uses the newest connection and the key taken last, so it can only end the latest hold.
        backlight->connections.back()->timeOut(backlight->lastKey);
        drain();
    }

    std::shared_ptr<FakeBacklightService> backlight;
};

}  // namespace stridelo::labelstest
