/*
 * Runs launch-on-demand jobs: each opens a TCP connection to the endpoint of a client's connection
 * and, once that connects or fails, asks the user event agent to launch the client's program.
 * Control goes from run() through start(), a host lookup if needed, and connectTo() to
 * handleEvent() and complete(), with state_ moving from checked in to connecting to completed. The
 * live job list owns the jobs until destroy(); the token table, keyed by process name, gives
 * complete() the token to send.
 */
#include "meshold/Broker/NETOnDemandJob.h"

#include <algorithm>
#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/TcpConnection.h"
#include "kestros/qpc/Connection.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETProxyLookup.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

constexpr const char* kOwnServiceName = "com.quillon.meshold";
constexpr uint64_t kRequestConnectionStart = 6;
constexpr uint64_t kRequestConnectionRemove = 5;

std::vector<std::shared_ptr<NETOnDemandJob>>*& liveJobsStorage() {
    static std::vector<std::shared_ptr<NETOnDemandJob>>* jobs = nullptr;
    return jobs;
}
std::vector<std::shared_ptr<NETOnDemandJob>>& liveJobs() {
    auto& jobs = liveJobsStorage();
    if (!jobs) jobs = new std::vector<std::shared_ptr<NETOnDemandJob>>;
    return *jobs;
}

// Maps process names to their event tokens. The handle stays null until a first token is added, so
// its users check it.
qpc_object_t& tokenTable() {
    static qpc_object_t* table = new qpc_object_t;
    return *table;
}

// Identifiers are never reused while the process lives, so a stale identifier finds no job.
uint64_t nextJobID() {
    // Counts from 1, so 0 never names a job, and resetForTesting() does not start it over.
    static uint64_t next = 0;
    return ++next;
}

// The numeric address and host-order port a TCP connection needs; false for endpoints that name
// no address.
bool endpointAddress(const net::nw_endpoint_t& endpoint, std::string* address, uint16_t* port) {
    if (!endpoint) return false;
    *port = ntohs(net::nw_endpoint_get_port(endpoint));
    if (const char* host = net::nw_endpoint_get_hostname(endpoint)) {
        *address = host;
        return true;
    }
    const auto* sa = reinterpret_cast<const uint8_t*>(net::nw_endpoint_get_address(endpoint));
    if (!sa) return false;
    char text[64] = {};
    // Device layout: length, family, port (network order), then the address.
    uint8_t family = sa[1];
    *port = uint16_t(sa[2] << 8 | sa[3]);
    // An IPv4 address starts at byte 4, right after the port; in an IPv6 one, four bytes of flow
    // information come first, so it starts at byte 8. The port bytes 1 and 187 gave 1 * 256 + 187
    // = 443 on any host.
    if (family == net::kernel::kFamilyInet) {
        if (!inet_ntop(AF_INET, sa + 4, text, sizeof text)) return false;
    } else if (family == net::kernel::kFamilyInet6) {
        if (!inet_ntop(AF_INET6, sa + 8, text, sizeof text)) return false;
    } else {
        return false;
    }
    *address = text;
    return true;
}

// The daemon's own connection to its service: a job's TCP connection starts through it like any
// client's, so the daemon-side connection that carries it is the daemon's own endpoint.
qpc_connection_t& ownServiceConnection() {
    static qpc_connection_t* service = new qpc_connection_t;
    return *service;
}

// The job identifier serves as the endpoint identifier, under which complete() later looks for the
// connection that resulted. The service connection is made on first use and shared by all jobs; if
// it cannot be made, the job goes on unannounced.
void announceToDaemon(uint64_t jobID, const net::nw_endpoint_t& endpoint, const net::nw_parameters_t& parameters) {
    auto& service = ownServiceConnection();
    if (!service) {
        service = qpc_connection_create_mach_service(kOwnServiceName, dispatch::Queue::main(), 0);
        if (!service) return;
        qpc_connection_set_event_handler(service, [](qpc_object_t) {});
        qpc_connection_resume(service);
    }
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kRequestConnectionStart);
    qpc_dictionary_set_uint64(message, "endpoint_id", jobID);
    if (auto e = net::nw_endpoint_copy_dictionary(endpoint)) qpc_dictionary_set_value(message, "network_endpoint", e);
    qpc_dictionary_set_value(message, "parameters", net::nw_parameters_copy_dictionary(parameters));
    qpc_connection_send_message(service, message);
}

