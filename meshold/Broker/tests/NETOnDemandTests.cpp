/*
 * Checks launch-on-demand jobs from check-in to checkout. A client's labelled connection becomes a
 * job; running the job opens a TCP connection, and the outcome makes the broker post a type 80000
 * message with the program's token to the user event agent, after which a relaunched client claims
 * the job with a type 20001 request. Some tests drive a job directly through initWithConnection
 * and run, others send the broker's own messages through a Peer. Tokens, jobs and the registered
 * agent are static state, so TearDown clears them between tests. The work runs on queues, so a
 * test has to drain, or poll with waitForCompletion, before it looks at results.
 */
#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/net/TcpConnection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "meshold/Broker/NETOnDemandJob.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"

using namespace brokertest;
namespace net = kestros::net;

extern char** environ;

namespace {

// Several expected log lines and the job description spell this label out in full, so changing it
// here means changing those strings too.
constexpr const char* kLabel = "com.example.harbour.sync";
// Passed as the executable path of a peer. Peers with this path count as instances of one program,
// while a peer with the same name and another path counts as a different program.
constexpr const char* kHarbour = "/Applications/Harbour.app/harbourmapsd";

// A client connection that carries a launch-on-demand label; it records what it is asked.
class LabelledConnection : public NETClientConnection {
public:
    // Gives back null when initWithClient refuses. A null label leaves the parameters without one,
    // which is the case where initWithConnection yields no job.
    static std::shared_ptr<LabelledConnection> make(const std::shared_ptr<NETClient>& client, uint64_t eid,
                                                    uint16_t port, const char* label = kLabel) {
        // The constructor is private, so std::make_shared could not reach it; a static member can
        // call new itself.
        std::shared_ptr<LabelledConnection> c(new LabelledConnection);
        if (!c->initWithClient(client, eid)) return nullptr;
        auto parameters = net::nw_parameters_create();
        if (label) parameters->launchOnDemandLabel = label;
        c->setParameters(parameters);
        // A literal loopback address needs no name lookup. The named-host test replaces this
        // endpoint after make returns and before it creates its job.
        c->setNetworkEndpoint(net::nw_endpoint_create_host("127.0.0.1", port));
        // From here on the client lists the connection under eid. The handover test relies on that
        // when it passes a job's id as eid.
        client->addEndpoint(c);
        return c;
    }
    // The empty override keeps the base class's evaluation from running on these connections, so
    // what a test sees comes from the job.
    void evaluate() override {}

private:
    LabelledConnection() = default;
};

// A listening loopback socket on a free port.
struct LoopbackListener {
    // Nothing calls accept on this socket: the kernel finishes the handshake by itself, which is
    // enough for a connect to succeed. The default backlog leaves room for the few connects of a
    // test, while a backlog of 0 is meant to be used together with fill.
    explicit LoopbackListener(int backlog = 4) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and bind picks a free port; getsockname below writes the chosen
        // one back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        // In and out parameter: it must hold the buffer's size before the call, and getsockname
        // replaces it with the size of the address.
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        // The kernel reports the port in network byte order; port is kept in host order, which is
        // why fill converts it back with htons.
        port = ntohs(a.sin_port);
    }
    // Closing the listener gives the port up, so connects made after this are refused. closedPort
    // depends on that.
    ~LoopbackListener() {
        for (int f : fillers) ::close(f);
        ::close(fd);
    }
    // Fills the accept queue (never accepted), so the kernel drops later connection requests and
    // their connects stay in progress.
    void fill() {
        // On Linux a backlog of 0 still admits one connection to the accept queue, so three
        // attempts are enough to leave it full.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because a blocking connect against the full queue would hang the test
            // right here. The result of connect is ignored, since an attempt still in progress is
            // what is wanted.
            int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            (void)::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // The descriptors stay open until the destructor, so the pending attempts last as long
            // as the listener does.
            fillers.push_back(f);
        }
    }
    std::vector<int> fillers;
    int fd = -1;
    uint16_t port = 0;
};

// A process that sleeps under the command name the kernel gives the file it was started from.
struct NamedProcess {
    // Starts the process at once. If the spawn fails pid is 0, so a test has to check pid before
    // it uses the process.
    explicit NamedProcess(const std::filesystem::path& file) {
        // The first argument stays "sleep" whatever the file is called. The kernel takes the
        // command name from the file path and not from here, and a binary that picks its behaviour
        // by this argument still sleeps.
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        // posix_spawn returns an error number instead of setting errno, and the content of pid is
        // not specified after a failure, hence the explicit 0.
        if (::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ) != 0) pid = 0;
    }
    ~NamedProcess() {
        // kill with pid 0 would signal the test's whole process group, so a failed spawn has to
        // stop here. For a real child, waitpid after the kill reaps it so that no zombie is left.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
};

// A port on loopback that nobody listens on.
uint16_t closedPort() {
    // The port is copied into the return value before this object is destroyed. Its destructor
    // then closes the socket, so a connect to the port fails at once unless another socket has
    // taken the port in the meantime.
    LoopbackListener gone;
    return gone.port;
}

// Fixture for tests that touch the static job store, token table and agent registration. It adds
// helpers for playing the agent, waiting on a job and asking for a checkout.
class NETOnDemandTest : public BrokerTest {
protected:
    void TearDown() override {
        // Runs before the base class takes its brokers down. Without it tokens would carry over,
        // and TokenTable, which expects an empty table at its start, would depend on the order of
        // the tests.
        NETOnDemandJob::resetForTesting();
        // The agent is registered statically, so it has to be cleared by hand; one test expects
        // that no agent is registered after a refused check-in.
        NETClient::setUserEventAgentClient(nullptr);
        BrokerTest::TearDown();
    }

    // The platform's user event agent: entitled to check in as such.
    Peer& connectAgent(int pid) { return connect(pid, {NETClient::kEntitlementUserEventAgent}, "eventagentd"); }

    // Plays the agent's check-in, message type 40000, with a dictionary that maps program names to
    // launch tokens. An empty list still sends a dictionary, just one without entries. The drain
    // lets the broker handle the message before the caller looks at the table.
    void checkInAgent(Peer& agent, std::vector<std::pair<std::string, uint64_t>> tokens) {
        auto store = q::qpc_dictionary_create();
        for (const auto& [name, token] : tokens) q::qpc_dictionary_set_uint64(store, name.c_str(), token);
        send(agent, {{"type", u64(40000)}, {"event_store", store}});
        drain();
    }

