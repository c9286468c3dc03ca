// kestrosctl app test: runs one of a running application's named tests through its named-test
// service ("<bundle identifier>.named-tests") and prints the reports and marks the run adds, up
// to its "finished <name> ..." or "failed <name>" report.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppCommands.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::qpc;

// Starts a named test over a message connection and follows it by polling. runAppTest first takes
// a snapshot of the reports already there, asks for the run, and then fetches the report list
// again and again, with firstNewReport picking out what was added since the last fetch. Requests
// go one at a time through ask, which turns the asynchronous reply into a wait, and they share one
// deadline. runApp is the command-line entry and passes in the standard streams.
constexpr const char* kAppUsage =
    "usage: kestrosctl app test BUNDLE NAME [JSON] [--timeout SECONDS]\n"
    "Runs the named test NAME of the running application BUNDLE (JSON: the test's options, an\n"
    "object) and prints each report and mark the run adds, until \"finished NAME ...\" (exit 0) or\n"
    "\"failed NAME\" (exit 1). The application must serve BUNDLE.named-tests; SECONDS (default 60)\n"
    "bound the whole run.\n";

// The pause between two fetches of the report list, so also roughly the longest delay before a
// finished test is noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// One request and its reply, within the time left; none when none came.
std::optional<ObjectPtr> ask(const qpc_connection_t& connection, const dispatch::QueuePtr& queue, const ObjectPtr& message,
                             std::chrono::steady_clock::time_point deadline) {
    // Held by a shared pointer that the reply handler copies: a reply that comes after the
    // deadline then writes to a live slot, though ask has already returned.
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ObjectPtr> reply;
    };
    auto slot = std::make_shared<Slot>();
    qpc_connection_send_message_with_reply(connection, message, queue, [slot](qpc_object_t reply) {
        std::lock_guard l(slot->m);
        slot->reply = reply;
        slot->cv.notify_all();
    });
    std::unique_lock l(slot->m);
    // The predicate also covers a reply that arrives before the wait starts, and wake-ups without
    // a reply.
    slot->cv.wait_until(l, deadline, [&] { return slot->reply.has_value(); });
    return slot->reply;
}

// A missing or non-array "reports" gives an empty list, and entries that yield no string are
// skipped.
std::vector<std::string> reportsOf(const ObjectPtr& reply) {
    std::vector<std::string> out;
    auto list = qpc_dictionary_get_value(reply, "reports");
    if (!list || qpc_get_type(list) != QPC_TYPE_ARRAY) return out;
    const size_t n = qpc_array_get_count(list);
    for (size_t i = 0; i < n; ++i)
        if (const char* s = qpc_string_get_string_ptr(qpc_array_get_value(list, i))) out.emplace_back(s);
    return out;
}

