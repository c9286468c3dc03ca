// kestrosctl dialog: asks the shell for a user-notification dialog on its Mach service, with the
// request dictionary written as JSON (any of its keys, the never-deny flag among them), and prints
// the response code that comes back on the request's reply port.

#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/mach/Message.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/usernotif/DialogRequest.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::mach;

const char* kDialogUsage =
    "usage: kestrosctl dialog JSON [--flags N] [--timeout SECONDS]\n"
    "JSON is the request dictionary (\"AlertHeader\", \"AlertMessage\", \"DefaultButtonTitle\", ...,\n"
    "\"WLXSUserNotificationNeverDeny\": true for a dialog that is never denied); --flags gives the\n"
    "request flags (the message id, 0 by default). Prints \"response N\" once the shell answers (3:\n"
    "cancelled or refused); exit 1 when no response came within SECONDS (10 by default), as for a\n"
    "dialog shown and not yet answered.\n";

}  // namespace

int runDialog(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
        std::cout << kDialogUsage;
        return 0;
    }
    double timeout = 10;
    std::string timeoutText = "10";
    long flags = 0;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--timeout" || args[i] == "--flags") && i + 1 < args.size()) {
            char* end = nullptr;
            const std::string& value = args[i + 1];
            if (args[i] == "--timeout") {
                double t = std::strtod(value.c_str(), &end);
                if (!end || *end || !std::isfinite(t) || t <= 0 || t > 86400) {
                    std::cerr << kDialogUsage;
                    return fail("dialog: --timeout needs a number of seconds above 0");
                }
                timeout = t;
                timeoutText = value;
            } else {
                long f = std::strtol(value.c_str(), &end, 10);
                if (!end || *end || value.empty() || f < 0 || f > 0xffff) {
                    std::cerr << kDialogUsage;
                    return fail("dialog: --flags needs a number from 0 to 65535");
                }
                flags = f;
            }
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.size() != 1) {
        std::cerr << kDialogUsage;
        return fail("dialog: wrong arguments");
    }
    auto json = plist::decodeJson(words[0]);
    if (!json) return fail("dialog: invalid JSON: " + json.error().localizedDescription());
    if (!json->isDictionary()) return fail("dialog: the request must be a JSON object");
    auto xml = plist::encodeXml(*json);
    if (!xml) return fail("dialog: the request cannot be written: " + xml.error().localizedDescription());

    mach_port_t service = MACH_PORT_NULL;
    if (bootstrap_look_up(bootstrap_port, usernotif::kDialogServiceName, &service) != KERN_SUCCESS)
        return fail(std::string("dialog: nobody serves ") + usernotif::kDialogServiceName + " on " +
                    root::deviceRoot().string());
    mach_port_t reply = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply) != KERN_SUCCESS) {
        mach_port_deallocate(mach_task_self(), service);
        return fail("dialog: cannot make a reply port");
    }
    std::vector<uint8_t> message(usernotif::kDialogHeaderSize + xml->size());
    std::memcpy(message.data() + usernotif::kDialogHeaderSize, xml->data(), xml->size());
    message.resize(round_msg(mach_msg_size_t(message.size())));
    auto* header = reinterpret_cast<mach_msg_header_t*>(message.data());
    header->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    header->msgh_size = mach_msg_size_t(message.size());
    header->msgh_remote_port = service;
    header->msgh_local_port = reply;
    header->msgh_id = mach_msg_id_t(flags);
    const auto sent =
        mach_msg(header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, header->msgh_size, 0, MACH_PORT_NULL, 5000, MACH_PORT_NULL);
    mach_port_deallocate(mach_task_self(), service);
    if (sent != MACH_MSG_SUCCESS) {
        mach_port_destroy(mach_task_self(), reply);
        return fail("dialog: the request could not be sent (" + std::to_string(sent) + ")");
    }
    // The wait is on the port's descriptor, bounded in real time.
    auto descriptor = receiveDescriptor(reply);
    pollfd p{descriptor.fd, POLLIN, 0};
    if (descriptor.fd < 0 || ::poll(&p, 1, int(std::lround(timeout * 1000))) <= 0) {
        mach_port_destroy(mach_task_self(), reply);
        return fail("dialog: no response within " + timeoutText + " s");
    }
    alignas(8) uint8_t buffer[256] = {};
    auto* answer = reinterpret_cast<mach_msg_header_t*>(buffer);
    const auto received = mach_msg(answer, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof buffer, reply, 0, MACH_PORT_NULL);
    mach_port_destroy(mach_task_self(), reply);
    if (received != MACH_MSG_SUCCESS) return fail("dialog: the response could not be read (" + std::to_string(received) + ")");
    // The shell let go of the reply right without answering.
    if (answer->msgh_id == MACH_NOTIFY_SEND_ONCE) return fail("dialog: the shell dropped the request unanswered");
    std::cout << "response " << answer->msgh_id << std::endl;
    return 0;
}

}  // namespace kestrosctl