    // Runs the queues until the job has heard from its TCP connection (bounded: the connect to
    // loopback completes at once or fails at once).
    void waitForCompletion(const std::shared_ptr<NETOnDemandJob>& job) {
        // At most 500 rounds with a 2 ms sleep, so about one second of sleeping plus the time
        // spent draining. Running out of rounds is not reported, so callers have to assert the
        // state or the result afterwards.
        for (int i = 0; i < 500 && job->state() != NETOnDemandJob::kStateCompleted; ++i) {
            drain();
            // Checks again after the drain, so a job that has just completed returns without
            // another sleep.
            if (job->state() != NETOnDemandJob::kStateCompleted) ::usleep(2000);
        }
    }

    // Asks as the given peer for the job with this label and returns the broker's reply.
    // endpointID is the id under which a handed-over connection then appears at the asking client,
    // as with 12 in the handover tests.
    q::qpc_object_t checkout(Peer& peer, const char* label, uint64_t endpointID) {
        auto parameters = net::nw_parameters_create();
        if (label) parameters->launchOnDemandLabel = label;
        return request(peer, {{"type", u64(20001)},
                              {"parameters", net::nw_parameters_copy_dictionary(parameters)},
                              {"endpoint_id", u64(endpointID)}});
    }

    // The agent's received list can hold other messages as well, so it is filtered by type 80000,
    // the request to launch a program. The result keeps the order of arrival, and its size is the
    // number of launches asked for.
    static std::vector<q::qpc_object_t> launches(const Peer& agent) {
        std::vector<q::qpc_object_t> out;
        for (const auto& m : agent.received)
            if (q::qpc_dictionary_get_uint64(m, "type") == 80000) out.push_back(m);
        return out;
    }

};

// The token 0 stands for "no token", which is how a missing name is told apart from a mapped one
// throughout these tests.
TEST_F(NETOnDemandTest, TokenTable) {
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 0u) << "before any token";
    EXPECT_FALSE(NETOnDemandJob::copyClientTokens());
    NETOnDemandJob::addClientTokens(q::qpc_string_create("not a table"));
    EXPECT_FALSE(NETOnDemandJob::copyClientTokens()) << "a value that is not a dictionary changes nothing";

    auto store = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(store, "harbourmapsd", 7001);
    NETOnDemandJob::addClientTokens(store);
    // Changes the caller's dictionary after it was handed over. A table that shared the object
    // would now answer 7002 for tidelog.
    q::qpc_dictionary_set_uint64(store, "tidelog", 7002);
    EXPECT_EQ(NETOnDemandJob::tokenForClient("tidelog"), 0u) << "the table is a copy of the first store";

    // Gives a second name the token that harbourmapsd already has, so for the moment both names
    // map to 7001. The next store moves harbourmapsd to 7005 and leaves tidelog alone.
    NETOnDemandJob::addClientToken("tidelog", 7001);
    auto more = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(more, "harbourmapsd", 7005);
    NETOnDemandJob::addClientTokens(more);
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 7005u) << "later stores overwrite";

    // Brings harbourmapsd back to 7001, so the removal below finds two names with that token.
    NETOnDemandJob::addClientToken("harbourmapsd", 7001);
    NETOnDemandJob::removeClientToken(7001);
    // Each comparison counts as 0 or 1. A sum of 2 would mean nothing was removed and 0 that both
    // names went. Which of the two survives is deliberately left open.
    int left = (NETOnDemandJob::tokenForClient("harbourmapsd") == 7001) + (NETOnDemandJob::tokenForClient("tidelog") == 7001);
    EXPECT_EQ(left, 1) << "one name of a shared token is removed";
    // No name has this token, so the call has nothing to remove.
    NETOnDemandJob::removeClientToken(999);
    EXPECT_EQ(NETOnDemandJob::copyClientTokens(), NETOnDemandJob::copyClientTokens()) << "the table itself";
}

// The name has 23 characters, so both limits cut it: the job keeps the first 15,
// "harbourmapsd-ba", and the broker the first 16, "harbourmapsd-bac". Lookups have to cope with
// the longer form.
TEST_F(NETOnDemandTest, JobsAreNamedByTruncatedProcessNameAndLabel) {
    Peer& peer = connect(4401, {}, "harbourmapsd-background");
    auto unlabelled = LabelledConnection::make(peer.broker, 1, 80, nullptr);
    EXPECT_FALSE(NETOnDemandJob::initWithConnection(unlabelled)) << "no label, no job";

    auto connection = LabelledConnection::make(peer.broker, 2, 80);
    auto job = NETOnDemandJob::initWithConnection(connection);
    ASSERT_TRUE(job);
    // Creating a job opens no connection. It waits in this state until run is called or its client
    // goes away.
    EXPECT_EQ(job->state(), NETOnDemandJob::kStateCheckedIn);
    EXPECT_EQ(job->pid(), 4401);
    EXPECT_STREQ(job->name(), "harbourmapsd-ba") << "15 characters";
    EXPECT_EQ(NETOnDemandJob::findByProcess("HARBOURMAPSD-BA", kLabel), job) << "names compare without case";
    // Process name and label must both match; the right name with another label finds nothing.
    EXPECT_FALSE(NETOnDemandJob::findByProcess("harbourmapsd-ba", "com.example.other"));
    EXPECT_FALSE(NETOnDemandJob::findByProcess(nullptr, kLabel));
    // The broker keeps 16 characters of the name, the job 15: the broker's name still finds it.
    ASSERT_EQ(peer.broker->name(), "harbourmapsd-bac");
    EXPECT_EQ(NETOnDemandJob::findByProcess(peer.broker->name().c_str(), kLabel), job);
    EXPECT_EQ(NETOnDemandJob::findByProcess(peer.broker->name().c_str(), kLabel, *peer.broker, false), job);
    EXPECT_EQ(NETOnDemandJob::findByJobID(job->jobID()), job);
    // The leading 1 is the checked-in state, followed by the cut name and the label. The text
    // after the last slash is left unchecked.
    EXPECT_NE(job->description().find("(state/procname/label/all): 1/harbourmapsd-ba/com.example.harbour.sync/"),
              std::string::npos);
    // destroy takes the job out of the store, while the local pointer keeps the object alive so
    // that its id can still be read for the lookup.
    job->destroy();
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
}

