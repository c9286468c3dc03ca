/*
 * Turns property lists into checked job descriptions and back. loadJobDescriptions() hands each
 * .plist file of the device root to readFile(), which bounds its size and passes the decoded value
 * to parse(); toValue() is the way back. parse() stops at the first bad key, and its errors carry
 * the label once that is known. A file that fails is logged and skipped, so one bad description
 * does not keep the other jobs from loading.
 */
#include "kestros/launch/JobDescription.h"

#include <sys/un.h>

#include <algorithm>
#include <set>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace kestros::launch {

namespace {

// A description is a small file; anything bigger is not one.
constexpr size_t kMaxDescriptionBytes = 1 << 20;
constexpr size_t kMaxListEntries = 256;

Error invalid(const std::string& label, std::string what) {
    return launchError(LaunchError::InvalidDescription,
                       label.empty() ? what : "job " + label + ": " + what);
}

// The length is measured on the whole address built from the name, in its Mach form for both
// kinds. An address that fills sun_path exactly still passes, so its users must go by its length
// and not expect a closing NUL.
bool isValidServiceName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.find('/') != std::string_view::npos) return false;
    return serviceAddress(ServiceKind::Mach, name).size() <= sizeof(sockaddr_un{}.sun_path);
}

// A missing key gives an empty list, which callers cannot tell from an empty array. One element
// that is not a string fails the whole list.
Result<std::vector<std::string>> stringArray(const plist::Value& dict, const char* key,
                                             const std::string& label) {
    std::vector<std::string> out;
    const plist::Value* v = dict.get(key);
    if (!v) return out;
    if (!v->isArray()) return invalid(label, std::string(key) + " is not an array");
    if (v->size() > kMaxListEntries) return invalid(label, std::string(key) + " has too many entries");
    for (const auto& e : v->elements()) {
        if (!e.isString()) return invalid(label, std::string(key) + " holds a value that is not a string");
        out.push_back(e.stringValue());
    }
    return out;
}

Result<bool> boolKey(const plist::Value& dict, const char* key, const std::string& label) {
    const plist::Value* v = dict.get(key);
    if (!v) return false;
    if (!v->isBool()) return invalid(label, std::string(key) + " is not a boolean");
    return v->boolValue();
}

}  // namespace

Error launchError(LaunchError code, std::string description) {
    return Error(kLaunchErrorDomain, int64_t(code), std::move(description));
}

// The launcher names the job's log file after the label, so leaving out '/' keeps that file in its
// folder. Plain ranges do not depend on the locale, as isalnum() would. "com.example.sync-2"
// passes; ".hidden" and "a b" fail.
bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '.') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

// The comparison is exact, with no prefix or pattern match. The launcher asks this of its idle and
// waiting jobs at each post, to start those that match.
bool JobDescription::matchesNotification(std::string_view name) const {
    auto it = launchEvents.find(kNotificationStream);
    if (it == launchEvents.end()) return false;
    for (const auto& [event, match] : it->second)
        if (const plist::Value* n = match.get("Notification"); n && n->isString() && n->stringValue() == name)
            return true;
    return false;
}

// Gives one entry per event, so a notification named by two events appears twice.
std::vector<std::string> JobDescription::matchingNotifications() const {
    std::vector<std::string> out;
    auto it = launchEvents.find(kNotificationStream);
    if (it == launchEvents.end()) return out;
    for (const auto& [event, match] : it->second)
        if (auto n = match.getString("Notification")) out.push_back(*n);
    return out;
}

