// kestros-entitlement-server: the carrier entitlement server of the simulated world on
// 127.0.0.1, for a device root. Its certificate becomes the root's trust anchor; every request is
// appended as one JSON line (method, headers, body as sent) to
// <root>/var/log/entitlement-server-requests.jsonl.
//
//   kestros-entitlement-server [--root DIR] [--port N] [--status NAME=CODE]... [--token TEXT]
//                              [--app-token TEXT] [--url-file PATH]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "kestros/root/Root.h"
#include "kestros/testing/EntitlementServer.h"

int main(int argc, char** argv) {
    std::string rootDir;
    uint16_t port = 0;
    std::string urlFile;
    std::optional<std::string> token, appToken;
    std::vector<std::pair<std::string, int>> statuses;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "kestros-entitlement-server: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--root") rootDir = next();
        else if (a == "--port") port = static_cast<uint16_t>(std::stoi(next()));
        else if (a == "--url-file") urlFile = next();
        else if (a == "--token") token = next();
        else if (a == "--app-token") appToken = next();
        else if (a == "--status") {
            const std::string s = next();
            const auto eq = s.find('=');
            if (eq == std::string::npos) {
                std::cerr << "kestros-entitlement-server: --status wants NAME=CODE\n";
                return 2;
            }
            statuses.emplace_back(s.substr(0, eq), std::atoi(s.c_str() + eq + 1));
        } else {
            std::cerr << "usage: kestros-entitlement-server [--root DIR] [--port N] [--status NAME=CODE]... "
                         "[--token TEXT] [--app-token TEXT] [--url-file PATH]\n";
            return 2;
        }
    }
    if (!rootDir.empty()) ::setenv("KESTROS_ROOT", rootDir.c_str(), 1);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const auto anchors = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem");
    kestros::testing::EntitlementServer server({anchors.string(), port});
    if (!server.ok()) {
        std::cerr << "kestros-entitlement-server: cannot listen\n";
        return 1;
    }
    for (const auto& [name, code] : statuses) server.setEntitlementStatus(name, code);
    server.setTokens(token, appToken);

    const auto logPath = kestros::root::path("/var/log/entitlement-server-requests.jsonl");
    std::error_code ec;
    std::filesystem::create_directories(logPath.parent_path(), ec);
    std::mutex logMutex;
    server.setRecorder([&](const kestros::testing::EntitlementServer::Request& r) {
        nlohmann::ordered_json line = {{"method", r.method}, {"target", r.target}, {"gzip", r.bodyWasGzip}};
        nlohmann::ordered_json headers = nlohmann::ordered_json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        line["headers"] = headers;
        auto body = nlohmann::ordered_json::parse(r.body.begin(), r.body.end(), nullptr, false);
        if (body.is_discarded()) line["body-bytes"] = r.body.size();
        else line["body"] = body;
        std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream(logPath, std::ios::app) << line.dump() << "\n";
    });
    std::cout << server.url() << std::endl;
    if (!urlFile.empty()) {
        std::filesystem::create_directories(std::filesystem::path(urlFile).parent_path(), ec);
        std::ofstream(urlFile, std::ios::trunc) << server.url() << "\n";
    }
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
