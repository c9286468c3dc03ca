// UI triggers provided by a process other than the shell: the shared registration carries each
// registration to the shell's service (here a scripted listener on the service's name), runs the
// provider when the shell hands a request back, and registers everything again when the shell
// restarts. The service's messages are read once where they arrive; the seed corpus of their fuzz
// harness is replayed.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"
#include "kestros/wlx/WLXSUITriggerShellLink.h"

namespace kestros::wlx {
namespace {

using namespace kestros::qpc;

// The name and dictionary are copies, because the provider receives them as references that need
// not outlive the call.
struct Call {
    std::string name;
    std::optional<plist::Value> dictionary;
    int64_t reason;
    bool onMain;
};

// Answers every request at once with the answer fixed at construction, so a test can follow one
// known success flag and error text back to the shell's side.
class RecordingProvider : public WLXSUIProvider {
public:
    RecordingProvider(bool success, std::optional<std::string> error) : success_(success), error_(std::move(error)) {}
    void requestUITrigger(WLXSUITriggerRegistration&, const std::string& name,
                          const std::optional<plist::Value>& dictionary, int64_t reason, Completion completion) override {
        // The queue is noted before the completion runs, so onMain describes the request's own
        // delivery and not what the answer sets off.
        calls.push_back({name, dictionary, reason, dispatch::Queue::main()->isCurrent()});
        completion(success_, error_);
        completion(true, std::nullopt);  // a second answer is not sent
    }
    std::vector<Call> calls;

private:
    bool success_;
    std::optional<std::string> error_;
};

// The shell's side as a script: keeps every registration message and the peer, and fires
// requests back at it.
class ShellScript {
public:
    // With refuses set, each connecting peer is counted and then cancelled before it gets a
    // handler, so nothing it sends is recorded and peer_ stays null.
    explicit ShellScript(bool refuses = false) {
        listener_ = qpc_connection_create_mach_service(WLXSUITriggerMachServiceName, nullptr,
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener_, [this, refuses](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            ++connections;
            if (refuses) {
                qpc_connection_cancel(peer);
                return;
            }
            // Only the latest peer is kept. If the process connects again, fire() talks to the new
            // connection and not to the earlier one.
            peer_ = peer;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                // A message that does not read as a registration is dropped here, so received
                // holds well-formed ones only, in the order they arrived.
                if (auto r = WLXSUITriggerProviderRegistration::from(m)) received.push_back(*r);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    ~ShellScript() {
        // peer_ is null when nothing connected or when the script refuses, and then there is only
        // the listener to cancel.
        if (peer_) qpc_connection_cancel(peer_);
        qpc_connection_cancel(listener_);
    }
    // Sends one request to the connected process and runs the queues until the answer is in. A
    // test must have had a registration delivered first, since that is what sets peer_.
    WLXSUITriggerReply fire(WLXSUITriggerRequest request, const std::function<void()>& drain) {
        // The preset value makes a lost answer visible: if the reply handler never runs, the
        // caller sees a failure with the text "no reply" and not one a provider could have given.
        WLXSUITriggerReply out{false, std::string("no reply")};
        // The handler writes to the local by reference, so it has to run within the drain() below,
        // before this method returns.
        qpc_connection_send_message_with_reply(peer_, request.message(), nullptr,
                                               [&](qpc_object_t reply) { out = WLXSUITriggerReply::from(reply); });
        drain();
        return out;
    }
    qpc_connection_t peer() const { return peer_; }
    std::vector<WLXSUITriggerProviderRegistration> received;
    int connections = 0;

private:
    qpc_connection_t listener_;
    qpc_connection_t peer_;
};

class UITriggerShellLinkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    // Reduces the messages to pairs of add flag and name in arrival order, so {true, "t"} is a
    // registration of t and {false, "t"} its removal.
    std::vector<std::pair<bool, std::string>> names(const ShellScript& shell) {
        std::vector<std::pair<bool, std::string>> out;
        for (auto& r : shell.received) out.emplace_back(r.add, r.name);
        return out;
    }
};

TEST_F(UITriggerShellLinkTest, AnotherProcessRegistersWithTheShellAndServesItsRequests) {
    ShellScript shell;
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    ASSERT_TRUE(registration);
    EXPECT_TRUE(registration->forwardsToShell()) << "no controller here: this is not the shell";
    EXPECT_EQ(WLXSUITriggerRegistration::sharedInstance(), registration);
    auto provider = std::make_shared<RecordingProvider>(false, std::string("refused"));
    registration->addUIProvider(provider, "com.example.trigger.one", std::string("Make one."));
    registration->addUIProvider(provider, "com.example.trigger.two");
    // Registrations reach the script only when the queues run, so the checks on received have to
    // come after this.
    drain();
    ASSERT_EQ(shell.received.size(), 2u);
    EXPECT_EQ(shell.received[0].name, "com.example.trigger.one");
    EXPECT_EQ(shell.received[0].usage, "Make one.");
    EXPECT_EQ(shell.received[1].usage, "") << "no usage text registers the empty text";

    // The dictionary is compared as a whole further down, so it must survive the trip through the
    // request message with its key and number intact.
    auto dictionary = plist::Value::dictionary({{"relativeStartDateFromNow", plist::Value(3600)}});
    auto reply = shell.fire({"com.example.trigger.one", dictionary, 7}, [this] { drain(); });
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.error, "refused") << "the provider's answer goes back unchanged";
    ASSERT_EQ(provider->calls.size(), 1u);
    EXPECT_EQ(provider->calls[0].name, "com.example.trigger.one");
    EXPECT_EQ(provider->calls[0].dictionary, dictionary);
    EXPECT_EQ(provider->calls[0].reason, 7);
    EXPECT_TRUE(provider->calls[0].onMain) << "providers run on the main queue, as in the shell";

    // Nobody registered this name, so the registration answers by itself with its own error text.
    // The provider's count staying at 1 shows that it was not asked.
    reply = shell.fire({"com.example.trigger.none", std::nullopt, 0}, [this] { drain(); });
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.error, "UI Provider not found");
    EXPECT_EQ(provider->calls.size(), 1u);
}

TEST_F(UITriggerShellLinkTest, OnlyTheRegisteredProviderRemovesItsTrigger) {
    ShellScript shell;
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    auto a = std::make_shared<RecordingProvider>(true, std::nullopt);
    auto b = std::make_shared<RecordingProvider>(true, std::nullopt);
    registration->addUIProvider(a, "t");
    // The second provider takes over the name. Both adds are sent on to the shell, but from here
    // on b is the owner and a's removal below no longer matches.
    registration->addUIProvider(b, "t");
    registration->removeUIProvider(a, "t");
    drain();
    EXPECT_EQ(names(shell), (std::vector<std::pair<bool, std::string>>{{true, "t"}, {true, "t"}}))
        << "the earlier provider's removal removes nothing";
    // The trigger still works after a's removal, and the request goes to b alone.
    EXPECT_TRUE(shell.fire({"t", std::nullopt, 0}, [this] { drain(); }).success);
    EXPECT_TRUE(a->calls.empty());
    EXPECT_EQ(b->calls.size(), 1u);
    // The owner's removal is the one that is sent on, so the last message recorded is a removal of
    // t.
    registration->removeUIProvider(b, "t");
    drain();
    EXPECT_EQ(names(shell).back(), (std::pair<bool, std::string>{false, "t"}));
}

TEST_F(UITriggerShellLinkTest, EveryTriggerIsRegisteredAgainWhenTheShellRestarts) {
    ShellScript shell;
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    auto provider = std::make_shared<RecordingProvider>(true, std::nullopt);
    registration->addUIProvider(provider, "a", std::string("A"));
    registration->addUIProvider(provider, "b", std::string("B"));
    drain();
    ASSERT_EQ(shell.received.size(), 2u);
    // Emptied so that the count after the interruption covers only what is sent again, not the
    // first two registrations.
    shell.received.clear();
    // The process sees its connection interrupted, as it would when the shell restarts. It must
    // send both triggers again without any new addUIProvider() call, in their first order and with
    // their usage texts.
    qpc::testing::interruptPeerOf(shell.peer());
    drain();
    ASSERT_EQ(shell.received.size(), 2u) << "the restarted shell knows nothing of this process";
    EXPECT_EQ(shell.received[0].name, "a");
    EXPECT_EQ(shell.received[1].usage, "B");
}

// A shell that refuses the process cuts it off at once; it asks again after pauses that double,
// never in a tight loop.
TEST_F(UITriggerShellLinkTest, ARefusedProcessAsksAgainOnlyAfterGrowingPauses) {
    ShellScript shell(true);
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    registration->addUIProvider(std::make_shared<RecordingProvider>(true, std::nullopt), "t");
    drain();
    EXPECT_EQ(shell.connections, 2) << "the first cut looks like a restart and is answered at once";
    // One millisecond short of the first pause nothing may happen, and the next millisecond brings
    // the third connection. The pauses of 2 s and 4 s that follow show the doubling.
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(shell.connections, 2);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(shell.connections, 3);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(shell.connections, 4);
    advance(std::chrono::seconds(4));
    EXPECT_EQ(shell.connections, 5);
    // The next pauses are 8, 16, 32, 64, 128 and 256 s, together 504 s for six attempts. The 1296
    // s left hold four more at 300 s each, which gives 5 + 10 = 15 connections. The two limits,
    // above 10 and below 17, leave some room around that number.
    advance(std::chrono::minutes(30));
    EXPECT_LT(shell.connections, 5 + 12) << "the pause stops growing at five minutes";
    EXPECT_GT(shell.connections, 5 + 5);
}

TEST_F(UITriggerShellLinkTest, WithoutTheServiceTheNextRegistrationCarriesThemAll) {
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    auto provider = std::make_shared<RecordingProvider>(true, std::nullopt);
    registration->addUIProvider(provider, "early");
    // The attempt to reach the service fails here, but the registration stays listed in this
    // process.
    drain();  // nobody serves the name yet
    ShellScript shell;
    // Adding one trigger with the service now present sends the whole list, so "early" arrives
    // too, ahead of "late" because it was added first.
    registration->addUIProvider(provider, "late");
    drain();
    EXPECT_EQ(names(shell), (std::vector<std::pair<bool, std::string>>{{true, "early"}, {true, "late"}}));
}

TEST_F(UITriggerShellLinkTest, ARegistrationMadeByTheShellOrATestIsNotForwarded) {
    // Plays the controller that a registration made with create() hands its calls to. It keeps the
    // added names so the test can see where the call went.
    struct Recorder : WLXSUITriggerControllerDelegate {
        void addUIProvider(std::shared_ptr<WLXSUIProvider>, const std::string& name,
                           const std::optional<std::string>&) override {
            added.push_back(name);
        }
        void removeUIProvider(const std::shared_ptr<WLXSUIProvider>&, const std::string&) override {}
        std::vector<std::string> added;
    };
    ShellScript shell;
    auto recorder = std::make_shared<Recorder>();
    // create() also makes its result the shared instance, so code that asks for sharedInstance()
    // later in this process gets the one that calls the delegate and sends nothing to the service.
    auto made = WLXSUITriggerRegistration::create(recorder);
    EXPECT_EQ(WLXSUITriggerRegistration::sharedInstance(), made);
    EXPECT_FALSE(made->forwardsToShell());
    made->addUIProvider(std::make_shared<RecordingProvider>(true, std::nullopt), "x");
    drain();
    EXPECT_EQ(recorder->added, std::vector<std::string>{"x"});
    // The script is listening all through the test, so an empty list means that nothing was sent,
    // not that nobody was there to receive it.
    EXPECT_TRUE(shell.received.empty());
}

// With real threads: registrations from one thread while the shell fires requests from its own
// queue; every request is answered once, by the provider on the main queue.
class UITriggerShellLinkThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        // The listener has a serial queue of its own, so its handlers run beside the main thread.
        // That is why the members they share with the test are guarded by m_.
        listener_ = qpc_connection_create_mach_service(WLXSUITriggerMachServiceName, dispatch::Queue::createSerial("shell"),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            // The message handler is set before the peer is resumed, so there is a handler in
            // place when the first registration is delivered.
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (auto r = WLXSUITriggerProviderRegistration::from(m)) {
                    std::lock_guard l(m_);
                    registered_.push_back(r->name);
                }
            });
            qpc_connection_resume(peer);
            // The lock is taken only to publish peer_. The test reads it under the same lock from
            // the main thread.
            std::lock_guard l(m_);
            peer_ = peer;
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        qpc_connection_cancel(listener_);
        if (peer_) qpc_connection_cancel(peer_);
        ThreadedDeviceTest::TearDown();
    }
    template <class F>
    bool waitUntil(F&& done) {
        // Checks at most 1000 times and sleeps 10 ms only after a round in which the main queue
        // had nothing to run, so an idle wait gives up after about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            {
                // The condition is called with m_ held, so it may read the shared members but must
                // not lock m_ itself. The lock is released before the main queue is drained, so
                // the handlers can take it in between.
                std::lock_guard l(m_);
                if (done()) return true;
            }
            // This thread is the main thread: it serves the main queue, as a run loop would.
            if (!dispatch::mainqueue::drain()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Guards registered_, replies_ and peer_, which the connection handlers fill while the test's
    // thread reads them.
    std::mutex m_;
    std::vector<std::string> registered_;
    std::vector<WLXSUITriggerReply> replies_;
    qpc_connection_t listener_;
    qpc_connection_t peer_;
};