// Where the reports not yet seen start in now: after the longest run of seen's last reports that
// now begins with (the application keeps only its latest reports, so the oldest may be gone).
size_t firstNewReport(const std::vector<std::string>& seen, const std::vector<std::string>& now) {
    // Tries the longest overlap first. With seen a,b,c and now b,c,d, length 3 fails, length 2
    // matches b,c, and the result 2 points at d. With no overlap the result is 0 and the whole
    // list counts as new.
    for (size_t overlap = std::min(seen.size(), now.size()); overlap > 0; --overlap) {
        bool same = true;
        for (size_t i = 0; i < overlap && same; ++i) same = seen[seen.size() - overlap + i] == now[i];
        if (same) return overlap;
    }
    return 0;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// Returns 0 only when the test's finishing report is seen; bad arguments, connection trouble, a
// refused run, a time-out and a failed test give 1. Output goes to the streams passed in.
int runAppTest(const Args& args, std::ostream& out, std::ostream& err) {
    auto failWith = [&](const std::string& message) {
        err << ("kestrosctl: app test: " + message + "\n");
        return 1;
    };
    std::vector<std::string> words;
    double seconds = 60;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--timeout") {
            words.push_back(args[i]);
            continue;
        }
        // Stays null when --timeout is the last word, which the check below treats like a bad
        // number. An empty value reads as 0 and is refused too.
        char* end = nullptr;
        const double t = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : 0;
        if (!end || *end || !std::isfinite(t) || t <= 0 || t > 86400) {
            err << kAppUsage;
            return failWith("--timeout needs a number of seconds above 0");
        }
        seconds = t;
        ++i;
    }
    if (words.size() < 2 || words.size() > 3) {
        err << kAppUsage;
        return 1;
    }
    const std::string& bundle = words[0];
    const std::string& name = words[1];
    plist::Value options = plist::Value::dictionary({});
    if (words.size() == 3) {
        auto parsed = plist::decodeJson(words[2]);
        if (!parsed || !parsed->isDictionary()) return failWith("the options must be a JSON object");
        options = *parsed;
    }
    const std::string service = bundle + ".named-tests";
    // Fixed once, before connecting, so that requests and pauses together use up the same time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));

    auto queue = dispatch::Queue::createSerial("kestrosctl.app-test");
    auto connection = qpc_connection_create_mach_service(service.c_str(), queue, 0);
    if (!connection) return failWith("cannot connect to " + service);
    qpc_connection_set_event_handler(connection, [](qpc_object_t) {});
    qpc_connection_resume(connection);
    // Cancels the connection on each of the many return paths below.
    struct Cancel {
        qpc_connection_t c;
        ~Cancel() { qpc_connection_cancel(c); }
    } cancel{connection};

    auto reportsRequest = qpc_dictionary_create();
    qpc_dictionary_set_string(reportsRequest, "request", "reports");
    // Writes the message for a failed request itself, so callers only have to return 1. A reply
    // that is not a dictionary is taken as a sign that the service is not there.
    auto answerOf = [&](const ObjectPtr& message, const char* what) -> std::optional<ObjectPtr> {
        auto reply = ask(connection, queue, message, deadline);
        if (!reply) {
            failWith("no answer to the " + std::string(what) + " within " + std::to_string(int(seconds)) + " s");
            return std::nullopt;
        }
        if (qpc_get_type(*reply) != QPC_TYPE_DICTIONARY) {
            failWith("nobody serves " + service + " (is " + bundle + " running?)");
            return std::nullopt;
        }
        if (const char* e = qpc_dictionary_get_string(*reply, "error")) {
            failWith(service + ": " + e);
            return std::nullopt;
        }
        return reply;
    };

    // Taken before the run is requested, so a "finished" report left by an earlier run of the same
    // test is not mistaken for this one's.
    auto before = answerOf(reportsRequest, "reports request");
    if (!before) return 1;
    std::vector<std::string> seen = reportsOf(*before);

    auto run = qpc_dictionary_create();
    qpc_dictionary_set_string(run, "request", "run");
    qpc_dictionary_set_string(run, "test", name.c_str());
    qpc_dictionary_set_value(run, "options", fromPlist(options));
    auto accepted = answerOf(run, "run request");
    if (!accepted) return 1;
    if (!qpc_dictionary_get_bool(*accepted, "accepted")) return failWith(bundle + " does not run the test " + name);
    out << "accepted " << name << "\n";

    // The trailing space keeps a longer name apart: for the test "scroll", a report "finished
    // scrollFast 3" does not match. The failed report is compared as a whole string instead.
    const std::string finished = "finished " + name + " ";
    const std::string failed = "failed " + name;
    while (true) {
        auto now = answerOf(reportsRequest, "reports request");
        if (!now) return 1;
        auto reports = reportsOf(*now);
        // Reports are printed in order up to the one that decides the result; any after it in the
        // same fetch are not printed.
        for (size_t i = firstNewReport(seen, reports); i < reports.size(); ++i) {
            out << reports[i] << "\n";
            // (not "finished <sub> for <other>", a mark of another test)
            if (startsWith(reports[i], finished) && !startsWith(reports[i], finished + "for ")) return 0;
            if (reports[i] == failed) return 1;
        }
        // The next comparison is made against this fetch alone, so reports that the application
        // has dropped since do not matter.
        seen = std::move(reports);
        // Gives up before the pause if the next fetch would start at or after the deadline.
        if (std::chrono::steady_clock::now() + kPollInterval >= deadline)
            return failWith(name + " did not finish within " + std::to_string(int(seconds)) + " s");
        std::this_thread::sleep_for(kPollInterval);
    }
}

int runApp(const Args& args) {
    // No arguments is an error, with the usage on stderr and exit code 1; asking for help prints
    // the same text on stdout and gives 0.
    if (args.empty() || args[0] == "--help" || args[0] == "help") {
        (args.empty() ? std::cerr : std::cout) << kAppUsage;
        return args.empty() ? 1 : 0;
    }
    if (args[0] == "test") return runAppTest(Args(args.begin() + 1, args.end()), std::cout, std::cerr);
    std::cerr << kAppUsage;
    return fail("app: unknown command " + args[0]);
}

}  // namespace kestrosctl
