// kestrosctl screenshot: asks the running program that serves the UI toolkit's screenshot service
// for a PNG of its screen and writes it to a file. With --app ID it asks the application of that
// bundle identifier, which serves its own screen as "<ID>.screenshot".

#include <cctype>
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
constexpr const char* kScreenshotUsage = "usage: kestrosctl screenshot [--out FILE] [--app BUNDLE-ID]\n";
// A screen at the largest scale is a few megabytes; anything far beyond is not a screenshot.
constexpr size_t kMaxBytes = 256u * 1024 * 1024;

}  // namespace

std::string applicationServiceName(const std::string& bundleIdentifier, const char* suffix) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 180 || bundleIdentifier[0] == '.') return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return bundleIdentifier + suffix;
}

int runScreenshot(const Args& args) {
    std::string out = "screenshot.png";
    std::string service = kService;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "help") {
            std::cout << kScreenshotUsage;
            return 0;
        }
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty()) {
            out = args[++i];
            continue;
        }
        if (args[i] == "--app" && i + 1 < args.size()) {
            service = applicationServiceName(args[++i], ".screenshot");
            if (service.empty()) return fail("screenshot: not a bundle identifier: " + args[i]);
            continue;
        }
        std::cerr << kScreenshotUsage;
        return fail("screenshot: wrong arguments");
    }

    auto connection = Connection::from(qpc_connection_create_mach_service(service.c_str(), nullptr, 0));
    if (!connection) return fail("screenshot: cannot create a connection to " + service);
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(qpc_dictionary_create());
    connection->cancel();
    if (!reply || reply->type() == Type::Error)
        return fail("screenshot: no program serves " + service);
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
