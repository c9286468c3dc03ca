// kestros-diagnostics-server: the field-diagnostics server of the simulated world on 127.0.0.1.
// It answers each client-status poll with the next line of its command script, serves the strings
// table and asset files with their digests, and appends every request as one JSON line to its log.
//
//   kestros-diagnostics-server --script FILE --log FILE [--port N] [--port-file F] [--cert-file F]
//       [--pin-file F] [--assets DIR] [--uploads DIR] [--strings FILE] [--wrong-md5 NAME]... [--no-md5 NAME]...
//       [--fail500 ENDPOINT]... [--redirect ENDPOINT]... [--empty ENDPOINT]...
//
// Prints "port N" once it listens; ends on SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kestros/testing/DiagnosticsServer.h"

namespace {

void usage() {
    std::cerr << "usage: kestros-diagnostics-server --script FILE --log FILE [--port N] [--port-file F] "
                 "[--cert-file F] [--pin-file F] [--assets DIR] [--uploads DIR] [--strings FILE] [--wrong-md5 NAME]... "
                 "[--no-md5 NAME]... [--fail500 ENDPOINT]... [--redirect ENDPOINT]... [--empty ENDPOINT]...\n";
}

std::optional<std::string> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
    kestros::testing::DiagnosticsServer::Options options;
    std::string scriptFile, portFile, certFile, pinFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "kestros-diagnostics-server: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--script") scriptFile = next();
        else if (a == "--log") options.logPath = next();
        else if (a == "--port") {
            const std::string v = next();
            char* end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || p < 0 || p > 65535) {
                std::cerr << "kestros-diagnostics-server: bad port " << v << "\n";
                return 2;
            }
            options.port = static_cast<uint16_t>(p);
        } else if (a == "--port-file") portFile = next();
        else if (a == "--cert-file") certFile = next();
        else if (a == "--pin-file") pinFile = next();
        else if (a == "--assets") options.assetsDirectory = next();
        else if (a == "--uploads") {
            options.uploadsDirectory = next();
            std::error_code ec;
            std::filesystem::create_directories(options.uploadsDirectory, ec);
        }
        else if (a == "--strings") {
            const std::string f = next();
            options.strings = readAll(f);
            if (!options.strings) {
                std::cerr << "kestros-diagnostics-server: cannot read " << f << "\n";
                return 2;
            }
        } else if (a == "--wrong-md5") options.wrongMD5.insert(next());
        else if (a == "--no-md5") options.noMD5.insert(next());
        else if (a == "--fail500") options.fail500.insert(next());
        else if (a == "--redirect") options.redirect.insert(next());
        else if (a == "--empty") options.empty.insert(next());
        else {
            usage();
            return 2;
        }
    }
    if (!scriptFile.empty()) {
        auto text = readAll(scriptFile);
        if (!text) {
            std::cerr << "kestros-diagnostics-server: cannot read " << scriptFile << "\n";
            return 2;
        }
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line) && options.script.size() < 100000) options.script.push_back(line);
    }
    if (!options.logPath.empty()) {
        std::error_code ec;
        const auto parent = std::filesystem::path(options.logPath).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    // Written by the tool (not the server) so that the folders are made first.
    options.certificatePath.clear();
    options.pinPath.clear();

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    kestros::testing::DiagnosticsServer server(std::move(options));
    if (!server.ok()) {
        std::cerr << "kestros-diagnostics-server: cannot listen\n";
        return 1;
    }
    if (!certFile.empty()) writeFile(certFile, server.certificatePem());
    if (!pinFile.empty()) writeFile(pinFile, server.pin());
    if (!portFile.empty()) writeFile(portFile, std::to_string(server.port()) + "\n");
    std::cout << "port " << server.port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
