/*
 * Runs each client's named jobs once, inside a time window and, if asked, when the network is up.
 * Adding a job or registering a client arms a timer through armLocked; examine then looks the job
 * up again and either arms another look or marks it as run, saves, and hands an event to the
 * client's handler. Jobs not yet run are kept in one property list per client, which the next
 * registration under that name reads back. One lock guards all of this state and is released
 * before a handler is called.
 */
#include "kestros/qpc/BackgroundTaskAgent.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::qpc::bta {

namespace {

constexpr const char* kJobsFolder = "/var/db/kestros/bta";

// A job that has run stays in memory, still listed and readable, until it is removed or its client
// unregistered, but it is no longer written to the file.
struct Job {
    qpc_object_t criteria;
    uint64_t generation = 0;
    bool ran = false;
};

struct Client {
    // May be null; the handler then runs on the agent's timer queue.
    dispatch::QueuePtr queue;
    Handler handler;
    std::map<std::string, Job> jobs;
};

struct Agent {
    std::mutex m;
    std::map<std::string, Client> clients;
    bool network = true;
    // Shared by all jobs rather than counted per job: one removed and added again under the same
    // name gets a fresh number, so a timer left from the first cannot match the second.
    uint64_t nextGeneration = 1;
    dispatch::QueuePtr timerQueue = dispatch::Queue::createSerial("kestros.qpc.bta");
};

// Held through a pointer so the singleton reset can delete the agent and the next call to agent()
// can build a new one.
Agent*& agentSlot() {
    static Agent* a = nullptr;
    return a;
}

Agent& agent() {
    static std::once_flag once;
    // The reset is registered once per process, though agents may be made many times.
    std::call_once(once, [] {
        registerSingletonReset([] {
            delete agentSlot();
            agentSlot() = nullptr;
        });
    });
    static std::mutex m;
    std::lock_guard l(m);
    if (!agentSlot()) agentSlot() = new Agent;
    return *agentSlot();
}

// A client name becomes a file name: only its own characters, never a path.
bool validName(const std::string& name) {
    // "com.example.sync" passes; "a/b", "." and ".." do not. With ".plist" added, a file name has
    // at most 206 characters.
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    // unsigned char matters: std::isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Only for names registerClient has accepted. The other callers keep to this by finding the client
// in the map first.
std::filesystem::path fileOf(const std::string& client) { return root::path(kJobsFolder) / (client + ".plist"); }

// Plain numbers are taken as absolute time already, while a date object holds nanoseconds since
// 1970 and is converted: 1500000000 becomes 1.5 seconds before the change of epoch. A missing key
// or another type means no bound.
std::optional<double> dateOf(const qpc_object_t& criteria, const char* key) {
    auto v = criteria ? criteria->get(key) : nullptr;
    if (!v) return std::nullopt;
    if (v->type() == Type::Double) return v->doubleValue();
    if (v->type() == Type::Int64) return double(v->int64Value());
    if (v->type() == Type::Date) return time::absoluteTimeFromUnix(double(qpc_date_get_value(v)) / 1e9);
    return std::nullopt;
}

// Called with the agent's lock held.
void saveLocked(const std::string& clientName, const Client& c) {
    plist::Dictionary d;
    for (const auto& [name, job] : c.jobs) {
        // Leaving these out is what stops a finished job from running again after a restart.
        if (job.ran) continue;
        auto v = toPlist(job.criteria);
        if (v) d.set(name, std::move(*v));
    }
    std::error_code ec;
    // The result is not checked here: if the folder is missing, the write below fails and is
    // logged.
    std::filesystem::create_directories(root::path(kJobsFolder), ec);
    auto bytes = plist::encodeBinary(d.freeze());
    if (!bytes) return;
    if (auto st = root::writeFileAtomically(fileOf(clientName),
                                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                            0600);
        !st)
        log::message(log::kErr, "background tasks: cannot keep the jobs of {}: {}", clientName, st.error().description());
}

void examine(const std::string& clientName, const std::string& jobName, uint64_t generation);

// Arms the job's next look: at its window start, or at its window end while it waits for the
// network. Called with the lock held.
void armLocked(Agent& a, const std::string& clientName, const std::string& jobName, Job& job) {
    // Taken before any return, so an older timer is void even when no new one is set.
    job.generation = a.nextGeneration++;
    double now = time::absoluteTime();
    auto start = dateOf(job.criteria, kBTAWindowStart);
    auto end = dateOf(job.criteria, kBTAWindowEnd);
    // With now at 100, a start of 160 gives a delay of 60. With no start, the network needed but
    // down and an end of 200, the delay is 100. In the remaining cases the job is looked at right
    // away.
    double at = now;
    if (start && *start > now) {
        at = *start;
    } else if (job.criteria->getBool(kBTANetworkRequired).value_or(false) && !a.network) {
        // No timer is needed: setNetworkAvailable arms the job again when the network changes.
        if (!end) return;  // waits for the network alone
        at = std::max(now, *end);
    }
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(at - now));
    uint64_t gen = job.generation;
    // Captures names and a number, not references, because the job or client may be erased before
    // the timer fires.
    a.timerQueue->after(delay, [clientName, jobName, gen] { examine(clientName, jobName, gen); });
}

void examine(const std::string& clientName, const std::string& jobName, uint64_t generation) {
    Agent& a = agent();
    dispatch::QueuePtr queue;
    Handler handler;
    qpc_object_t event;
    {
        std::lock_guard l(a.m);
        auto c = a.clients.find(clientName);
        if (c == a.clients.end() || !c->second.handler) return;
        auto j = c->second.jobs.find(jobName);
        // The job was removed, armed again since, or has already run.
        if (j == c->second.jobs.end() || j->second.generation != generation || j->second.ran) return;
        Job& job = j->second;
        double now = time::absoluteTime();
        auto start = dateOf(job.criteria, kBTAWindowStart);
        auto end = dateOf(job.criteria, kBTAWindowEnd);
        // The clock may read earlier than the timer assumed, so the start is checked again and the
        // wait renewed.
        if (start && *start > now) {
            armLocked(a, clientName, jobName, job);
            return;
        }
        bool needsNetwork = job.criteria->getBool(kBTANetworkRequired).value_or(false);
        bool expired = end && now >= *end;
        // The end of the window outranks the network: with an end of 200, a job without network
        // waits at 150 but runs at 200, its event marked expired and without network.
        if (needsNetwork && !a.network && !expired) {
            armLocked(a, clientName, jobName, job);
            return;
        }
        // Marked and saved before delivery, so a process that dies in the handler does not find
        // the job in its saved file next time.
        job.ran = true;
        saveLocked(clientName, c->second);
        event = qpc_dictionary_create();
        qpc_dictionary_set_int64(event, kBTAEventStatus, 0);
        qpc_dictionary_set_bool(event, kBTAEventExpired, expired);
        qpc_dictionary_set_bool(event, kBTAEventNetwork, a.network);
        if (auto ctx = qpc_dictionary_get_value(job.criteria, kBTAUserContext))
            qpc_dictionary_set_value(event, kBTAUserContext, ctx);
        queue = c->second.queue;
        handler = c->second.handler;
    }
    // Works on copies after the lock is released, so the handler may call addJob or removeJob
    // without deadlock.
    auto deliver = [handler, jobName, event] { handler(jobName, event); };
    if (queue) {
        queue->async(deliver);
    } else {
        deliver();
    }
}

}  // namespace