TEST_F(UITriggerShellLinkThreadedTest, RequestsRacingRegistrationsAreEachAnsweredOnce) {
    struct Counting : WLXSUIProvider {
        // Atomic, because a request delivered on the wrong queue has to be counted too, and that
        // could happen on two threads at once.
        std::atomic<int> calls{0};
        std::atomic<int> offMain{0};
        void requestUITrigger(WLXSUITriggerRegistration&, const std::string& name, const std::optional<plist::Value>&,
                              int64_t, Completion completion) override {
            ++calls;
            if (!dispatch::Queue::main()->isCurrent()) ++offMain;
            // The name goes back in the error field, so each reply shows which trigger it was
            // answered for.
            completion(true, name);
        }
    };
    auto provider = std::make_shared<Counting>();
    auto registration = WLXSUITriggerRegistration::sharedInstance();
    registration->addUIProvider(provider, "t0");
    // Both parts are needed before requests are fired: t0 must be known to the shell's side, and
    // peer_ must be set or there is no connection to send on.
    ASSERT_TRUE(waitUntil([&] { return !registered_.empty() && peer_; }));
    // Adds t1 to t19 while the loop below sends requests for t0, so changes to the registration
    // overlap with lookups in it.
    std::thread more([&] {
        for (int i = 1; i < 20; ++i) registration->addUIProvider(provider, "t" + std::to_string(i));
    });
    for (int i = 0; i < 20; ++i) {
        qpc_connection_t peer;
        {
            // The peer is copied under the lock and used after it is released, so the send does
            // not hold m_ while the reply handlers want it.
            std::lock_guard l(m_);
            peer = peer_;
        }
        qpc_connection_send_message_with_reply(peer, WLXSUITriggerRequest{"t0", std::nullopt, i}.message(), nullptr,
                                               [this](qpc_object_t reply) {
                                                   std::lock_guard l(m_);
                                                   replies_.push_back(WLXSUITriggerReply::from(reply));
                                               });
    }
    // The thread uses locals of this test by reference, so it must end before they go out of
    // scope. The join also means that all 19 adds have been made before the wait.
    more.join();
    // Twenty replies for the twenty requests, and twenty registrations: t0 and the nineteen from
    // the thread.
    ASSERT_TRUE(waitUntil([&] { return replies_.size() == 20 && registered_.size() == 20; }));
    // Exactly 20 shows that no request was run twice or answered without the provider.
    EXPECT_EQ(provider->calls.load(), 20);
    EXPECT_EQ(provider->offMain.load(), 0);
    // Taken only after waitUntil() has returned, since that method locks m_ itself.
    std::lock_guard l(m_);
    for (auto& r : replies_) {
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.error, "t0");
    }
}

