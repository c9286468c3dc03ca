// kestrosctl uitrigger: the shell's UI triggers through its service ("com.quillon.whirlex.uitrigger"),
// as test tools use them: list every trigger with its usage text, or fire one with an optional
// parameter dictionary. Triggers that other processes provide (the calendar section's in the
// notification server's host) are listed and fired the same way; the shell hands them over. This
// program needs the service's entitlement.

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

namespace kestrosctl {

namespace {

using namespace kestros::qpc;
namespace wlx = kestros::wlx;

constexpr const char* kUITriggerUsage =
    "usage: kestrosctl uitrigger list                          (every trigger: NAME<TAB>USAGE, one a line)\n"
    "       kestrosctl uitrigger fire NAME [DICTIONARY] [--reason N] [--timeout SECONDS]\n"
    "DICTIONARY is a JSON object, or an XML property list (which carries dates, e.g. <date>...</date>).\n"
    "fire prints \"fired NAME\" when the trigger's provider reports success; otherwise it exits 1 with\n"
    "the provider's error text. --timeout (default 60) gives up waiting for the provider's answer.\n";

constexpr double kDefaultTimeoutSeconds = 60;

int usage() {
    std::cerr << kUITriggerUsage;
    return 1;
}

// One message to the shell's service and its reply; none (after the error line) when the service
// is not there or does not answer in time.
std::optional<qpc_object_t> ask(const qpc_object_t& message, double timeoutSeconds) {
    auto connection = qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
    if (!connection) {
        fail(std::string("uitrigger: cannot reach ") + wlx::WLXSUITriggerMachServiceName);
        return std::nullopt;
    }
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        qpc_object_t reply;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    qpc_connection_set_event_handler(connection, [](qpc_object_t) {});
    qpc_connection_resume(connection);
    qpc_connection_send_message_with_reply(connection, message, nullptr, [pending](qpc_object_t reply) {
        std::lock_guard l(pending->m);
        pending->reply = reply;
        pending->done = true;
        pending->cv.notify_all();
    });
    qpc_object_t reply;
    bool answered = false;
    {
        std::unique_lock l(pending->m);
        answered = pending->cv.wait_for(l, std::chrono::duration<double>(timeoutSeconds), [&] { return pending->done; });
        reply = pending->reply;
    }
    qpc_connection_cancel(connection);
    if (!answered) {
        fail("uitrigger: no answer within " + std::to_string(int64_t(timeoutSeconds)) + " s");
        return std::nullopt;
    }
    if (reply == QPC_ERROR_CONNECTION_INVALID) {
        fail(std::string("uitrigger: nobody serves ") + wlx::WLXSUITriggerMachServiceName +
             " (is the shell running, and does this program hold its entitlement?)");
        return std::nullopt;
    }
    if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) {
        fail(std::string("uitrigger: ") + wlx::WLXSUITriggerMachServiceName +
             " closed the connection (this program needs the entitlement " + wlx::WLXSUITriggerEntitlement + ")");
        return std::nullopt;
    }
    return reply;
}

int list() {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, wlx::kWLXSUITriggerRequestKey, wlx::kWLXSUITriggerUIProvidersRequest);
    auto reply = ask(m, kDefaultTimeoutSeconds);
    if (!reply) return 1;
    auto providers = qpc_dictionary_get_value_of_type(*reply, wlx::kWLXSUITriggerProvidersKey, QPC_TYPE_DICTIONARY);
    if (!providers) return fail("uitrigger: the shell's answer holds no list of triggers");
    auto listed = toPlist(providers);
    if (!listed.ok() || !listed->isDictionary()) return fail("uitrigger: the shell's list of triggers cannot be read");
    std::map<std::string, std::string> sorted;
    for (const auto& [name, usage] : listed->entries()) sorted[name] = usage.isString() ? usage.stringValue() : std::string();
    for (const auto& [name, usage] : sorted) std::cout << name << '\t' << usage << '\n';
    return 0;
}

int fire(const Args& args) {
    std::string name;
    std::optional<kestros::plist::Value> dictionary;
    int64_t reason = 0;
    double timeout = kDefaultTimeoutSeconds;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--reason" || a == "--timeout") {
            if (i + 1 >= args.size()) return usage();
            const std::string& text = args[++i];
            try {
                size_t used = 0;
                if (a == "--reason") {
                    const long long v = std::stoll(text, &used, 10);
                    if (used != text.size() || v < INT32_MIN || v > INT32_MAX)
                        return fail("uitrigger: --reason needs a whole number (32 bits)");
                    reason = v;
                } else {
                    const double v = std::stod(text, &used);
                    if (used != text.size() || !(v > 0) || v > 3600)
                        return fail("uitrigger: --timeout needs a number of seconds above 0, at most 3600");
                    timeout = v;
                }
            } catch (...) {
                return fail("uitrigger: " + a + " needs a number, not \"" + text + "\"");
            }
        } else if (name.empty()) {
            name = a;
        } else if (!dictionary) {
            auto v = kestros::plist::decode(a);
            if (!v) return fail("uitrigger: the dictionary is neither JSON nor a property list: " + v.error().localizedDescription());
            if (!v->isDictionary()) return fail("uitrigger: the dictionary must be a JSON object or a property-list dictionary");
            dictionary = *v;
        } else {
            return usage();
        }
    }
    if (name.empty()) return usage();
    auto reply = ask(wlx::WLXSUITriggerRequest{name, dictionary, reason}.message(), timeout);
    if (!reply) return 1;
    const auto answer = wlx::WLXSUITriggerReply::from(*reply);
    if (!answer.success) return fail("uitrigger: " + name + ": " + answer.error.value_or("the provider reported no success"));
    std::cout << "fired " << name << '\n';
    return 0;
}

}  // namespace

int runUITrigger(const Args& args) {
    if (args.empty()) return usage();
    if (args[0] == "list") return args.size() == 1 ? list() : usage();
    if (args[0] == "fire") return fire(args);
    return usage();
}

}  // namespace kestrosctl
