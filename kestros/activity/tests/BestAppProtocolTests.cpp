// The best-app-suggestion interface as both of its ends read it: the selectors a peer of another
// program sends, and a change message that crosses the transport intact, absent values included.

#include <gtest/gtest.h>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::activity {
namespace {

using plist::Value;

// A peer in another program finds a method by this text alone, so renaming a method or an argument
// label breaks it without a compile error. Each colon stands for one argument:
// "doLaunchFollowUp:interactionType:cancelled:" takes three.
TEST(BestAppProtocol, SelectorsAreTheWireNames) {
    auto calls = bestAppSuggestionManagerInterface();
    EXPECT_EQ(calls->protocol(), "TRKBestAppSuggestionManagerProtocol");
    for (const char* selector :
         {"doConnected", "doStartBestAppSuggestion:", "doDetermineBestAppSuggestionWithCompletionHandler:",
          "doDetermineBestAppSuggestions:completionHandler:", "doRemoveBestAppSuggestion:options:",
          "doRegisterForBestAppChangeNotification", "doUnregisterForBestAppChangeNotification",
          "doQueueFetchOfPayloadForBestAppSuggestion:completionHandler:", "doLaunchFollowUp:interactionType:cancelled:"})
        EXPECT_TRUE(calls->find(std::string(selector))) << selector;
    auto back = bestAppSuggestionManagerResponseInterface();
    EXPECT_EQ(back->protocol(), "TRKBestAppSuggestionManagerResponseProtocol");
    // The change message has eleven labels for its eleven arguments, in the order in which the
    // method declares them.
    EXPECT_TRUE(back->find(std::string("notifyBestAppChanged:type:options:bundleIdentifier:activityType:"
                                       "dynamicIdentifier:when:confidence:deviceName:deviceIdentifier:deviceType:")));
}

// The shell's end. It keeps six of the eleven arguments of each change message, in order of
// arrival.
struct Recorder : TRKBestAppSuggestionManagerResponseProtocol {
    std::vector<std::tuple<std::optional<std::string>, int64_t, std::optional<Value>, std::optional<double>, double,
                           std::optional<std::string>>>
        seen;
    void notifyBestAppChanged(std::optional<std::string> uuid, int64_t type, std::optional<Value> options,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                              std::optional<double> when, double confidence, std::optional<std::string>,
                              std::optional<std::string> deviceIdentifier, std::optional<std::string>) override {
        // The test reads these by index: 0 is the identifier, 1 the type, 2 the options, 3 the
        // time, 4 the confidence and 5 the device identifier.
        seen.emplace_back(uuid, type, options, when, confidence, deviceIdentifier);
    }
};

// The daemon's end: a registration is answered with one message with a suggestion and one without.
struct Daemon : TRKBestAppSuggestionManagerProtocol {
    void doConnected() override {}
    void doStartBestAppSuggestion(double) override {}
    // Having no suggestion is still a reply, with absent values and a confidence of 0.0. A caller
    // that got no call at all could not tell this from a daemon that hangs.
    void doDetermineBestAppSuggestionWithCompletionHandler(BestAppSuggestionReply reply) override {
        reply(std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 0.0, std::nullopt, std::nullopt, std::nullopt);
    }
    void doDetermineBestAppSuggestions(int64_t, std::function<void(Value, std::optional<Error>)> reply) override {
        reply(Value::array({}), std::nullopt);
    }
    void doRemoveBestAppSuggestion(std::optional<std::string>, std::optional<Value>) override {}
    void doRegisterForBestAppChangeNotification() override {
        using R = TRKBestAppSuggestionManagerResponseProtocol;
        // The messages go back over the connection on which the registration came in. Its remote
        // interface has to be set before the proxy is used, as it describes the methods that can
        // be called on the other side.
        auto c = qpc::ObjectConnection::current();
        c->setRemoteObjectInterface(bestAppSuggestionManagerResponseInterface());
        // The arguments are spelled out with the parameter types of the method, so that an absent
        // string and a present one are passed as the same type.
        c->remoteObjectProxy<R>().call<&R::notifyBestAppChanged>(
            std::optional<std::string>("2F0C5A1E-7B3D-4E69-8C12-5D4E3F2A1B0C"), int64_t(1),
            std::optional<Value>(Value::dictionary({{"k", Value(int64_t(3))}})),
            std::optional<std::string>("com.alder.notes"), std::optional<std::string>(), std::optional<std::string>(),
            std::optional<double>(12.5), 1.0, std::optional<std::string>("Marrow"),
            std::optional<std::string>("5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08"), std::optional<std::string>());
        // The message without a suggestion leaves out the identifier, options and names but still
        // has type 0, a time and a confidence of 1.0, since those are sent in both cases.
        c->remoteObjectProxy<R>().call<&R::notifyBestAppChanged>(
            std::optional<std::string>(), int64_t(0), std::optional<Value>(), std::optional<std::string>(),
            std::optional<std::string>(), std::optional<std::string>(), std::optional<double>(13.0), 1.0,
            std::optional<std::string>(), std::optional<std::string>(), std::optional<std::string>());
    }
    void doUnregisterForBestAppChangeNotification() override {}
    void doQueueFetchOfPayloadForBestAppSuggestion(std::optional<std::string>,
                                                   std::function<void(std::optional<Error>)> reply) override {
        reply(std::nullopt);
    }
    void doLaunchFollowUp(std::optional<std::string>, uint32_t, bool) override {}
};

// Accepts every connection and gives all of them the same daemon object.
struct Accepting : qpc::ListenerDelegate {
    std::shared_ptr<Daemon> daemon = std::make_shared<Daemon>();
    std::vector<qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        // The interface and the object are in place before the connection resumes; calls could
        // otherwise arrive with nothing to handle them.
        c->setExportedInterface(bestAppSuggestionManagerInterface());
        c->setExportedObject<TRKBestAppSuggestionManagerProtocol>(daemon);
        c->resume();
        // The accepted connections are kept so that the test can invalidate the daemon's ends
        // itself.
        accepted.push_back(c);
        return true;
    }
};