TEST_F(NETOnDemandTest, AgentCheckInPassesToTheLastBroker) {
    Peer& first = connectAgent(4410);
    Peer& second = connectAgent(4411);
    // Counts are compared with these starting values and not with fixed numbers, because a broker
    // may already hold transactions when it connects.
    uint64_t firstBase = first.broker->transactionCount(), secondBase = second.broker->transactionCount();
    checkInAgent(first, {{"harbourmapsd", 7001}});
    EXPECT_EQ(NETClient::userEventAgentClient(), first.broker);
    EXPECT_EQ(first.broker->transactionCount(), firstBase + 1);
    EXPECT_TRUE(logs().contains("eventagentd.4410 checking in as user event agent"));

    // A repeated check-in by the client that is already the agent. Its new store is dropped, so
    // the token stays 7001 and does not become 8001.
    checkInAgent(first, {{"harbourmapsd", 8001}});
    EXPECT_EQ(first.broker->transactionCount(), firstBase + 1) << "no second transaction";
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 7001u) << "store not handed over again";

    // Another entitled client takes over. The earlier agent's extra transaction is given back and
    // the new agent gains one, so exactly one of the two holds it at a time.
    checkInAgent(second, {});
    EXPECT_EQ(NETClient::userEventAgentClient(), second.broker);
    EXPECT_EQ(first.broker->transactionCount(), firstBase);
    EXPECT_EQ(second.broker->transactionCount(), secondBase + 1);
}

TEST_F(NETOnDemandTest, OnlyTheAgentChangesTheTokenMap) {
    Peer& agent = connectAgent(4420);
    Peer& other = connect(4421, {}, "sampled");
    // An empty store makes this client the agent and leaves the table without entries, so the
    // later values can come only from the map messages.
    checkInAgent(agent, {});
    // Type 40001 maps one name to a token. It is tried first by a client that is not the agent,
    // while the table is still empty, so an accepted request would show up as 5.
    send(other, {{"type", u64(40001)}, {"event_procname", str("harbourmapsd")}, {"event_token", u64(5)}});
    drain();
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 0u);
    EXPECT_TRUE(logs().contains("client sampled.4421 is not UEA, is sending UEA map request"));

    send(agent, {{"type", u64(40001)}, {"event_procname", str("harbourmapsd")}, {"event_token", u64(5)}});
    drain();
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 5u);

    // Type 40002 removes by token and carries no name. The mapping made by the agent must still be
    // there after this attempt and be gone after the agent's own request.
    send(other, {{"type", u64(40002)}, {"event_token", u64(5)}});
    drain();
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 5u);
    EXPECT_TRUE(logs().contains("client sampled.4421 is not UEA, is sending UEA unmap request"));
    send(agent, {{"type", u64(40002)}, {"event_token", u64(5)}});
    drain();
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 0u);
}

// Only the program entitled to be the user event agent checks in as it, whatever it is called; a
// refused check-in changes neither the agent nor its tokens, and neither can a refused map.
TEST_F(NETOnDemandTest, AClientWithoutTheAgentEntitlementIsRefusedAndChangesNothing) {
    Peer& agent = connectAgent(4425);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    const uint64_t agentBase = agent.broker->transactionCount();
    // Has the agent's program name but an empty entitlement list, so the refusal has to follow
    // from the entitlement and not from the name.
    Peer& impostor = connect(4426, {}, "eventagentd");
    const uint64_t impostorBase = impostor.broker->transactionCount();
    auto store = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(store, "harbourmapsd", 9999);
    // Sent as a request because the refusal is reported in the reply: a completion message with
    // error 1.
    auto refused = request(impostor, {{"type", u64(40000)}, {"event_store", store}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(refused, "type"), NETClient::kReplyCompletion);
    EXPECT_EQ(q::qpc_dictionary_get_int64(refused, "error"), 1);
    EXPECT_TRUE(logs().contains("eventagentd.4426 (program eventagentd) can't check in as user event agent without "
                                "com.quillon.meshold.user_event_agent entitlement"));
    // The registration, both transaction counts and the token must be as they were. If the offered
    // store had been merged before the refusal, the token would now be 9999.
    EXPECT_EQ(NETClient::userEventAgentClient(), agent.broker);
    EXPECT_EQ(agent.broker->transactionCount(), agentBase);
    EXPECT_EQ(impostor.broker->transactionCount(), impostorBase);
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 7001u);

    auto map = request(impostor, {{"type", u64(40001)}, {"event_procname", str("harbourmapsd")}, {"event_token", u64(9999)}});
    ASSERT_TRUE(map);
    EXPECT_EQ(q::qpc_dictionary_get_int64(map, "error"), 1);
    // Uses the token that is really in the table, so an accepted removal would turn the lookup
    // below into 0.
    auto unmap = request(impostor, {{"type", u64(40002)}, {"event_token", u64(7001)}});
    ASSERT_TRUE(unmap);
    EXPECT_EQ(q::qpc_dictionary_get_int64(unmap, "error"), 1);
    EXPECT_EQ(NETOnDemandJob::tokenForClient("harbourmapsd"), 7001u);
}