void registerClient(const std::string& clientName, dispatch::QueuePtr queue, Handler handler) {
    if (!validName(clientName)) {
        log::message(log::kErr, "background tasks: refused the client name \"{}\"", clientName);
        return;
    }
    Agent& a = agent();
    std::lock_guard l(a.m);
    Client& c = a.clients[clientName];
    c.queue = std::move(queue);
    c.handler = std::move(handler);
    // A client registering again in the same process only swaps its queue and handler; reading the
    // file would overwrite the jobs it has in memory.
    if (!c.jobs.empty()) return;
    // Jobs an earlier run of this client left.
    auto stored = plist::readFile(fileOf(clientName));
    if (!stored) return;
    if (!stored->isDictionary()) {
        log::message(log::kErr, "background tasks: the jobs of {} do not read; starting without them", clientName);
        return;
    }
    for (const auto& [name, criteria] : stored->entries()) {
        if (!criteria.isDictionary()) continue;
        Job& job = c.jobs[name];
        job.criteria = fromPlist(criteria);
        // Jobs whose start passed while the process was away are looked at immediately; others
        // wait for their window.
        armLocked(a, clientName, name, job);
    }
}

void unregisterClient(const std::string& clientName) {
    Agent& a = agent();
    std::lock_guard l(a.m);
    // Only memory is cleared. The file stays, so registering the name again brings back the
    // unfinished jobs, and timers still pending find no client and return.
    a.clients.erase(clientName);
}