// Each row fills a registration message and says whether it may be read. A usage text may be
// missing, but one that is present with the wrong type or too long refuses the whole message.
TEST(UITriggerMessagesTest, RegistrationsAreReadOnceWithTheirLimits) {
    struct Case {
        const char* what;
        std::function<void(const qpc_object_t&)> fill;
        bool read;
    };
    // One character over the limit is the smallest length that must be refused. The strings are
    // declared before the table because its lambdas refer to them.
    const std::string longName(kWLXSUITriggerMaxNameLength + 1, 'n');
    const std::string longUsage(kWLXSUITriggerMaxUsageLength + 1, 'u');
    const Case cases[] = {
        {"name and usage", [](const qpc_object_t& m) {
             qpc_dictionary_set_string(m, "kName", "a");
             qpc_dictionary_set_string(m, "kUsage", "b");
         }, true},
        {"name only", [](const qpc_object_t& m) { qpc_dictionary_set_string(m, "kName", "a"); }, true},
        {"no name", [](const qpc_object_t& m) { qpc_dictionary_set_string(m, "kUsage", "b"); }, false},
        {"empty name", [](const qpc_object_t& m) { qpc_dictionary_set_string(m, "kName", ""); }, false},
        {"name not a string", [](const qpc_object_t& m) { qpc_dictionary_set_int64(m, "kName", 3); }, false},
        {"overlong name", [&](const qpc_object_t& m) { qpc_dictionary_set_string(m, "kName", longName.c_str()); }, false},
        {"usage not a string", [](const qpc_object_t& m) {
             qpc_dictionary_set_string(m, "kName", "a");
             qpc_dictionary_set_bool(m, "kUsage", true);
         }, false},
        {"overlong usage", [&](const qpc_object_t& m) {
             qpc_dictionary_set_string(m, "kName", "a");
             qpc_dictionary_set_string(m, "kUsage", longUsage.c_str());
         }, false},
    };
    for (const auto& c : cases) {
        auto m = qpc_dictionary_create();
        // Every row gets the proper request kind, so a refusal can only come from the fields the
        // row itself fills in.
        qpc_dictionary_set_string(m, "kRequest", "kRegisterUIProvider");
        c.fill(m);
        std::string why;
        auto r = WLXSUITriggerProviderRegistration::from(m, &why);
        EXPECT_EQ(r.has_value(), c.read) << c.what;
        // A refusal has to give its reason through the second argument.
        if (!c.read) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
    // Requests are read more leniently than registrations: from() returns a value in any case, and
    // a field that is missing or of the wrong type falls back to its default. The reason sent here
    // as the text "3" is read as 0, not converted to 3.
    auto request = qpc_dictionary_create();
    qpc_dictionary_set_string(request, "kRequest", "kRequestUITrigger");
    qpc_dictionary_set_string(request, "kDictionary", "not a dictionary");
    qpc_dictionary_set_string(request, "kReason", "3");
    auto read = WLXSUITriggerRequest::from(request);
    EXPECT_EQ(read.name, "") << "no name: no provider has it";
    EXPECT_FALSE(read.dictionary);
    EXPECT_EQ(read.reason, 0);
    EXPECT_EQ(WLXSUITriggerMessageKindOf(qpc_string_create("kUIProviders")), WLXSUITriggerMessageKind::Unknown);
    // An error object can arrive in place of a reply. It has to read as a failure with the text
    // for a provider that is gone.
    EXPECT_FALSE(WLXSUITriggerReply::from(QPC_ERROR_CONNECTION_INVALID).success);
    EXPECT_EQ(WLXSUITriggerReply::from(QPC_ERROR_CONNECTION_INVALID).error, kWLXSUITriggerProviderGone);
}

TEST(UITriggerMessagesTest, TheSeedCorpusReadsWithoutFault) {
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(KESTROS_UITRIGGER_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = wire::decodeBody(bytes, {});
        // Seeds that do not decode are passed over and not counted, so the final check fails if
        // the directory is empty or none of its files decodes.
        if (!decoded) continue;
        ++files;
        // A seed need not be a valid registration, but one that is accepted must have a name. Each
        // decoded seed is also read as a request and turned back into a message, whatever it
        // holds.
        if (auto r = WLXSUITriggerProviderRegistration::from(*decoded)) {
            EXPECT_FALSE(r->name.empty());
        }
        (void)WLXSUITriggerRequest::from(*decoded).message();
    }
    EXPECT_GT(files, 0u) << KESTROS_UITRIGGER_CORPUS;
}

}  // namespace
}  // namespace kestros::wlx