// A job is named by the program the client was identified as, never by the command name the
// kernel keeps for it (the name of whatever file it was started from, its own choice): a process
// started as "harbourmapsd" does not get harbourmapsd's job nor its launch token.
TEST_F(NETOnDemandTest, JobsGoByTheIdentifiedProgramNotTheCommandName) {
    std::error_code ec;
    // Linux takes the command name from the last part of the path given to exec, so starting sleep
    // through this link yields a process the kernel calls "harbourmapsd".
    std::filesystem::create_symlink("/bin/sleep", root() / "harbourmapsd", ec);
    ASSERT_FALSE(ec) << ec.message();
    // Both processes have to stay alive for the whole test, since peers are connected under their
    // pids and the broker's name for them is the kernel's command name. The destructors end them.
    NamedProcess calledHarbour(root() / "harbourmapsd");
    NamedProcess calledSleep("/bin/sleep");
    ASSERT_GT(calledHarbour.pid, 0);
    ASSERT_GT(calledSleep.pid, 0);
    // Accepts the test process and the two children. The pids are captured by value because the
    // filter is kept after this statement.
    kestros::device::setProcessFilterForTesting(
        [self = ::getpid(), a = calledHarbour.pid, b = calledSleep.pid](pid_t pid) { return pid == self || pid == a || pid == b; });
    Peer& agent = connectAgent(4427);
    checkInAgent(agent, {{"harbourmapsd", 7001}});

    // The kernel's name says harbourmapsd while the identity says sampled. The job must follow the
    // identity, so it is called "sampled" and finds no token in the table.
    Peer& impostor = connect(calledHarbour.pid, {}, "sampled", "/usr/libexec/sampled");
    ASSERT_TRUE(impostor.broker);
    ASSERT_EQ(impostor.broker->name(), "harbourmapsd") << "the kernel's command name";
    EXPECT_EQ(impostor.broker->program(), "sampled");
    auto fake = NETOnDemandJob::initWithConnection(LabelledConnection::make(impostor.broker, 1, 80));
    ASSERT_TRUE(fake);
    EXPECT_STREQ(fake->name(), "sampled");
    EXPECT_EQ(NETOnDemandJob::tokenForClient(fake->name()), 0u) << "no launch token of harbourmapsd";
    EXPECT_FALSE(NETOnDemandJob::findByProcess("harbourmapsd", kLabel));

    // The opposite case: the kernel's name is "sleep" and the identity is harbourmapsd, so this
    // job does get the token 7001.
    Peer& app = connect(calledSleep.pid, {}, "harbourmapsd", kHarbour);
    ASSERT_TRUE(app.broker);
    ASSERT_EQ(app.broker->name(), "sleep");
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 2, 80));
    ASSERT_TRUE(job);
    EXPECT_STREQ(job->name(), "harbourmapsd");
    EXPECT_EQ(NETOnDemandJob::tokenForClient(job->name()), 7001u);
    EXPECT_EQ(NETOnDemandJob::findByProcess("harbourmapsd", kLabel, *app.broker, true), job);
    fake->destroy();
    job->destroy();
}

// A copy of an installed program run from elsewhere is not that program: its labelled connection
// checks in no job, and it cannot be the agent even with the agent's entitlement in the table.
TEST_F(NETOnDemandTest, AClientNotIdentifiedAsAnInstalledProgramGetsNoJobAndIsNotTheAgent) {
    // Puts real files at the installed paths inside the test's root, so the programs do exist
    // there and the peers below differ from them by running from /tmp.
    for (const char* program : {"harbourmapsd", "eventagentd"}) {
        const auto installed = kestros::root::path(std::string("/usr/libexec/") + program);
        std::filesystem::create_directories(installed.parent_path());
        std::filesystem::copy_file("/bin/true", installed);
    }
    // Grants the agent's entitlement to the name eventagentd in the table on disk. The refusal at
    // the end must hold in spite of this file.
    const auto table = kestros::root::path("/System/Library/Kestros/Entitlements/eventagentd.plist");
    std::filesystem::create_directories(table.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        table, kestros::plist::Value::dictionary({{NETClient::kEntitlementUserEventAgent, kestros::plist::Value(true)}}),
        kestros::plist::Format::Xml));
    // Starts from the test's own identity and replaces pid, name and path. The entitlements are
    // cleared, so the identity brings none of its own and a grant could come only from the table.
    auto identity = [](int pid, const char* program) {
        q::PeerIdentity id = q::testing::selfIdentity();
        id.pid = pid;
        id.program = program;
        id.executablePath = std::string("/tmp/") + program;
        id.entitlements.reset();
        return id;
    };
    Peer& copy = connectWithIdentity(identity(4491, "harbourmapsd"));
    ASSERT_TRUE(copy.broker);
    // An empty program name is how the broker marks a client it could not identify.
    EXPECT_EQ(copy.broker->program(), "");
    auto parameters = net::nw_parameters_create();
    parameters->launchOnDemandLabel = kLabel;
    // Type 6 starts a client connection under the given endpoint id. With a label in the
    // parameters it also checks in a job, which is the step that must fail here.
    send(copy, {{"type", u64(6)},
                {"endpoint_id", u64(5)},
                {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", 80))},
                {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
    drain();
    // The failed check-in takes the connection with it: no endpoint is left under the id that was
    // asked for.
    EXPECT_FALSE(copy.broker->endpointForID(5));
    EXPECT_TRUE(logs().contains("launch on demand check-in failed, label: com.example.harbour.sync: harbourmapsd.4491 "
                                "runs no identified program"));

    Peer& agentCopy = connectWithIdentity(identity(4492, "eventagentd"));
    ASSERT_TRUE(agentCopy.broker);
    auto refused = request(agentCopy, {{"type", u64(40000)}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(q::qpc_dictionary_get_int64(refused, "error"), 1);
    // Nobody else checks in during this test, so no agent may be registered at all.
    EXPECT_FALSE(NETClient::userEventAgentClient());
    EXPECT_TRUE(logs().contains("(program <unidentified>) can't check in as user event agent"));
}

// Follows one job through its whole run: connect, post one launch message, then ignore whatever
// happens to the connection afterwards.
TEST_F(NETOnDemandTest, ARunJobConnectsToLoopbackAndAsksTheAgentToLaunch) {
    LoopbackListener server;
    Peer& agent = connectAgent(4430);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    Peer& app = connect(4431, {}, "harbourmapsd");
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, server.port));
    ASSERT_TRUE(job);
    job->run();
    // The second call must be ignored and logged. Without that guard the job could connect again
    // and ask for a second launch, which the count of 1 below would reveal.
    job->run();
    waitForCompletion(job);
    ASSERT_EQ(job->state(), NETOnDemandJob::kStateCompleted);
    EXPECT_EQ(job->result(), NETOnDemandJob::kEventConnected);
    EXPECT_TRUE(logs().contains("obsolete or duplicate job entry, ignoring"));
    auto sent = launches(agent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(sent[0], "event_token"), 7001u);
    // The label travels inside the launch message, and it is also the key by which a relaunched
    // client asks for its job.
    auto parameters = net::nw_parameters_create_from_dictionary(q::qpc_dictionary_get_dictionary(sent[0], "parameters"));
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->launchOnDemandLabel, std::optional<std::string>(kLabel));
    EXPECT_TRUE(logs().contains("executing ondemand job"));
    EXPECT_TRUE(logs().contains("got event 1"));
    EXPECT_TRUE(logs().contains("posting msg"));

    // The connection is lost after the launch: the job has done its work and the event changes
    // nothing.
    ASSERT_TRUE(job->tcpConnection());
    job->tcpConnection()->simulateDisconnect(net::kTcpErrorConnectionReset);
    // Polls the log because a completed job does not change state on a late event, so
    // waitForCompletion would return at once. In the expected text, event 3 is the disconnect and
    // state 3 is completed.
    for (int i = 0; i < 500 && !logs().contains("event 3 while in state 3, noop"); ++i) {
        drain();
        ::usleep(2000);
    }
    EXPECT_TRUE(logs().contains("got event 3"));
    EXPECT_TRUE(logs().contains("event 3 while in state 3, noop"));
    // The result keeps the first outcome and is not overwritten by the later disconnect.
    EXPECT_EQ(job->result(), NETOnDemandJob::kEventConnected);
    EXPECT_EQ(launches(agent).size(), 1u) << "no second launch";
}

TEST_F(NETOnDemandTest, AFailedConnectionStillPostsAndWithoutATokenNothingIsPosted) {
    Peer& agent = connectAgent(4440);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    Peer& app = connect(4441, {}, "harbourmapsd");
    Peer& unknown = connect(4442, {}, "tidelog");
    // One refused port serves both jobs, so their connections fail alike and the jobs differ only
    // in whether the program's name has a token.
    uint16_t port = closedPort();
    auto refused = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, port));
    auto untokened = NETOnDemandJob::initWithConnection(LabelledConnection::make(unknown.broker, 3, port));
    refused->run();
    untokened->run();
    waitForCompletion(refused);
    waitForCompletion(untokened);
    // A refused connection is an outcome too: the job completes as disconnected and still asks for
    // the launch.
    EXPECT_EQ(refused->result(), NETOnDemandJob::kEventDisconnected);
    // A missing token stops the posting but not the job, which reaches the completed state all the
    // same.
    EXPECT_EQ(untokened->state(), NETOnDemandJob::kStateCompleted);
    EXPECT_EQ(launches(agent).size(), 1u) << "only the job with a token posts";
    EXPECT_TRUE(logs().contains("no user event agent"));
}

