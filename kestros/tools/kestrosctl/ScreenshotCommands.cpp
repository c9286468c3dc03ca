// kestrosctl screenshot: asks the running program that serves the UI toolkit's screenshot service
// for a PNG of its screen and writes it to a file.

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"

namespace kestrosctl {

namespace {

using namespace kestros::qpc;

constexpr const char* kService = "com.quillon.kestros.ui.screenshot";
constexpr const char* kScreenshotUsage = "usage: kestrosctl screenshot [--out FILE]\n";
// A screen at the largest scale is a few megabytes; anything far beyond is not a screenshot.
constexpr size_t kMaxBytes = 256u * 1024 * 1024;

}  // namespace

int runScreenshot(const Args& args) {
    std::string out = "screenshot.png";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "help") {
            std::cout << kScreenshotUsage;
            return 0;
        }
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty()) {
            out = args[++i];
            continue;
        }
        std::cerr << kScreenshotUsage;
        return fail("screenshot: wrong arguments");
    }

    auto connection = Connection::from(qpc_connection_create_mach_service(kService, nullptr, 0));
    if (!connection) return fail("screenshot: cannot create a connection to " + std::string(kService));
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(qpc_dictionary_create());
    connection->cancel();
    if (!reply || reply->type() == Type::Error)
        return fail(std::string("screenshot: no program serves ") + kService);
    if (const char* error = qpc_dictionary_get_string(reply, "error")) return fail(std::string("screenshot: ") + error);
    size_t length = 0;
    auto bytes = static_cast<const char*>(qpc_dictionary_get_data(reply, "png", &length));
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
    if (!bytes || length < 8 || length > kMaxBytes || std::memcmp(bytes, kSignature, 8) != 0)
        return fail("screenshot: the reply carries no PNG image");
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes, std::streamsize(length));
    if (!file) return fail("screenshot: cannot write " + out);
    std::cout << out << "\n";
    return 0;
}

}  // namespace kestrosctl
