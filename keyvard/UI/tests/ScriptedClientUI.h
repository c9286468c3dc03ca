/*
 * Plays both ends of an in-process connection, so that tests can hand the daemon's UI code a
 * working client object. connectClient opens a connection to an anonymous listener, exports the
 * scripted UI on the far end, sends an opening call, and wraps the accepted end in a VRLClient.
 * What the daemon then calls on that client arrives in ScriptedClientUI, which records the call
 * and answers from queues the test filled beforehand. Tests read the record afterwards as a copy
 * taken under the lock. The fixture is a template over its base, so the same code runs on a
 * manually drained scheduler or on worker threads.
 */
#pragma once
// Test support for everything that shows UI through the liaison: a client process as the daemon
// sees it (an in-process connection whose far end exports a scripted client-side UI) and the
// fixture that makes such clients on a fresh device root.
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keyvard/Daemon/VRLClient.h"
#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace keyvard::testing {

namespace account = kestros::account;
namespace plist = kestros::plist;
using ErrorOpt = std::optional<kestros::Error>;

// One scripted reply to a login prompt or login alert. Tests build it with braces, so the order of
// the fields is part of its use: name, password, additional data, error.
struct LoginAnswer {
    std::optional<std::string> username;
    std::optional<std::string> password;
    plist::Value additionalData;
    ErrorOpt error;
};
struct CodeAnswer {
    std::optional<int64_t> code;
    ErrorOpt error;
};
// The response may be null: a test that cares for the results alone pushes a null response, a
// dictionary and an optional error.
struct PageAnswer {
    account::VRLHTTPURLResponsePtr response;
    plist::Value results;
    ErrorOpt error;
};

// One call the daemon made on the client.
struct UICall {
    // Everything but the method name defaults to empty, so a call without an alert is recorded
    // with its name and context. The page URL and the delegate are not parameters;
    // presentServerProvidedUIForContext sets them before it records the call.
    explicit UICall(std::string m, std::string c = {}, std::optional<int64_t> e = std::nullopt, std::string t = {},
                    std::string msg = {})
        : method(std::move(m)), contextID(std::move(c)), errorCode(e), title(std::move(t)), message(std::move(msg)) {}
    std::string method;
    std::string contextID;
    std::optional<int64_t> errorCode;  // of the alert's error
    std::string title;
    std::string message;
    std::string url;                   // of a server-provided page
    account::VRLLoadDelegatePtr delegate;
};

// Returns the optional type, so the result can go straight into an answer's error field.
inline ErrorOpt vrlError(int64_t code) { return account::vrl_errorWithCode(code); }

// Answers each prompt from its queue; a prompt whose queue is empty is never answered (its reply
// is dropped), as a client that hangs would do.
class ScriptedClientUI : public account::VRLQuillonIDAuthenticationClientProtocol {
public:
    // The queues are filled without the lock, so a test pushes its answers before it makes the
    // call that can use them. On worker threads a later push would race with the popping in
    // answer().
    std::deque<LoginAnswer> prompts;
    std::deque<LoginAnswer> loginAlerts;
    std::deque<CodeAnswer> codePrompts;
    std::deque<CodeAnswer> codeAlerts;
    std::deque<PageAnswer> pages;
    // Unlike the queued prompts, the keep-using question is answered whenever it comes, with this
    // value and no error.
    bool keepUsing = true;
    // Used together with dismissError by the four dismiss calls. False with an error scripts a
    // failed teardown; false without one scripts a client that fails and gives no reason.
    bool dismissSucceeds = true;
    ErrorOpt dismissError;

