#pragma once

// A launch-on-demand job: a client connection whose parameters carry the label of the client's
// launchable job. When that connection goes away with its client gone, the job opens the same TCP
// connection on the daemon's account and, once it reports connected or disconnected, asks the
// user event agent to launch the client (message 80000 with the token the agent registered for
// the client's program name). The relaunched client checks the job out. The class keeps the set
// of live jobs and the agent's token table. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"

class NETClient;
class NETClientConnection;

namespace kestros::net {
class HostResolver;
class TcpConnection;
}

// Requests 40000-40002 of the user event agent, read once: a value of another type is none.
struct NETUserEventAgentRequest {
    kestros::qpc::qpc_object_t eventStore;   // dictionary of program name to token (40000)
    std::optional<std::string> procname;     // 40001
    std::optional<uint64_t> token;           // 40001, 40002
    static NETUserEventAgentRequest from(const kestros::qpc::qpc_object_t& request);
};

// Request 20001: the checking-out connection's parameters (none when absent or unreadable), their
// launch-on-demand label and the endpoint id the taken-over connection joins under.
struct NETCheckoutRequest {
    kestros::net::nw_parameters_t parameters;
    std::optional<std::string> label;
    uint64_t endpointID = 0;
    static NETCheckoutRequest from(const kestros::qpc::qpc_object_t& request);
};

class NETOnDemandJob : public std::enable_shared_from_this<NETOnDemandJob> {
public:
    static constexpr int32_t kStateCheckedIn = 1;
    static constexpr int32_t kStateConnecting = 2;
    static constexpr int32_t kStateCompleted = 3;
    // Events of the job's TCP connection that complete it.
    static constexpr uint32_t kEventConnected = 1;
    static constexpr uint32_t kEventDisconnected = 3;
    static constexpr uint64_t kMessageLaunch = 80000;
    // The stored program name keeps at most this many characters.
    static constexpr size_t kMaxProcessNameLength = 15;

    // Null unless the connection's parameters carry a launch-on-demand label; the job joins the
    // set of live jobs in state 1.
    static std::shared_ptr<NETOnDemandJob> initWithConnection(const std::shared_ptr<NETClientConnection>& connection);
    ~NETOnDemandJob();
    NETOnDemandJob(const NETOnDemandJob&) = delete;
    NETOnDemandJob& operator=(const NETOnDemandJob&) = delete;

    const char* name() const { return procname_; }
    int32_t state() const { return state_; }
    int32_t pid() const { return pid_; }
    uint32_t result() const { return result_; }
    const std::shared_ptr<kestros::net::TcpConnection>& tcpConnection() const { return tcpConnection_; }
    const std::string& label() const { return label_; }
    const kestros::net::nw_parameters_t& parameters() const { return parameters_; }
    const kestros::net::nw_endpoint_t& endpoint() const { return endpoint_; }
    std::shared_ptr<NETClientConnection> connection() const { return connection_; }
    void setConnection(const std::shared_ptr<NETClientConnection>& connection) { connection_ = connection; }
    // The creator's executable and bundle as the daemon resolved them from its peer, which bind
    // the job: a process of the same command name is not enough to check it out.
    const std::string& executablePath() const { return executablePath_; }
    const std::optional<std::string>& bundle() const { return bundle_; }
    // True when client runs the creator's executable with the creator's bundle; false when the
    // creator's executable is unknown.
    bool belongsToClientProgram(const NETClient& client) const;
    // Unique among live jobs; carried in the parameters of the job's own TCP connection.
    uint64_t jobID() const { return jobID_; }

    // Queues the start of the job's TCP connection on the main queue.
    void run();
    // Cancels the TCP connection and leaves the set of live jobs.
    void destroy();
    std::string description() const;

    // The error and destination state of the job's TCP connection, for the checkout reply (0 and
    // none without one).
    uint64_t tcpConnectionError() const;
    kestros::qpc::qpc_object_t copyTcpDestinationState() const;

    static std::shared_ptr<NETOnDemandJob> findByJobID(uint64_t jobID);
    // Name compared case-insensitively over at most 16 characters, label exactly; null when either
    // is missing or the name is empty.
    static std::shared_ptr<NETOnDemandJob> findByProcess(const char* procname, const char* label);
    // The same, among the jobs created by the program `client` runs (the executable and bundle the
    // daemon resolved, not the command name). `checkout`: a job whose creator's executable is
    // unknown belongs to nobody; otherwise unknown matches unknown.
    static std::shared_ptr<NETOnDemandJob> findByProcess(const char* procname, const char* label,
                                                         const NETClient& client, bool checkout);

    static void addClientToken(const char* procname, uint64_t token);
    static void removeClientToken(uint64_t token);
    static uint64_t tokenForClient(const char* procname);
    // Anything but a dictionary is ignored.
    static void addClientTokens(const kestros::qpc::qpc_object_t& tokens);
    // The table itself, not a copy; null before the first token.
    static kestros::qpc::qpc_object_t copyClientTokens();

    // Tests: forgets every job and the token table.
    static void resetForTesting();

private:
    NETOnDemandJob() = default;
    void start();
    void connectTo(const std::string& address, uint16_t port);
    void handleEvent(uint32_t event);
    void complete(uint32_t event);

    char procname_[16] = {};
    int32_t state_ = 0;
    int32_t pid_ = 0;
    uint32_t result_ = 0;
    std::shared_ptr<kestros::net::TcpConnection> tcpConnection_;
    std::shared_ptr<kestros::net::HostResolver> resolver_;
    kestros::net::nw_parameters_t jobParameters_;  // the copy that carries the job's identifier
    std::string label_;
    kestros::net::nw_parameters_t parameters_;
    kestros::net::nw_endpoint_t endpoint_;
    std::shared_ptr<NETClientConnection> connection_;
    uint64_t jobID_ = 0;
    std::string executablePath_;
    std::optional<std::string> bundle_;
};