// The agent is told the client's parameters to launch it by, not the SOCKS credentials of the
// client's own proxy configuration: the relaunched client checks its connection out and connects.
TEST_F(NETOnDemandTest, AClientGoneFromItsLabelledConnectionIsRelaunched) {
    using kestros::plist::Value;
    LoopbackListener server;
    Peer& agent = connectAgent(4495);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    Peer& app = connect(4496, {}, "harbourmapsd", kHarbour);
    auto parameters = net::nw_parameters_create();
    parameters->launchOnDemandLabel = kLabel;
    parameters->hasProxyConfiguration = true;
    parameters->proxyConfiguration = std::make_shared<const Value>(
        Value::dictionary({{net::kProxiesSOCKSProxy, Value("sx.harbour.lan")},
                           {net::kProxiesSOCKSUser, Value("pilot")},
                           {net::kProxiesSOCKSPassword, Value("low-water-4")}}));
    send(app, {{"type", u64(6)},
               {"endpoint_id", u64(5)},
               {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", server.port))},
               {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
    drain();
    auto job = NETOnDemandJob::findByProcess("harbourmapsd", kLabel);
    ASSERT_TRUE(job) << "the labelled connection checked in a job";
    // The job is still waiting at this point, so the connect seen later is caused by the client
    // going away.
    EXPECT_EQ(job->state(), NETOnDemandJob::kStateCheckedIn);

    // Nobody calls run here. When the client's connection is cancelled the broker starts the
    // waiting job by itself, and its success leads to the launch message.
    q::qpc_connection_cancel(app.connection);
    app.connection = nullptr;
    waitForCompletion(job);
    EXPECT_EQ(job->result(), NETOnDemandJob::kEventConnected);
    auto sent = launches(agent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(sent[0], "event_token"), 7001u);
    auto told = net::nw_parameters_create_from_dictionary(q::qpc_dictionary_get_dictionary(sent[0], "parameters"));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->launchOnDemandLabel, std::optional<std::string>(kLabel));
    ASSERT_TRUE(told->proxyConfiguration);
    // Returns a marker for a missing or non-string value, so a failed comparison prints something
    // readable instead of dereferencing null.
    auto text = [](const Value& dictionary, const char* key) {
        auto value = dictionary.get(key);
        return value && value->isString() ? value->stringValue() : std::string("(none)");
    };
    // The proxy host is kept and just the user and password are dropped. The configuration is held
    // through a pointer to const, so the dropping has to work on a copy; the last check shows that
    // the job's own parameters still have both.
    EXPECT_EQ(text(*told->proxyConfiguration, net::kProxiesSOCKSProxy), "sx.harbour.lan");
    EXPECT_FALSE(told->proxyConfiguration->get(net::kProxiesSOCKSUser));
    EXPECT_FALSE(told->proxyConfiguration->get(net::kProxiesSOCKSPassword));
    EXPECT_EQ(text(*job->parameters()->proxyConfiguration, net::kProxiesSOCKSPassword), "low-water-4")
        << "the job keeps what the client configured";
}

TEST_F(NETOnDemandTest, AJobToANamedHostResolvesItOrStillLaunchesAsDisconnected) {
    LoopbackListener server;
    // The first name resolves to loopback, where the listener waits. The second has an empty
    // address list, so its lookup has no result to connect to.
    net::HostResolver::setTable({{"sync.harbour.example", {{"127.0.0.1"}}},
                                 {"gone.harbour.example", {{}, std::chrono::milliseconds(0), 1}}});
    Peer& agent = connectAgent(4498);
    checkInAgent(agent, {{"harbourmapsd", 7001}, {"tidelog", 7002}});
    Peer& app = connect(4497, {}, "harbourmapsd");
    Peer& other = connect(4499, {}, "tidelog");
    auto named = LabelledConnection::make(app.broker, 3, 443);
    // Replaces the endpoint set by make, including its port 443, before the job is created from
    // the connection.
    named->setNetworkEndpoint(net::nw_endpoint_create_host("sync.harbour.example", server.port));
    auto unknown = LabelledConnection::make(other.broker, 3, 443);
    unknown->setNetworkEndpoint(net::nw_endpoint_create_host("gone.harbour.example", server.port));
    auto resolved = NETOnDemandJob::initWithConnection(named);
    auto unresolved = NETOnDemandJob::initWithConnection(unknown);
    resolved->run();
    unresolved->run();
    waitForCompletion(resolved);
    waitForCompletion(unresolved);
    // The table is shared by the whole process, so it is cleared for later tests, and not until
    // both jobs are done with their lookups.
    net::HostResolver::clearTable();
    ASSERT_EQ(resolved->state(), NETOnDemandJob::kStateCompleted);
    EXPECT_EQ(resolved->result(), NETOnDemandJob::kEventConnected);
    ASSERT_TRUE(resolved->tcpConnection());
    // The TCP connection holds the resolved address and not the host name.
    EXPECT_EQ(resolved->tcpConnection()->address(), "127.0.0.1");
    ASSERT_EQ(unresolved->state(), NETOnDemandJob::kStateCompleted);
    // A failed lookup is reported like a refused connect, and the launch message is still sent.
    EXPECT_EQ(unresolved->result(), NETOnDemandJob::kEventDisconnected);
    EXPECT_TRUE(logs().contains("host of its endpoint not resolved"));
    std::vector<uint64_t> tokens;
    for (const auto& m : launches(agent)) tokens.push_back(q::qpc_dictionary_get_uint64(m, "event_token"));
    // The two jobs may finish in either order, so the tokens are sorted before they are compared.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<uint64_t>{7001, 7002})) << "both clients are launched";
}

TEST_F(NETOnDemandTest, DestroyCancelsTheJobsTcpConnection) {
    // With backlog 0 and fill the connect neither succeeds nor fails, which holds the job in the
    // connecting state long enough to destroy it there.
    LoopbackListener server(0);
    server.fill();
    Peer& app = connect(4485, {}, "harbourmapsd");
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, server.port));
    job->run();
    // One drain is enough to start the connect. waitForCompletion would run through all its rounds
    // here, since the job is not going to complete.
    drain();
    ASSERT_EQ(job->state(), NETOnDemandJob::kStateConnecting);
    // Taken before destroy, so the connection object can still be asked afterwards whether it was
    // cancelled.
    auto tcp = job->tcpConnection();
    ASSERT_TRUE(tcp);
    job->destroy();
    EXPECT_TRUE(tcp->isCancelled());
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
}

TEST_F(NETOnDemandTest, CheckInRefusesADuplicateOnlyForTheSameProgram) {
    // Three peers with the same name. The first two share the executable path and so are one
    // program; the third runs from another path.
    Peer& app = connect(4486, {}, "harbourmapsd", kHarbour);
    Peer& again = connect(4487, {}, "harbourmapsd", kHarbour);
    Peer& impostor = connect(4488, {}, "harbourmapsd", "/tmp/harbourmapsd");
    auto parameters = net::nw_parameters_create();
    parameters->launchOnDemandLabel = kLabel;
    // Starts a labelled connection as the given peer and returns its endpoint, or null when the
    // check-in was refused. Every peer uses id 5, which works because each client has its own set
    // of ids.
    auto start = [&](Peer& peer) {
        send(peer, {{"type", u64(6)},
                    {"endpoint_id", u64(5)},
                    {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", 80))},
                    {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
        drain();
        return peer.broker->endpointForID(5);
    };
    ASSERT_TRUE(start(app));
    EXPECT_FALSE(start(again)) << "the same program checks in the label once";
    EXPECT_TRUE(logs().contains("launch on demand check-in failed, label: com.example.harbour.sync"));
    // endpointForID gives the base type, so the cast is needed to reach the connection's job.
    auto other = std::dynamic_pointer_cast<NETClientConnection>(start(impostor));
    ASSERT_TRUE(other) << "another program's command name does not block it";
    // Two jobs now share the process name and the label. This instance has to be given the one
    // checked in from its own path, and the job of the other program must survive the checkout.
    Peer& relaunched = connect(4489, {}, "harbourmapsd", kHarbour);
    auto reply = checkout(relaunched, kLabel, 9);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error")) << "the program finds its own job";
    EXPECT_TRUE(other->onDemandJob()) << "the other program's job stays";
    other->destroy(false);
}

TEST_F(NETOnDemandTest, AConnectedReportOfTheClientVoidsItsOwnJob) {
    Peer& app = connect(4483, {}, "harbourmapsd", kHarbour);
    auto parameters = net::nw_parameters_create();
    parameters->launchOnDemandLabel = kLabel;
    send(app, {{"type", u64(6)},
               {"endpoint_id", u64(5)},
               {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", 80))},
               {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
    drain();
    auto connection = std::dynamic_pointer_cast<NETClientConnection>(app.broker->endpointForID(5));
    ASSERT_TRUE(connection);
    auto job = connection->onDemandJob();
    ASSERT_TRUE(job);
    // The client reports that it got through by itself, so there is no longer a reason to launch
    // it for this label. The report is passed straight to the connection, without a message from
    // the peer.
    auto report = q::qpc_dictionary_create();
    q::qpc_dictionary_set_bool(report, "connected", true);
    connection->handleConnectReport(report);
    drain();
    // The job has to go from both places: the connection's pointer to it and the store. The local
    // pointer still supplies the id.
    EXPECT_FALSE(connection->onDemandJob());
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
    EXPECT_TRUE(logs().contains("client harbourmapsd.4483 voiding own on-demand job, label: com.example.harbour.sync"));
    // With the job gone the client's connection no longer relaunches it.
    q::qpc_connection_cancel(app.connection);
    // The client goes away just as in the relaunch test, but with its job voided there is nothing
    // left to run, and the lookup after the drain finds no job.
    app.connection = nullptr;
    drain();
    EXPECT_FALSE(NETOnDemandJob::findByProcess("harbourmapsd", kLabel));
}

// Adds nothing to the fixture; the second suite name lets the checkout tests be selected as a
// group.
class NETCheckoutTest : public NETOnDemandTest {};

TEST_F(NETCheckoutTest, ACompletedJobWithoutACarrierStillReturnsWhatItWasFor) {
    LoopbackListener server;
    // No agent is checked in for this test, and the job completes without one.
    Peer& app = connect(4475, {}, "harbourmapsd", kHarbour);
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, server.port));
    job->run();
    waitForCompletion(job);
    ASSERT_EQ(job->state(), NETOnDemandJob::kStateCompleted);
    // The job's own connection was let go (as when it is detached): the checkout still answers.
    job->setConnection(nullptr);
    Peer& relaunched = connect(4476, {}, "harbourmapsd", kHarbour);
    auto reply = checkout(relaunched, kLabel, 12);
    auto parameters = net::nw_parameters_create_from_dictionary(q::qpc_dictionary_get_dictionary(reply, "parameters"));
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->launchOnDemandLabel, std::optional<std::string>(kLabel));
    // Parameters and endpoint come from the job itself, so they can be returned although it no
    // longer has a connection to hand over.
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "network_endpoint"));
    // The value 1 is the connected event, the same number the log prints as "got event 1".
    EXPECT_EQ(q::qpc_dictionary_get_uint64(reply, "tc_event"), 1u);
}

TEST_F(NETCheckoutTest, ASameNamedProcessOfAnotherProgramFindsNoJob) {
    Peer& app = connect(4490, {}, "harbourmapsd", kHarbour);
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, 80));
    // Name and label match the job but the path differs, so the reply is error 91, the same as for
    // a label nobody has checked in.
    Peer& impostor = connect(4491, {}, "harbourmapsd", "/tmp/harbourmapsd");
    auto reply = checkout(impostor, kLabel, 9);
    EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "error"), 91);
    EXPECT_EQ(NETOnDemandJob::findByJobID(job->jobID()), job) << "the job is untouched";
    // The same request from the right program succeeds, and the checkout removes the job from the
    // store.
    Peer& relaunched = connect(4492, {}, "harbourmapsd", kHarbour);
    reply = checkout(relaunched, kLabel, 9);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error"));
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
}