// The TCP connection announced above is cancelled: the daemon-side connection that carried it
// goes too, as it would for any client that cancels its connection. One that a checkout already
// handed to the relaunched client is no longer the daemon's and stays.
void withdrawFromDaemon(uint64_t jobID) {
    auto& service = ownServiceConnection();
    if (!service) return;
    auto message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kRequestConnectionRemove);
    qpc_dictionary_set_uint64(message, "endpoint_id", jobID);
    qpc_connection_send_message(service, message);
}

// Accepts only literal addresses, and so decides whether start() connects directly or resolves a
// host name first.
bool isNumericAddress(const std::string& text) {
    uint8_t buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Empty when the client's connection is not a Connection; the program is then unknown.
std::string peerExecutablePath(const NETClient& client) {
    if (auto connection = std::dynamic_pointer_cast<Connection>(client.connection()))
        return connection->peer().executablePath;
    return {};
}

}  // namespace

// Gives null unless the connection's parameters carry a launch-on-demand label. The new job is in
// the live list at once, which keeps it alive until destroy(), but it does nothing before run().
std::shared_ptr<NETOnDemandJob> NETOnDemandJob::initWithConnection(const std::shared_ptr<NETClientConnection>& connection) {
    if (!connection) return nullptr;
    auto parameters = connection->parameters();
    if (!parameters || !parameters->launchOnDemandLabel) return nullptr;
    std::shared_ptr<NETOnDemandJob> job(new NETOnDemandJob);
    job->connection_ = connection;
    job->parameters_ = parameters;
    job->endpoint_ = connection->networkEndpoint();
    job->label_ = *parameters->launchOnDemandLabel;
    if (auto client = connection->client()) {
        job->pid_ = client->pid();
        // The program the daemon identified, not the command name the process gave itself: the
        // agent's token for a program must launch that program only.
        snprintf(job->procname_, sizeof job->procname_, "%.*s", int(kMaxProcessNameLength), client->program().c_str());
        job->executablePath_ = peerExecutablePath(*client);
        job->bundle_ = client->bundle();
    }
    job->state_ = kStateCheckedIn;
    job->jobID_ = nextJobID();
    liveJobs().push_back(job);
    return job;
}

NETOnDemandJob::~NETOnDemandJob() {
    if (tcpConnection_) tcpConnection_->cancel();
    if (resolver_) resolver_->cancel();
}

// Path and bundle must both match, and a job whose path was never learned belongs to nobody.
bool NETOnDemandJob::belongsToClientProgram(const NETClient& client) const {
    if (executablePath_.empty()) return false;
    return peerExecutablePath(client) == executablePath_ && client.bundle() == bundle_;
}

void NETOnDemandJob::run() {
    std::weak_ptr<NETOnDemandJob> weak = shared_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto job = weak.lock()) job->start();
    });
}