class BestAppProtocolTransport : public testing::DeviceTest {};

TEST_F(BestAppProtocolTransport, ARegistrationAndItsChangeMessagesCrossWithAndWithoutASuggestion) {
    // The transport is switched before the listener and the connection are made, so both ends meet
    // inside the test process and drain can deliver their messages.
    qpc::testing::useInProcessTransport(true);
    auto listener = qpc::ObjectListener::forService("com.quillon.kestros.tests.bestapp");
    ASSERT_TRUE(listener);
    auto delegate = std::make_shared<Accepting>();
    listener->setDelegate(delegate);
    listener->resume();
    auto recorder = std::make_shared<Recorder>();
    auto shell = qpc::ObjectConnection::toService("com.quillon.kestros.tests.bestapp");
    // The shell calls the daemon through one interface and exports the other for the messages
    // coming back. Both are set before the connection resumes.
    shell->setRemoteObjectInterface(bestAppSuggestionManagerInterface());
    shell->setExportedInterface(bestAppSuggestionManagerResponseInterface());
    shell->setExportedObject<TRKBestAppSuggestionManagerResponseProtocol>(recorder);
    shell->resume();
    using P = TRKBestAppSuggestionManagerProtocol;
    // The registration has no reply block. Its effect shows only in the two messages that the
    // daemon sends back, and the single drain delivers the call and both messages.
    shell->remoteObjectProxy<P>().call<&P::doRegisterForBestAppChangeNotification>();
    drain();
    // The count is asserted first because the lines below index both entries.
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(std::get<0>(recorder->seen[0]), "2F0C5A1E-7B3D-4E69-8C12-5D4E3F2A1B0C");
    EXPECT_EQ(std::get<1>(recorder->seen[0]), 1);
    ASSERT_TRUE(std::get<2>(recorder->seen[0]));
    EXPECT_EQ(std::get<2>(recorder->seen[0])->getInt("k"), 3);
    EXPECT_EQ(std::get<3>(recorder->seen[0]), 12.5);
    EXPECT_EQ(std::get<5>(recorder->seen[0]), "5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08");
    // Absent values must arrive as absent and not as an empty string or an empty dictionary, since
    // a receiver tells from this that there is no suggestion.
    EXPECT_FALSE(std::get<0>(recorder->seen[1]));
    EXPECT_EQ(std::get<1>(recorder->seen[1]), 0);
    EXPECT_FALSE(std::get<2>(recorder->seen[1]));
    EXPECT_EQ(std::get<4>(recorder->seen[1]), 1.0);

    // Starts without a value, so the 0.0 below proves that the reply ran. The callback writes to
    // this local by reference, and the drain lets it finish while the local still exists.
    std::optional<double> confidence;
    shell->remoteObjectProxy<P>().call<&P::doDetermineBestAppSuggestionWithCompletionHandler>(
        [&](std::optional<std::string>, uint32_t, std::optional<std::string>, std::optional<std::string>,
            std::optional<double>, double c, std::optional<std::string>, std::optional<std::string>,
            std::optional<std::string>) { confidence = c; });
    drain();
    EXPECT_EQ(confidence, 0.0);
    // Both ends of the connection are closed before the listener. The last drain handles what this
    // leaves queued while the recorder and the delegate are still alive.
    shell->invalidate();
    for (auto& c : delegate->accepted) c->invalidate();
    listener->invalidate();
    drain();
}

}  // namespace
}  // namespace kestros::activity