Status addJob(const std::string& clientName, const std::string& jobName, const qpc_object_t& criteria) {
    if (jobName.empty()) return Error::posix(EINVAL, "a job needs a name");
    if (!criteria || qpc_get_type(criteria) != QPC_TYPE_DICTIONARY)
        return Error::posix(EINVAL, "a job's criteria are a dictionary");
    Agent& a = agent();
    std::lock_guard l(a.m);
    auto c = a.clients.find(clientName);
    if (c == a.clients.end()) return Error::posix(ENOENT, "no client " + clientName + " is registered");
    // Adding under an existing name replaces that job. Clearing ran below lets a finished one run
    // again.
    Job& job = c->second.jobs[jobName];
    job.criteria = criteria->copy();
    job.ran = false;
    saveLocked(clientName, c->second);
    armLocked(a, clientName, jobName, job);
    return {};
}

void removeJob(const std::string& clientName, const std::string& jobName) {
    Agent& a = agent();
    std::lock_guard l(a.m);
    auto c = a.clients.find(clientName);
    if (c == a.clients.end()) return;
    // The file is rewritten only if a job was really removed. Its pending timer then finds nothing
    // and returns.
    if (c->second.jobs.erase(jobName)) saveLocked(clientName, c->second);
}

std::vector<std::string> jobNames(const std::string& clientName) {
    Agent& a = agent();
    std::lock_guard l(a.m);
    std::vector<std::string> names;
    auto c = a.clients.find(clientName);
    if (c == a.clients.end()) return names;
    // In name order, with jobs that have already run included.
    for (const auto& [name, job] : c->second.jobs) names.push_back(name);
    return names;
}

qpc_object_t copyJobCriteria(const std::string& clientName, const std::string& jobName) {
    Agent& a = agent();
    std::lock_guard l(a.m);
    auto c = a.clients.find(clientName);
    if (c == a.clients.end()) return nullptr;
    auto j = c->second.jobs.find(jobName);
    return j == c->second.jobs.end() ? nullptr : j->second.criteria->copy();
}

void setNetworkAvailable(bool available) {
    Agent& a = agent();
    std::lock_guard l(a.m);
    // Only a real change arms the jobs again. When the network returns at 150, a job that was
    // waiting for its end at 200 is looked at immediately.
    if (a.network == available) return;
    a.network = available;
    for (auto& [clientName, c] : a.clients)
        for (auto& [jobName, job] : c.jobs)
            if (!job.ran) armLocked(a, clientName, jobName, job);
}

bool networkAvailable() {
    Agent& a = agent();
    std::lock_guard l(a.m);
    return a.network;
}

}  // namespace kestros::qpc::bta