    // Returns a copy, so a test can walk the record while further calls arrive on other threads.
    std::vector<UICall> calls() const {
        std::lock_guard l(m_);
        return calls_;
    }
    // The UI calls in order (the verification question left out).
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.method != "shouldContinueWithAuthenticationResults") out.push_back(c.method);
        return out;
    }
    // Compares with the short names passed to record(), such as presentBasicLoginUI. The
    // protocol's full method name, with ForContext at the end, would count 0.
    size_t count(const std::string& method) const {
        size_t n = 0;
        for (const auto& c : calls()) n += c.method == method;
        return n;
    }

    // The call is recorded before the completion runs, here and in the other methods. The
    // completion may lead straight to the daemon's next call, and the record has to keep the order
    // in which the calls came.
    void presentKeepUsingUIForContext(account::VRLContextPtr context, std::string, account::VRLBoolCompletion completion) override {
        record(UICall{"presentKeepUsingUI", id(context)});
        completion(keepUsing, std::nullopt);
    }
    void dismissKeepUsingUIForContext(account::VRLContextPtr context, account::VRLBoolCompletion completion) override {
        record(UICall{"dismissKeepUsingUI", id(context)});
        completion(dismissSucceeds, dismissError);
    }
    void presentBasicLoginUIForContext(account::VRLContextPtr context, account::VRLLoginUICompletion completion) override {
        record(UICall{"presentBasicLoginUI", id(context)});
        answer(prompts, completion);
    }
    void dismissBasicLoginUIForContext(account::VRLContextPtr context, account::VRLBoolCompletion completion) override {
        record(UICall{"dismissBasicLoginUI", id(context)});
        completion(dismissSucceeds, dismissError);
    }
    // An absent title or message is recorded as an empty string, so the record can't tell the two
    // apart. The error code stays optional, so an alert without an error can be told from one with
    // code 0.
    void presentLoginAlertForContext(account::VRLContextPtr context, ErrorOpt error, std::optional<std::string> title,
                                     std::optional<std::string> message, account::VRLLoginUICompletion completion) override {
        record(UICall{"presentLoginAlert", id(context), error ? std::optional<int64_t>(error->code()) : std::nullopt,
                title.value_or(""), message.value_or("")});
        answer(loginAlerts, completion);
    }
    void presentSecondFactorUIForContext(account::VRLContextPtr context, account::VRLSecondFactorCompletion completion) override {
        record(UICall{"presentSecondFactorUI", id(context)});
        answerCode(codePrompts, completion);
    }
    void dismissSecondFactorUIForContext(account::VRLContextPtr context, account::VRLBoolCompletion completion) override {
        record(UICall{"dismissSecondFactorUI", id(context)});
        completion(dismissSucceeds, dismissError);
    }
    void presentSecondFactorAlertForContext(account::VRLContextPtr context, ErrorOpt error, std::optional<std::string> title,
                                            std::optional<std::string> message,
                                            account::VRLSecondFactorCompletion completion) override {
        record(UICall{"presentSecondFactorAlert", id(context), error ? std::optional<int64_t>(error->code()) : std::nullopt,
                title.value_or(""), message.value_or("")});
        answerCode(codeAlerts, completion);
    }
    void presentServerProvidedUIForContext(account::VRLContextPtr context, account::VRLURLRequestPtr request,
                                           account::VRLLoadDelegatePtr delegate,
                                           account::VRLServerUICompletion completion) override {
        UICall call("presentServerProvidedUI", id(context));
        // A null request is recorded with an empty URL instead of being dereferenced.
        call.url = request ? request->url() : std::string();
        call.delegate = delegate;
        record(call);
        // The answer is copied out under the lock and the completion runs after its release. m_ is
        // not recursive, so a completion that led back to this object on the same thread would
        // deadlock if the lock were still held.
        std::optional<PageAnswer> a;
        {
            std::lock_guard l(m_);
            if (!pages.empty()) {
                a = pages.front();
                pages.pop_front();
            }
        }
        if (a) completion(a->response, a->results, a->error);
    }
    void dismissServerProvidedUIForContext(account::VRLContextPtr context, account::VRLBoolCompletion completion) override {
        record(UICall{"dismissServerProvidedUI", id(context)});
        completion(dismissSucceeds, dismissError);
    }
    // Goes on exactly when the verification succeeded, as most clients do.
    void shouldContinueWithAuthenticationResults(plist::Value results, ErrorOpt error, std::string,
                                                 std::function<void(bool, plist::Value)> completion) override {
        record(UICall{"shouldContinueWithAuthenticationResults"});
        // The results go back unchanged also when the answer is no.
        completion(!error, results);
    }

private:
    static std::string id(const account::VRLContextPtr& c) { return c ? c->identifier() : std::string(); }
    void record(UICall call) {
        std::lock_guard l(m_);
        calls_.push_back(std::move(call));
    }
    // Pops the front answer, so answers are used once and in the order they were pushed. With two
    // queued, a third prompt finds none and its completion is not called.
    void answer(std::deque<LoginAnswer>& queue, const account::VRLLoginUICompletion& completion) {
        // Stays empty when nothing was queued, which tells an unscripted prompt from an answer
        // whose fields happen to be empty.
        std::optional<LoginAnswer> a;
        {
            std::lock_guard l(m_);
            if (!queue.empty()) {
                a = queue.front();
                queue.pop_front();
            }
        }
        if (a) completion(a->username, a->password, a->additionalData, a->error);
    }
    void answerCode(std::deque<CodeAnswer>& queue, const account::VRLSecondFactorCompletion& completion) {
        std::optional<CodeAnswer> a;
        {
            std::lock_guard l(m_);
            if (!queue.empty()) {
                a = queue.front();
                queue.pop_front();
            }
        }
        if (a) completion(a->code, a->error);
    }

    // Mutable because the const reader calls() locks it too. It guards the record and the popping
    // of the queues, not the test's own filling of them.
    mutable std::mutex m_;
    std::vector<UICall> calls_;
};