// Two refusals with different codes: 91 when there is no matching job, 89 when the job exists but
// the asking client is the very one that created it.
TEST_F(NETCheckoutTest, UnknownLabelAndOwnWaitingJob) {
    Peer& app = connect(4450, {}, "harbourmapsd", kHarbour);
    auto connection = LabelledConnection::make(app.broker, 3, 80);
    auto job = NETOnDemandJob::initWithConnection(connection);
    auto reply = checkout(app, "com.example.nobody", 9);
    EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "error"), 91);
    EXPECT_TRUE(logs().contains("couldn't find on-demand job in store, label: com.example.nobody"));

    // The peer that created the job is still connected and asks for it itself. The refusal must
    // leave the job in place for a later instance.
    reply = checkout(app, kLabel, 9);
    EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "error"), 89);
    EXPECT_TRUE(logs().contains("cannot return ondemand job to the same client instance that had created it"));
    EXPECT_EQ(NETOnDemandJob::findByJobID(job->jobID()), job) << "the job stays";
}

TEST_F(NETCheckoutTest, AnotherInstanceEndsAWaitingJobAndIsAnswered) {
    Peer& earlier = connect(4460, {}, "harbourmapsd", kHarbour);
    auto connection = LabelledConnection::make(earlier.broker, 3, 80);
    auto job = NETOnDemandJob::initWithConnection(connection);
    // The link is set by hand because the job was created directly; a connection started through
    // the broker's message gets it there. It is needed for the last check, that the checkout
    // clears it.
    connection->setOnDemandJob(job);
    Peer& later = connect(4461, {}, "harbourmapsd", kHarbour);
    // The job was never run, so there is no connection to pass on. The reply still comes, without
    // an error, and the waiting job is ended.
    auto reply = checkout(later, kLabel, 9);
    ASSERT_TRUE(reply) << "the checkout is answered";
    EXPECT_EQ(q::qpc_dictionary_get_uint64(reply, "type"), 10000u);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error"));
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
    EXPECT_FALSE(connection->onDemandJob());
}