void NETOnDemandJob::start() {
    auto text = description();
    // Lets a job start once only: a second run() finds the state past checked in and is ignored.
    if (state_ != kStateCheckedIn) {
        trelvo_log(TRELVO_LOG_ERR, "%s obsolete or duplicate job entry, ignoring: %s", "run",
                   text.c_str());
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s executing ondemand job: %s", "run", text.c_str());
    jobParameters_ = net::nw_parameters_copy(parameters_);
    if (!jobParameters_) return;
    // Written to the copy, so the client's own parameters, which complete() sends to the agent, do
    // not get this identifier.
    jobParameters_->launchOnDemandJobID = jobID_;
    std::string address;
    uint16_t port = 0;
    if (!endpointAddress(endpoint_, &address, &port)) {
        // Nothing to connect to: the client is still launched, with the connection reported gone.
        trelvo_log(TRELVO_LOG_ERR, "%s ondemand job %s: no TCP connection to its endpoint", "run", text.c_str());
        // complete() ignores a job that is not connecting, so the state must move on first or the
        // launch would never be requested.
        state_ = kStateConnecting;
        complete(kEventDisconnected);
        return;
    }
    state_ = kStateConnecting;
    if (isNumericAddress(address)) {
        connectTo(address, port);
        return;
    }
    // A host name: resolved first, the first address is the one connected to.
    resolver_ = net::HostResolver::create(address);
    if (!resolver_) {
        complete(kEventDisconnected);
        return;
    }
    std::weak_ptr<NETOnDemandJob> weak = shared_from_this();
    resolver_->setClient([weak, port](net::HostResolver& host, int32_t, int32_t domain, int32_t) {
        auto job = weak.lock();
        // A late callback from a resolver that was dropped or replaced must not act on the job.
        if (!job || job->resolver_.get() != &host) return;
        auto addresses = host.hasResolved() && domain == net::kHostErrorDomainNone ? host.addresses()
                                                                                    : std::vector<std::string>{};
        job->resolver_->cancel();
        job->resolver_ = nullptr;
        if (addresses.empty()) {
            trelvo_log(TRELVO_LOG_ERR, "%s ondemand job %s: host of its endpoint not resolved", "run",
                       job->description().c_str());
            job->complete(kEventDisconnected);
            return;
        }
        job->connectTo(addresses.front(), port);
    });
    resolver_->schedule(dispatch::Queue::main());
    // A lookup that fails to start completes the job here, rather than leaving it connecting with
    // no callback to wait for.
    if (!resolver_->start({}).ok()) {
        resolver_ = nullptr;
        complete(kEventDisconnected);
    }
}

// The job owns the TCP connection, so the event handler holds the job only weakly; a strong
// reference would form a cycle. start() must have made jobParameters_ before this is called.
void NETOnDemandJob::connectTo(const std::string& address, uint16_t port) {
    auto tcp = net::TcpConnection::create(address, port, dispatch::Queue::main());
    if (!tcp) {
        complete(kEventDisconnected);
        return;
    }
    tcp->setTls(jobParameters_->tls);
    tcp->setMultipath(jobParameters_->multipath);
    tcpConnection_ = tcp;
    std::weak_ptr<NETOnDemandJob> weak = shared_from_this();
    tcp->setEventHandler([weak](net::TcpConnection&, int event, const void*) {
        if (auto job = weak.lock()) job->handleEvent(uint32_t(event));
    });
    // Announced before the start, so the request is on its way before an event can make complete()
    // look for the carrying connection.
    announceToDaemon(jobID_, endpoint_, jobParameters_);
    tcp->start();
}

// Only the first connect or disconnect counts. When a connection opens and later drops, the first
// event completes the job and the second finds it completed and does nothing.
void NETOnDemandJob::handleEvent(uint32_t event) {
    auto text = description();
    trelvo_log(TRELVO_LOG_DEBUG, "%s ondemand job %s got event %d", __func__, text.c_str(), int(event));
    if ((event != kEventConnected && event != kEventDisconnected) || state_ != kStateConnecting) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s ondemand job %s: event %d while in state %d, noop", __func__, text.c_str(),
                   int(event), state_);
        return;
    }
    complete(event);
}