// The order of steps matters: the label comes first so that later errors can name the job, and the
// services come before StartMessage, which depends on them. Unknown keys are ignored.
Result<JobDescription> JobDescription::parse(const plist::Value& value) {
    if (!value.isDictionary()) return invalid("", "the description is not a dictionary");
    JobDescription job;
    const plist::Value* label = value.get("Label");
    if (!label || !label->isString()) return invalid("", "Label is missing or not a string");
    if (!isValidLabel(label->stringValue()))
        return invalid("", "Label \"" + label->stringValue().substr(0, 64) + "\" is not a valid label");
    job.label = label->stringValue();
    const std::string& l = job.label;

    auto args = stringArray(value, "ProgramArguments", l);
    if (!args) return args.error();
    job.arguments = std::move(*args);
    // Program wins over the first argument, which is then just argv[0]. With ProgramArguments
    // "/usr/bin/a", "-v" and no Program, "/usr/bin/a" runs. A Program that is present but empty
    // does not fall back; it is refused below.
    if (const plist::Value* p = value.get("Program")) {
        if (!p->isString()) return invalid(l, "Program is not a string");
        job.program = p->stringValue();
    } else if (!job.arguments.empty()) {
        job.program = job.arguments.front();
    }
    if (job.program.empty()) return invalid(l, "neither Program nor ProgramArguments names a program");
    if (job.program.front() != '/') return invalid(l, "Program " + job.program + " is not an absolute path");
    // execve() takes C strings, so a NUL would cut the path short of what was checked here.
    if (job.program.find('\0') != std::string::npos) return invalid(l, "Program contains a NUL byte");
    if (job.arguments.empty()) job.arguments.push_back(job.program);
    for (const auto& a : job.arguments)
        if (a.find('\0') != std::string::npos) return invalid(l, "ProgramArguments holds a NUL byte");

    for (auto [key, kind] : {std::pair{"QPCServices", ServiceKind::Qpc}, std::pair{"MachServices", ServiceKind::Mach}}) {
        auto names = stringArray(value, key, l);
        if (!names) return names.error();
        for (auto& n : *names) {
            if (!isValidServiceName(n)) return invalid(l, std::string(key) + " holds an invalid name \"" + n.substr(0, 64) + "\"");
            ServiceName s{kind, n};
            if (std::find(job.services.begin(), job.services.end(), s) != job.services.end())
                return invalid(l, std::string(key) + " names " + n + " twice");
            job.services.push_back(std::move(s));
        }
    }

    // A missing key writes false as well, so a default of true in the struct would not survive
    // this loop.
    for (auto [key, out] : {std::pair{"KeepAlive", &job.keepAlive}, std::pair{"RunAtLoad", &job.runAtLoad},
                            std::pair{"EnableTransactions", &job.enableTransactions},
                            std::pair{"NotifyOnStart", &job.notifyOnStart}}) {
        auto b = boolKey(value, key, l);
        if (!b) return b.error();
        *out = *b;
    }

    if (const plist::Value* t = value.get("ExitTimeOut")) {
        if (!t->isNumber()) return invalid(l, "ExitTimeOut is not a number");
        double s = t->asDouble();
        // The negated range also refuses NaN, for which both comparisons are false. With 0, the
        // launcher's SIGKILL is due right after its SIGTERM.
        if (!(s >= 0 && s <= 3600)) return invalid(l, "ExitTimeOut must lie between 0 and 3600 seconds");
        job.exitTimeOut = s;
    }

    if (const plist::Value* m = value.get("StartMessage")) {
        if (!m->isNumber() || plist::isFloatKind(m->numberKind())) return invalid(l, "StartMessage is not an integer");
        // A large unsigned value could turn negative in asInt64(), so only signed kinds are asked
        // for their sign.
        const bool negative = !plist::isUnsignedKind(m->numberKind()) && m->asInt64() < 0;
        // Makes the narrowing cast below keep the value: -2147483648 and 2147483647 pass,
        // 2147483648 is refused.
        if (negative ? m->asInt64() < INT32_MIN : m->asUInt64() > uint64_t(INT32_MAX))
            return invalid(l, "StartMessage does not fit a 32-bit message id");
        // The launcher makes one start message per Mach service, so without such a service none
        // would be sent.
        if (std::none_of(job.services.begin(), job.services.end(),
                         [](const ServiceName& s) { return s.kind == ServiceKind::Mach; }))
            return invalid(l, "StartMessage needs a Mach service to queue it on");
        job.startMessage = int32_t(m->asInt64());
    }

    if (const plist::Value* env = value.get("EnvironmentVariables")) {
        if (!env->isDictionary()) return invalid(l, "EnvironmentVariables is not a dictionary");
        if (env->size() > kMaxListEntries) return invalid(l, "EnvironmentVariables has too many entries");
        for (const auto& [k, v] : env->entries()) {
            if (!v.isString()) return invalid(l, "EnvironmentVariables." + k + " is not a string");
            // The launcher joins each pair as name=value: the name "A=B" with the value "C" would
            // read back as A with the value "B=C". An empty value is allowed.
            if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos ||
                v.stringValue().find('\0') != std::string::npos)
                return invalid(l, "EnvironmentVariables holds an invalid entry");
            job.environment[k] = v.stringValue();
        }
    }

    if (const plist::Value* u = value.get("UserName")) {
        if (!u->isString()) return invalid(l, "UserName is not a string");
        // The user must be known when the description is read. The launcher looks the name up
        // again at each start, and only when it runs as root.
        if (!root::user(u->stringValue())) return invalid(l, "UserName " + u->stringValue().substr(0, 64) + " is not a device user");
        job.userName = u->stringValue();
    }

    if (const plist::Value* ev = value.get("LaunchEvents")) {
        if (!ev->isDictionary()) return invalid(l, "LaunchEvents is not a dictionary");
        for (const auto& [stream, events] : ev->entries()) {
            if (!events.isDictionary()) return invalid(l, "LaunchEvents." + stream + " is not a dictionary");
            if (events.size() > kMaxListEntries) return invalid(l, "LaunchEvents." + stream + " has too many events");
            auto& out = job.launchEvents[stream];
            for (const auto& [name, match] : events.entries()) {
                if (!match.isDictionary())
                    return invalid(l, "LaunchEvents." + stream + "." + name + " is not a dictionary");
                // Only this stream's content is checked, as the notification lookups above read
                // it. Events of other streams need only be dictionaries and are kept as they came.
                if (stream == kNotificationStream) {
                    auto n = match.getString("Notification");
                    if (!n || n->empty() || n->size() > 1024)
                        return invalid(l, "LaunchEvents." + stream + "." + name + " names no notification");
                }
                out[name] = match;
            }
        }
    }
    return job;
}