TEST_F(NETCheckoutTest, ACompletedJobHandsItsConnectionOver) {
    LoopbackListener server;
    Peer& agent = connectAgent(4470);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    Peer& app = connect(4471, {}, "harbourmapsd", kHarbour);
    auto job = NETOnDemandJob::initWithConnection(LabelledConnection::make(app.broker, 3, server.port));
    // The daemon's own connection that carries the job's TCP connection, under the job's id.
    Peer& daemon = connectAsDaemon({}, "meshold");
    // Has to be created after the job, because it is registered under the job's id, and before
    // run, so that the running job can find it there. On completion the job points at this
    // connection and no longer at the client's.
    auto carrier = LabelledConnection::make(daemon.broker, job->jobID(), server.port);
    job->run();
    waitForCompletion(job);
    ASSERT_EQ(job->connection(), carrier);

    Peer& relaunched = connect(4472, {}, "harbourmapsd", kHarbour);
    auto reply = checkout(relaunched, kLabel, 12);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error"));
    EXPECT_EQ(q::qpc_dictionary_get_uint64(reply, "tc_event"), 1u);
    // Only the presence of the value is checked; the event next to it tells how the connect went.
    EXPECT_TRUE(q::qpc_dictionary_get_value(reply, "tc_error"));
    EXPECT_TRUE(logs().contains("returning the on-demand job to harbourmapsd.4472, label: com.example.harbour.sync, state: 3"));
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "destination_state"));
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "parameters"));
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "network_endpoint"));
    // The id 12 comes from the checkout request. The same object has moved from the daemon's
    // client to the relaunched one, and its owner has changed with it.
    EXPECT_EQ(relaunched.broker->endpointForID(12), carrier) << "the connection switched to the relaunched client";
    EXPECT_EQ(carrier->client(), relaunched.broker);
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
}