// Gets past its first line at most once per job, since the state leaves connecting straight away.
// A failed connection takes the same path as an open one: the message to the agent does not say
// which it was, and result_ keeps it for copyTcpDestinationState().
void NETOnDemandJob::complete(uint32_t event) {
    if (state_ != kStateConnecting) return;
    state_ = kStateCompleted;
    result_ = event;
    // The daemon's own connection that carries the TCP connection, under the job's identifier.
    // The connection the job already holds stays when none is found: it is what the relaunched
    // client checks out.
    if (auto self = NETClient::clientForPID(int32_t(getpid())))
        if (auto carrier = std::dynamic_pointer_cast<NETClientConnection>(self->endpointForID(jobID_)))
            connection_ = carrier;
    auto text = description();
    auto agent = NETClient::userEventAgentClient();
    uint64_t token = tokenForClient(procname_);
    // Without an agent or a token no launch is requested, but the job stays completed and in the
    // list, so the finders still return it.
    if (!agent || token == 0) {
        trelvo_log(TRELVO_LOG_ERR, "%s ondemand job: %s no user event agent (%p) or no token on record", "handleEvent",
                   text.c_str(), static_cast<void*>(agent.get()));
        return;
    }
    auto message = qpc_dictionary_create();
    // The agent only launches the client, which checks its connection out and connects itself.
    auto parameters = NETProxyParametersWithoutCredentials(net::nw_parameters_copy_dictionary(parameters_));
    if (!message) {
        trelvo_log(TRELVO_LOG_ERR, "%s ondemand job: %s failed to alloc msg", "handleEvent", text.c_str());
        return;
    }
    qpc_dictionary_set_uint64(message, "type", kMessageLaunch);
    qpc_dictionary_set_uint64(message, "event_token", token);
    if (parameters) qpc_dictionary_set_value(message, "parameters", parameters);
    trelvo_log(TRELVO_LOG_DEBUG, "%s ondemand job : %s posting msg", "handleEvent", text.c_str());
    agent->sendMessage(message);
}

void NETOnDemandJob::destroy() {
    // The set may hold the last reference.
    auto self = shared_from_this();
    // A TCP connection exists only after connectTo(), which also announced it, so only then is
    // there something to withdraw.
    if (tcpConnection_) {
        tcpConnection_->cancel();
        tcpConnection_ = nullptr;
        withdrawFromDaemon(jobID_);
    }
    if (resolver_) {
        resolver_->cancel();
        resolver_ = nullptr;
    }
    // The connection may still point back at the job; a destroyed job keeps nothing alive.
    connection_ = nullptr;
    auto& jobs = liveJobs();
    jobs.erase(std::remove(jobs.begin(), jobs.end(), self), jobs.end());
}

std::string NETOnDemandJob::description() const {
    char* parameters = trelvo_copy_network_parameters_description(nullptr, 0, parameters_);
    std::string text = trelvo_format("%p (state/procname/label/all): %d/%s/%s/%s", static_cast<const void*>(this),
                                     state_, procname_, label_.c_str(), parameters ? parameters : "<NULL>");
    free(parameters);
    return text;
}

uint64_t NETOnDemandJob::tcpConnectionError() const { return tcpConnection_ ? uint64_t(tcpConnection_->error()) : 0; }

// Null until connectTo() has made a connection, and so also for a host that did not resolve. The
// event is the one complete() recorded; the error is read from the connection at the time of the
// call.
qpc_object_t NETOnDemandJob::copyTcpDestinationState() const {
    if (!tcpConnection_) return nullptr;
    auto state = qpc_dictionary_create();
    qpc_dictionary_set_string(state, "address", tcpConnection_->address().c_str());
    qpc_dictionary_set_uint64(state, "port", tcpConnection_->port());
    qpc_dictionary_set_uint64(state, "event", result_);
    qpc_dictionary_set_uint64(state, "error", uint64_t(tcpConnection_->error()));
    return state;
}

std::shared_ptr<NETOnDemandJob> NETOnDemandJob::findByJobID(uint64_t jobID) {
    for (const auto& job : liveJobs())
        if (job->jobID_ == jobID) return job;
    return nullptr;
}