Result<JobDescription> JobDescription::readFile(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return Error::posix(ec.value(), path.string() + ": " + ec.message());
    // Checked before the file is decoded; exactly 1048576 bytes still passes.
    if (size > kMaxDescriptionBytes) return invalid("", path.string() + " is too large for a job description");
    auto v = plist::readFile(path);
    if (!v) return Error(v.error()).set("Path", path.string());
    return parse(*v);
}

// Writes the parsed form, not the source: Program and ProgramArguments both appear even if the
// input had just one, and the booleans and the timeout are written even at their defaults. Empty
// optional parts are left out.
plist::Value JobDescription::toValue() const {
    plist::Dictionary d;
    d.set("Label", label);
    d.set("Program", program);
    plist::Array args;
    for (const auto& a : arguments) args.append(a);
    d.set("ProgramArguments", std::move(args));
    plist::Array qpc, mach;
    for (const auto& s : services) (s.kind == ServiceKind::Qpc ? qpc : mach).append(s.name);
    if (qpc.size()) d.set("QPCServices", std::move(qpc));
    if (mach.size()) d.set("MachServices", std::move(mach));
    d.set("KeepAlive", keepAlive);
    d.set("RunAtLoad", runAtLoad);
    d.set("EnableTransactions", enableTransactions);
    d.set("NotifyOnStart", notifyOnStart);
    d.set("ExitTimeOut", exitTimeOut);
    if (!environment.empty()) {
        plist::Dictionary env;
        for (const auto& [k, v] : environment) env.set(k, v);
        d.set("EnvironmentVariables", std::move(env));
    }
    if (!userName.empty()) d.set("UserName", userName);
    if (startMessage) d.set("StartMessage", plist::Value::number(*startMessage, plist::NumberKind::Int));
    if (!launchEvents.empty()) {
        plist::Dictionary streams;
        for (const auto& [stream, events] : launchEvents) {
            plist::Dictionary e;
            for (const auto& [name, match] : events) e.set(name, match);
            streams.set(stream, std::move(e));
        }
        d.set("LaunchEvents", std::move(streams));
    }
    return std::move(d).freeze();
}

// Looks at the folder itself, not at subfolders. A folder that cannot be opened gives an empty
// list with no log line.
std::vector<JobDescription> loadJobDescriptions() {
    std::vector<JobDescription> jobs;
    auto dir = root::path("/System/Library/LaunchDaemons");
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ".plist" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the winner of a conflict predictable. If
    // a.plist and b.plist use the same label, a.plist keeps it.
    std::sort(files.begin(), files.end());
    std::set<std::string> labels;
    // The kind is part of the key, so one name may be served once as QPC and once as Mach.
    std::set<std::pair<int, std::string>> services;
    for (const auto& f : files) {
        auto job = JobDescription::readFile(f);
        if (!job) {
            KESTROS_LOG(log::kErr, "kestros-launcher: skipping {}: {}", f.filename().string(),
                        job.error().localizedDescription());
            continue;
        }
        if (labels.count(job->label)) {
            KESTROS_LOG(log::kErr, "kestros-launcher: skipping {}: label {} is already taken",
                        f.filename().string(), job->label);
            continue;
        }
        bool clash = false;
        for (const auto& s : job->services) {
            if (services.count({int(s.kind), s.name})) {
                KESTROS_LOG(log::kErr, "kestros-launcher: skipping {}: service {} is already served by another job",
                            f.filename().string(), s.name);
                clash = true;
            }
        }
        if (clash) continue;
        // Recorded only once the whole job is accepted: a skipped job reserves nothing, and a
        // later file may still claim its other services.
        labels.insert(job->label);
        for (const auto& s : job->services) services.insert({int(s.kind), s.name});
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace kestros::launch