// The same handover without a hand-made carrier. One connection object is followed under three
// ids: 5 at the first client, the job's id at the daemon's own client, and 12 at the relaunched
// client.
TEST_F(NETCheckoutTest, TheDaemonsOwnConnectionCarriesTheJobToTheRelaunchedClient) {
    LoopbackListener server;
    Peer& agent = connectAgent(4477);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    Peer& app = connect(4478, {}, "harbourmapsd", kHarbour);
    auto parameters = net::nw_parameters_create();
    parameters->launchOnDemandLabel = kLabel;
    send(app, {{"type", u64(6)},
               {"endpoint_id", u64(5)},
               {"network_endpoint", net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", server.port))},
               {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
    drain();
    // Kept from the start, so the later checks can compare identity and show that it is the same
    // object and not a copy.
    auto original = app.broker->endpointForID(5);
    auto job = NETOnDemandJob::findByProcess("harbourmapsd", kLabel);
    ASSERT_TRUE(original);
    ASSERT_TRUE(job);
    q::qpc_connection_cancel(app.connection);
    app.connection = nullptr;
    waitForCompletion(job);
    ASSERT_EQ(job->state(), NETOnDemandJob::kStateCompleted);

    // The job's TCP connection started through the daemon's own client, under the job's id.
    auto daemon = NETClient::clientForPID(int32_t(getpid()));
    ASSERT_TRUE(daemon);
    // After the first client has gone, its connection lives on at the daemon's client under the
    // job's id.
    EXPECT_EQ(daemon->endpointForID(job->jobID()), original);
    EXPECT_EQ(job->connection(), original);
    EXPECT_EQ(launches(agent).size(), 1u);

    Peer& relaunched = connect(4479, {}, "harbourmapsd", kHarbour);
    auto reply = checkout(relaunched, kLabel, 12);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "error"));
    EXPECT_EQ(q::qpc_dictionary_get_uint64(reply, "tc_event"), 1u);
    EXPECT_EQ(relaunched.broker->endpointForID(12), original) << "the connection switched to the relaunched client";
    // The daemon must give the connection up in the handover, so that it is not listed at two
    // clients at once.
    EXPECT_FALSE(daemon->endpointForID(job->jobID()));
    EXPECT_FALSE(std::dynamic_pointer_cast<NETClientConnection>(original)->onDemandJob())
        << "the checked-out connection no longer points at the ended job";
}

// The daemon's own broker can go between two jobs (idle exit cancels it): the next job opens a
// new connection to the service instead of sending into the dead one.
TEST_F(NETCheckoutTest, AJobAfterTheDaemonsOwnBrokerWentStartsThroughANewOne) {
    LoopbackListener server;
    Peer& agent = connectAgent(4480);
    checkInAgent(agent, {{"harbourmapsd", 7001}});
    // One full round: connect a client, check in a labelled connection, drop the client and wait
    // for the job this starts. Returns null when no job was checked in. A job that did not finish
    // in time is returned as it is.
    auto runJob = [&](int32_t pid, uint64_t eid) -> std::shared_ptr<NETOnDemandJob> {
        Peer& app = connect(pid, {}, "harbourmapsd", kHarbour);
        auto parameters = net::nw_parameters_create();
        parameters->launchOnDemandLabel = kLabel;
        send(app, {{"type", u64(6)},
                   {"endpoint_id", u64(eid)},
                   {"network_endpoint",
                    net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host("127.0.0.1", server.port))},
                   {"parameters", net::nw_parameters_copy_dictionary(parameters)}});
        drain();
        auto job = NETOnDemandJob::findByProcess("harbourmapsd", kLabel);
        if (!job) return nullptr;
        q::qpc_connection_cancel(app.connection);
        app.connection = nullptr;
        waitForCompletion(job);
        return job;
    };
    auto first = runJob(4481, 5);
    ASSERT_TRUE(first);
    auto daemon = NETClient::clientForPID(int32_t(getpid()));
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->endpointForID(first->jobID()));
    // The label has to be free before the second round, since a second check-in of the same
    // program and label is refused as a duplicate.
    first->destroy();
    drain();
    // Stands in for the idle exit: the daemon's own client is cancelled, and the drain lets the
    // broker take it down.
    q::qpc_connection_cancel(daemon->connection());
    drain();
    // Drops the test's own reference, so the old client object is not kept alive into the second
    // round.
    daemon.reset();

    auto second = runJob(4482, 6);
    ASSERT_TRUE(second);
    // Looked up again by the same pid. A job that had sent into the cancelled connection would
    // have left no client to find here.
    auto renewed = NETClient::clientForPID(int32_t(getpid()));
    ASSERT_TRUE(renewed) << "the daemon reached its service again";
    EXPECT_TRUE(renewed->endpointForID(second->jobID())) << "the second job has its carrier";
    second->destroy();
}

// Needs no broker, hence no fixture. The key is checked by name as well as by round trip, because
// a wrong key used in both directions would still survive the round trip.
TEST(NETOnDemandJobParameters, TheJobIdentifierTravelsInTheParameters) {
    auto parameters = net::nw_parameters_create();
    // Needs more than 32 bits, so a narrower field would show: cut to 32 bits it would read back
    // as 0x34567890.
    parameters->launchOnDemandJobID = 0x1234567890ull;
    auto d = net::nw_parameters_copy_dictionary(parameters);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(d, "launch_on_demand_job_id"), 0x1234567890ull);
    auto back = net::nw_parameters_create_from_dictionary(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->launchOnDemandJobID, 0x1234567890ull);
}

TEST_F(NETCheckoutTest, AConnectingJobIsReturnedWithoutItsTcpResult) {
    // A server that takes no more connections: the job stays connecting while the test checks out.
    LoopbackListener server(0);
    // Keeps the connect pending, so the checkout below meets a job that has started but has no
    // outcome yet.
    server.fill();
    Peer& app = connect(4480, {}, "harbourmapsd", kHarbour);
    auto connection = LabelledConnection::make(app.broker, 3, server.port);
    auto job = NETOnDemandJob::initWithConnection(connection);
    job->run();
    drain();
    ASSERT_EQ(job->state(), NETOnDemandJob::kStateConnecting);
    Peer& relaunched = connect(4481, {}, "harbourmapsd", kHarbour);
    auto reply = checkout(relaunched, kLabel, 12);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "parameters"));
    EXPECT_TRUE(q::qpc_dictionary_get_dictionary(reply, "network_endpoint"));
    // No event has arrived yet, so the three values that describe the TCP result are left out of
    // the reply, while the parameters and the endpoint are there.
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "tc_error"));
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "destination_state"));
    EXPECT_FALSE(q::qpc_dictionary_get_value(reply, "tc_event"));
    // The checkout ends the job even in the middle of its connect.
    EXPECT_FALSE(NETOnDemandJob::findByJobID(job->jobID()));
    // The daemon's own connection that carried the cancelled TCP connection goes with it.
    drain();
    auto daemon = NETClient::clientForPID(int32_t(getpid()));
    // The daemon's client itself remains; what has to be gone is the endpoint it held under the
    // job's id.
    ASSERT_TRUE(daemon);
    EXPECT_FALSE(daemon->endpointForID(job->jobID()));
}

}  // namespace