// The stored name is cut to 15 characters and a broker's to 16: only the stored part is compared,
// or a process with a long name would never find its own job.
std::shared_ptr<NETOnDemandJob> NETOnDemandJob::findByProcess(const char* procname, const char* label) {
    // No name (a client that could not be identified) is nobody's job.
    if (!procname || !*procname || !label) return nullptr;
    // Names are compared without regard to case, labels exactly. The first match wins, which is
    // the oldest job, as new ones are added at the end.
    for (const auto& job : liveJobs())
        if (strncasecmp(job->procname_, procname, kMaxProcessNameLength) == 0 && job->label_ == label) return job;
    return nullptr;
}

std::shared_ptr<NETOnDemandJob> NETOnDemandJob::findByProcess(const char* procname, const char* label,
                                                              const NETClient& client, bool checkout) {
    if (!procname || !*procname || !label) return nullptr;
    const auto executable = peerExecutablePath(client);
    for (const auto& job : liveJobs()) {
        if (strncasecmp(job->procname_, procname, kMaxProcessNameLength) != 0 || job->label_ != label) continue;
        // A checkout goes through belongsToClientProgram(), which refuses a job with no recorded
        // path. Other lookups compare path and bundle directly, so there an unknown path equals
        // another unknown one.
        if (checkout ? job->belongsToClientProgram(client)
                     : job->executablePath_ == executable && job->bundle_ == client.bundle())
            return job;
    }
    return nullptr;
}

void NETOnDemandJob::addClientToken(const char* procname, uint64_t token) {
    if (!procname) return;
    auto& table = tokenTable();
    if (!table) table = qpc_dictionary_create();
    qpc_dictionary_set_uint64(table, procname, token);
}

// Searches by value, as the table is keyed by name. Returning false ends the walk at the first
// match, and the entry is removed only afterwards, so the table does not change while it is
// walked.
void NETOnDemandJob::removeClientToken(uint64_t token) {
    auto& table = tokenTable();
    if (!table) return;
    std::string found;
    qpc_dictionary_apply(table, [&](const char* key, const qpc_object_t& value) {
        if (qpc_get_type(value) == QPC_TYPE_UINT64 && qpc_uint64_get_value(value) == token) {
            found = key;
            return false;
        }
        return true;
    });
    if (!found.empty()) qpc_dictionary_set_value(table, found.c_str(), nullptr);
}

uint64_t NETOnDemandJob::tokenForClient(const char* procname) {
    auto& table = tokenTable();
    // 0 is the answer for no token, which complete() relies on, so it cannot serve as a token
    // itself.
    if (!table || !procname || !*procname) return 0;
    return qpc_dictionary_get_uint64(table, procname);
}

void NETOnDemandJob::addClientTokens(const qpc_object_t& tokens) {
    if (qpc_get_type(tokens) != QPC_TYPE_DICTIONARY) return;
    auto& table = tokenTable();
    // The first set is copied whole; later ones are merged in, and a name already present takes
    // the new token.
    if (!table) {
        table = qpc_copy(tokens);
        return;
    }
    qpc_dictionary_apply(tokens, [&](const char* key, const qpc_object_t& value) {
        qpc_dictionary_set_value(table, key, value);
        return true;
    });
}

// Null as long as no token has been added.
qpc_object_t NETOnDemandJob::copyClientTokens() { return tokenTable(); }

void NETOnDemandJob::resetForTesting() {
    auto& jobs = liveJobsStorage();
    if (jobs) {
        // With the jobs moved out first, their destructors run when gone leaves scope, after the
        // storage pointer is already null, and not while the list itself is being deleted.
        auto gone = std::move(*jobs);
        delete jobs;
        jobs = nullptr;
    }
    tokenTable() = nullptr;
    if (auto& service = ownServiceConnection()) {
        qpc_connection_cancel(service);
        service = nullptr;
    }
}