// The daemon's side of the opening call only.
class IdleDaemon : public account::VRLQuillonIDAuthenticationDaemonProtocol {
public:
    void authenticateWithContext(account::VRLContextPtr, account::VRLResultsCompletion) override {}
    void checkSecurityUpgradeEligibilityForQuillonID(std::string, account::VRLBoolCompletion) override {}
    void generateLoginCodeWithCompletion(std::function<void(std::optional<int64_t>, ErrorOpt)>) override {}
    void validateLoginCode(uint32_t, std::string, account::VRLBoolCompletion) override {}
    void updateStateWithExternalAuthenticationResponse(account::VRLHTTPURLResponsePtr, std::string,
                                                       account::VRLBoolCompletion) override {}
    void getServerUILoadDelegateForAltDSID(std::string, std::function<void(account::VRLLoadDelegatePtr, ErrorOpt)>) override {}
    void setQuillonIDWithAltDSID(std::string, bool, int32_t, account::VRLBoolCompletion) override {}
    void setQuillonIDWithDSID(int64_t, bool, int32_t, account::VRLBoolCompletion) override {}
    void setConfigurationInfo(plist::Value, std::string, std::string, account::VRLBoolCompletion) override {}
    void checkInWithAuthenticationServerForQuillonID(std::string, account::VRLBoolCompletion) override {}
    void reportSignOutForQuillonID(std::string, int32_t, account::VRLBoolCompletion) override {}
    // The one method here that replies, because connectClient sends it as its opening call; the
    // others drop their completions.
    void reportSignOutForAllQuillonIDsWithCompletion(account::VRLBoolCompletion completion) override {
        completion(true, std::nullopt);
    }
};

