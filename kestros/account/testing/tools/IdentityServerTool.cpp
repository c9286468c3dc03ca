// fake-identity-server: the identity server of the simulated world on 127.0.0.1, for a device
// root. Its root certificate becomes the root's trust anchor and its URL bag is written where the
// device reads it (or at the device path --bag names); every request is appended as one JSON line (method, target, route, headers,
// body as text when it is a property list) to <root>/var/log/identity-server-requests.jsonl.
//
//   fake-identity-server [--root DIR] [--port N] [--bag PATH|-]
//                        [--require-authorization] [--account NAME:PASSWORD[:ALTDSID[:DSID]]]... [--login-code NAME:CODE]...
//                        [--secondary NAME:BAGKEY]... [--service NAME:SERVICE:TOKEN]...
//                        [--refuse-service NAME:SERVICE]... [--push-environment NAME] [--url-file PATH]
// It prints the server's base URL on a line of its own once it listens and runs until SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestros/account/testing/IdentityServer.h"
#include "kestros/root/Root.h"

namespace {

std::vector<std::string> split(const std::string& s, size_t parts) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() + 1 < parts) {
        const size_t colon = s.find(':', at);
        if (colon == std::string::npos) break;
        out.push_back(s.substr(at, colon - at));
        at = colon + 1;
    }
    out.push_back(s.substr(at));
    return out;
}

[[noreturn]] void usage() {
    std::cerr << "usage: fake-identity-server [--root DIR] [--port N] [--bag PATH|-] [--require-authorization] "
                 "[--account NAME:PASSWORD[:ALTDSID[:DSID]]]... [--login-code NAME:CODE]... "
                 "[--secondary NAME:BAGKEY]... [--service NAME:SERVICE:TOKEN]... [--refuse-service NAME:SERVICE]... "
                 "[--push-environment NAME] [--url-file PATH]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using kestros::account::testing::IdentityServer;
    std::string rootDir, bagPath, urlFile, pushEnvironment;
    uint16_t port = 0;
    bool requireAuthorization = false;
    std::vector<IdentityServer::Account> accounts;
    std::map<std::string, uint32_t> codes;
    std::map<std::string, std::string> secondary;
    auto findAccount = [&](const std::string& name) -> IdentityServer::Account* {
        for (auto& a : accounts)
            if (a.username == name) return &a;
        std::cerr << "fake-identity-server: no account " << name << " given before\n";
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--root") rootDir = next();
        else if (a == "--port") port = static_cast<uint16_t>(std::stoi(next()));
        else if (a == "--bag") bagPath = next();
        else if (a == "--url-file") urlFile = next();
        else if (a == "--push-environment") pushEnvironment = next();
        else if (a == "--require-authorization") requireAuthorization = true;
        else if (a == "--account") {
            auto f = split(next(), 4);
            if (f.size() < 2 || f[0].empty()) usage();
            IdentityServer::Account account;
            account.username = f[0];
            account.password = f[1];
            account.altDSID = f.size() > 2 ? f[2] : "000" + std::to_string(accounts.size() + 1) + "-wren-" + f[0];
            account.dsid = f.size() > 3 ? std::stoll(f[3]) : int64_t(81000000 + accounts.size() + 1);
            accounts.push_back(account);
        } else if (a == "--login-code") {
            auto f = split(next(), 2);
            if (f.size() != 2) usage();
            findAccount(f[0])->loginCode = static_cast<uint32_t>(std::stoul(f[1]));
        } else if (a == "--secondary") {
            auto f = split(next(), 2);
            if (f.size() != 2) usage();
            findAccount(f[0])->secondaryActionKey = f[1];
        } else if (a == "--service") {
            auto f = split(next(), 3);
            if (f.size() != 3) usage();
            findAccount(f[0])->serviceTokens[f[1]] = f[2];
        } else if (a == "--refuse-service") {
            auto f = split(next(), 2);
            if (f.size() != 2) usage();
            findAccount(f[0])->refusedServices.push_back(f[1]);
        } else {
            usage();
        }
    }
    if (!rootDir.empty()) ::setenv("KESTROS_ROOT", rootDir.c_str(), 1);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // Made before the server, so that they outlive its thread.
    const auto logPath = kestros::root::path("/var/log/identity-server-requests.jsonl");
    std::error_code ec;
    std::filesystem::create_directories(logPath.parent_path(), ec);
    std::mutex logMutex;

    IdentityServer::Options options;
    // The device's bag by default; "-" for none.
    options.urlBagPath = bagPath.empty()   ? IdentityServer::defaultUrlBagPath()
                         : bagPath == "-" ? std::string()
                                          : kestros::root::path(bagPath).string();
    options.port = port;
    options.pushEnvironment = pushEnvironment;
    options.requireAuthorization = requireAuthorization;
    IdentityServer server(options);
    if (!server.ok()) {
        std::cerr << "fake-identity-server: cannot listen\n";
        return 1;
    }
    for (auto& account : accounts) server.addAccount(account);

    server.setRecorder([&](const IdentityServer::Request& r) {
        nlohmann::ordered_json line = {{"method", r.method}, {"target", r.target}, {"route", r.route}};
        nlohmann::ordered_json headers = nlohmann::ordered_json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        line["headers"] = headers;
        if (!r.bodyValue().isNull()) line["body"] = std::string(r.body.begin(), r.body.end());
        else line["body-bytes"] = r.body.size();
        line["credentials"] = r.credentials == IdentityServer::Request::Credentials::Valid     ? "valid"
                              : r.credentials == IdentityServer::Request::Credentials::Invalid ? "invalid"
                                                                                               : "none";
        const std::string op = r.operation();
        if (!op.empty()) line["operation"] = op;
        std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream(logPath, std::ios::app) << line.dump() << "\n";
    });
    std::cout << server.url("") << std::endl;
    if (!urlFile.empty()) {
        const auto p = kestros::root::path(urlFile);
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream(p, std::ios::trunc) << server.url("") << "\n";
    }
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
