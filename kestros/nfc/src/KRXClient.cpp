#include "kestros/nfc/KRXClient.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <map>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/root/Root.h"

namespace kestros::nfc {

namespace {

struct Manager {
    std::mutex m;
    bool available = true;
    krx_testing::AdmissionAnswer admission;
    krx_testing::StopAnswer stop;
    std::vector<krx_testing::Call> calls;
    std::map<std::string, std::shared_ptr<KRXClient>> clients;
    std::map<std::pair<std::string, int64_t>, int64_t> running;
};

Manager& manager() {
    static Manager* m = new Manager;
    return *m;
}

void record(Manager& mgr, const char* op, const std::string& representation, int64_t level) {
    krx_testing::Call call{op, representation, level};
    // One write of a whole line with O_APPEND: lines of two processes never interleave.
    std::error_code ec;
    auto path = root::path(kKRXCallsPath);
    std::filesystem::create_directories(path.parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string line = call.json() + "\n";
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;  // the record is a test aid: a full disk only loses it
        ::close(fd);
    }
    mgr.calls.push_back(std::move(call));
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", int(c));
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::shared_ptr<KRXClient> KRXClient::sharedInstanceWithClientRepresentation(const std::string& representation,
                                                                             std::optional<Error>* error) {
    Manager& mgr = manager();
    std::lock_guard l(mgr.m);
    record(mgr, "sharedInstance", representation, 0);
    if (!mgr.available || representation.empty()) {
        if (error) *error = Error(kKRXErrorDomain, 1, mgr.available ? "Empty client representation" : "Activity manager unavailable");
        return nullptr;
    }
    auto& client = mgr.clients[representation];
    if (!client) client = std::make_shared<KRXClient>(representation);
    return client;
}

bool KRXClient::admissionCheckWithLevel(int64_t level, const plist::Value&, std::optional<Error>* error,
                                        AdmissionHandler handler) {
    Manager& mgr = manager();
    krx_testing::AdmissionAnswer answer;
    {
        std::lock_guard l(mgr.m);
        record(mgr, "admissionCheck", representation_, level);
        answer = mgr.admission;
        if (answer.callError) {
            if (error) *error = *answer.callError;
            return false;
        }
        if (answer.softError && error) *error = *answer.softError;
        if (!answer.answers) return true;
        if (!handler) {
            if (answer.admitted) ++mgr.running[{representation_, level}];
            return true;
        }
    }
    // The activity runs from the moment its admission is told.
    auto deliver = [handler = std::move(handler), admitted = answer.admitted, reason = answer.reason,
                    key = std::make_pair(representation_, level)] {
        if (admitted) {
            Manager& m = manager();
            std::lock_guard l(m.m);
            ++m.running[key];
        }
        handler(admitted, reason);
    };
    auto q = dispatch::Queue::global();
    if (answer.delay.count() > 0) q->after(answer.delay, std::move(deliver));
    else q->async(std::move(deliver));
    return true;
}

bool KRXClient::activityStoppedWithLevel(int64_t level, const plist::Value&, std::optional<Error>* error) {
    Manager& mgr = manager();
    std::lock_guard l(mgr.m);
    record(mgr, "activityStopped", representation_, level);
    if (mgr.stop.callError) {
        if (error) *error = *mgr.stop.callError;
        return false;
    }
    auto it = mgr.running.find({representation_, level});
    if (it == mgr.running.end() || it->second <= 0) {
        if (error) *error = Error(kKRXErrorDomain, 2, fmt::format("No activity running at level {}", level));
        return false;
    }
    --it->second;
    return true;
}

int64_t KRXClient::runningActivities(int64_t level) const {
    Manager& mgr = manager();
    std::lock_guard l(mgr.m);
    auto it = mgr.running.find({representation_, level});
    return it == mgr.running.end() ? 0 : it->second;
}

namespace krx_testing {

std::string Call::json() const {
    return fmt::format(R"({{"op":{},"client":{},"level":{}}})", jsonString(operation), jsonString(representation),
                       level);
}

std::vector<std::string> recordedCallLines() {
    std::vector<std::string> lines;
    std::ifstream in(root::path(kKRXCallsPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void setAvailable(bool available) {
    std::lock_guard l(manager().m);
    manager().available = available;
}

void setAdmissionAnswer(AdmissionAnswer answer) {
    std::lock_guard l(manager().m);
    manager().admission = std::move(answer);
}

void setStopAnswer(StopAnswer answer) {
    std::lock_guard l(manager().m);
    manager().stop = std::move(answer);
}

std::vector<Call> calls() {
    std::lock_guard l(manager().m);
    return manager().calls;
}

void reset() {
    Manager& mgr = manager();
    std::lock_guard l(mgr.m);
    mgr.available = true;
    mgr.admission = {};
    mgr.stop = {};
    mgr.calls.clear();
    mgr.clients.clear();
    mgr.running.clear();
}

}  // namespace krx_testing

}  // namespace kestros::nfc