// A fresh device root with the in-process transport; clients are made on demand. On the manual
// scheduler (DeviceTest) or on worker threads (ThreadedDeviceTest).
template <class Base>
class ClientUITestOn : public Base, public kestros::qpc::ListenerDelegate {
protected:
    using Base::drain;
    void SetUp() override {
        Base::SetUp();
        // Switched on before the listener is created, and switched off in TearDown after the
        // connections made with it have been released.
        kestros::qpc::testing::useInProcessTransport(true);
        listener_ = kestros::qpc::ObjectListener::anonymous();
        // The test framework owns and deletes the fixture. The deleter does nothing, so this
        // pointer can serve as the listener's delegate without deleting the fixture a second time.
        self_ = std::shared_ptr<ClientUITestOn>(this, [](ClientUITestOn*) {});
        listener_->setDelegate(self_);
        // Resumed last, with the delegate in place, so that a connection finds someone to accept
        // it.
        listener_->resume();
    }
    void TearDown() override {
        // The order matters: invalidate first, then drain, so that work set off by the closing
        // runs while the connections still exist, and drop the references after that.
        for (auto& c : clientEnds_) c->invalidate();
        listener_->invalidate();
        drain();
        clientEnds_.clear();
        accepted_.reset();
        self_.reset();
        kestros::qpc::testing::useInProcessTransport(false);
        Base::TearDown();
    }
    // Runs queue work until pred holds (on worker threads: waits for it, bounded).
    template <class Pred>
    bool settle(Pred pred) {
        // The limit bounds a wait that would otherwise hang a failing test; a passing one leaves
        // the loop as soon as pred holds. pred is asked repeatedly, so it must be cheap and take
        // whatever lock its data needs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred() && std::chrono::steady_clock::now() < limit) {
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Runs what was queued in the meantime and then asks pred again. The result is the value
        // at the end, so a condition that held just for a moment counts as not met.
        drain();
        return pred();
    }
    // The mirror image of the setup in connectClient: here the client protocol is the remote side
    // and the daemon protocol the exported one. Both must be set before resume() lets calls
    // through.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setRemoteObjectInterface(account::VRLQuillonIDAuthenticationClientInterface());
        c->setExportedInterface(account::VRLQuillonIDAuthenticationDaemonInterface());
        c->setExportedObject<account::VRLQuillonIDAuthenticationDaemonProtocol>(daemon_);
        c->resume();
        std::lock_guard l(acceptLock_);
        accepted_ = c;
        return true;
    }

    // A client whose UI answers from ui; identity as the daemon will see it (none: this process,
    // as an app whose bundle identifier is kClientBundleID).
    ClientPtr connectClient(std::shared_ptr<ScriptedClientUI> ui,
                            std::optional<kestros::qpc::PeerIdentity> identity = std::nullopt) {
        // Set for each connection, also when the caller passes none, so that a client doesn't
        // depend on an identity left by an earlier test step.
        kestros::qpc::testing::setNextClientIdentity(identity ? *identity : appIdentity());
        // Cleared before the connection exists: on worker threads the listener may accept it at once.
        {
            std::lock_guard l(acceptLock_);
            accepted_.reset();
        }
        auto end = kestros::qpc::ObjectConnection::fromEndpoint(listener_->endpoint());
        end->setRemoteObjectInterface(account::VRLQuillonIDAuthenticationDaemonInterface());
        end->setExportedInterface(account::VRLQuillonIDAuthenticationClientInterface());
        end->setExportedObject<account::VRLQuillonIDAuthenticationClientProtocol>(ui);
        end->resume();
        end->remoteObjectProxy<account::VRLQuillonIDAuthenticationDaemonProtocol>()
            .call<&account::VRLQuillonIDAuthenticationDaemonProtocol::reportSignOutForAllQuillonIDsWithCompletion>(
                [](bool, ErrorOpt) {});
        // Keeps the client's end alive after this method returns, and lets disconnectAll and
        // TearDown close it.
        clientEnds_.push_back(end);
        kestros::qpc::ObjectConnection::Ptr accepted;
        // EXPECT is used because an ASSERT can't stand in a function that returns a value. When no
        // connection is accepted in time, the test is marked as failed and the caller gets null.
        EXPECT_TRUE(settle([&] {
            std::lock_guard l(acceptLock_);
            accepted = accepted_;
            return accepted != nullptr;
        }));
        return accepted ? VRLClient::initWithConnection(accepted) : nullptr;
    }
    // The client process goes away.
    void disconnectAll() {
        // The closed ends stay in the list and are invalidated once more in TearDown. Clients
        // connected later are not affected, so a test can connect and disconnect in a loop.
        for (auto& c : clientEnds_) c->invalidate();
        drain();
    }

    static constexpr const char* kClientBundleID = "com.example.keyvard.promptingclient";
    // This process, its executable inside an app bundle of the device root that names
    // kClientBundleID (the daemon holds background work only for clients it can name).
    kestros::qpc::PeerIdentity appIdentity() {
        const std::filesystem::path app = Base::root() / "Applications" / "PromptingClient.app";
        // The bundle is written once per device root; later calls find the file and just build the
        // identity.
        if (!std::filesystem::exists(app / "Info.plist")) {
            std::filesystem::create_directories(app);
            auto info = plist::encodeXml(plist::Value::dictionary(
                {{"CFBundleIdentifier", plist::Value(kClientBundleID)}, {"CFBundleExecutable", plist::Value("PromptingClient")}}));
            if (info) std::ofstream(app / "Info.plist") << *info;
        }
        kestros::qpc::PeerIdentity self = kestros::qpc::testing::selfIdentity();
        // Just the path is set here; no executable is created at it.
        self.executablePath = (app / "PromptingClient").string();
        return self;
    }
    // The settings app as the daemon sees it: the program entitled to check in as the UI surrogate.
    kestros::qpc::PeerIdentity surrogateIdentity() {
        // Same bundle as the ordinary client, with the entitlements replaced. The surrogate
        // entitlement is what the liaison asks for at check-in and check-out.
        kestros::qpc::PeerIdentity settings = appIdentity();
        settings.entitlements = plist::Value::dictionary(
            {{kVRLPublicEntitlement, plist::Value(true)}, {kVRLUISurrogateEntitlement, plist::Value(true)}});
        return settings;
    }

    static account::VRLContextPtr makeContext(int64_t capability, std::optional<std::string> username = std::nullopt,
                                              bool editable = true) {
        // The capability comes in as a plain number, so a test can also build a context with the
        // unknown capability, 0.
        auto c = account::VRLQuillonIDAuthenticationContext::create();
        c->_setCapabilityForUIDisplay(account::VRLQuillonIDAuthenticationUICapability(capability));
        c->setUsername(std::move(username));
        c->setIsUsernameEditable(editable);
        return c;
    }

private:
    kestros::qpc::ObjectListener::Ptr listener_;
    std::shared_ptr<ClientUITestOn> self_;
    // Guards accepted_, which the listener may set on a worker thread. clientEnds_ has no lock, so
    // connectClient and disconnectAll belong on the test's own thread.
    std::mutex acceptLock_;
    std::shared_ptr<IdleDaemon> daemon_ = std::make_shared<IdleDaemon>();
    kestros::qpc::ObjectConnection::Ptr accepted_;
    std::vector<kestros::qpc::ObjectConnection::Ptr> clientEnds_;
};

using ClientUITest = ClientUITestOn<kestros::testing::DeviceTest>;

}  // namespace keyvard::testing
