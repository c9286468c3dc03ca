// kestros-ace-server: the voice assistant's server of the simulated world on 127.0.0.1, for a
// device root. Its certificate is added to the root's trust anchors and, while it runs, the root's
// assistant is pointed at it (the preference "Default Server URL", put back as it was at the end);
// its pid is in <root>/var/run/ace-server.pid. Every request header and every item a client sends
// is appended as one JSON line to <root>/var/log/ace-server.jsonl (a start of speech with its
// codec, a speech packet with its audio packets in hex, a finish with its packet count).
//
//   kestros-ace-server [--root DIR] [--port N] [--url-file PATH] [--no-extended-validation]
//                      [--recognition TEXT] [--request-origin ACCURACY] [--fault N:SPEC[,SPEC...]]...
//                      [--request-command JSON]...
//
// --request-origin: a text request is first asked for its origin with that accuracy (5 s search,
// 60 s age) and completed once the answer is in.
//
// --request-command: a text request is first answered with this server command, a JSON object
// {"class", "group", "properties"} (repeatable, sent in order), and completed once every command
// has been answered.
//
// SPEC: status=CODE, redirect=URL, silent, stall-after=K, drop-after=K, drop-before-reply=K, split,
// end (for the connection numbered N, from 1).
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestros/af/AFPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/AceServer.h"

namespace {

const char* kindName(kestros::testing::AceServer::Item::Kind kind) {
    using K = kestros::testing::AceServer::Item::Kind;
    switch (kind) {
        case K::Object: return "object";
        case K::Ping: return "ping";
        case K::Pong: return "pong";
        case K::Nop: return "nop";
        case K::End: return "end";
    }
    return "unknown";
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// The assistant daemon's preference for the server it connects to.
constexpr const char* kDefaultServerURLKey = "Default Server URL";

int usage() {
    std::cerr << "usage: kestros-ace-server [--root DIR] [--port N] [--url-file PATH] [--no-extended-validation]\n"
                 "                          [--recognition TEXT] [--request-origin ACCURACY] [--fault N:SPEC[,SPEC...]]...\n"
                 "                          [--request-command JSON]...\n"
                 "  SPEC: status=CODE, redirect=URL, silent, stall-after=K, drop-after=K, drop-before-reply=K,\n"
                 "        split, end\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using kestros::testing::AceServer;
    std::string rootDir, urlFile;
    std::optional<std::string> recognition;
    std::optional<std::string> originAccuracy;
    AceServer::Options options;
    std::vector<std::pair<int, AceServer::Fault>> faults;
    std::vector<kestros::plist::Value> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::cerr << "kestros-ace-server: " << a << " needs a value\n";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (a == "--no-extended-validation") {
            options.extendedValidation = false;
            continue;
        }
        if (a != "--root" && a != "--port" && a != "--url-file" && a != "--recognition" && a != "--fault" &&
            a != "--request-origin" && a != "--request-command")
            return usage();
        if (!(v = next())) return 2;
        if (a == "--root") rootDir = *v;
        else if (a == "--url-file") urlFile = *v;
        else if (a == "--recognition") recognition = *v;
        else if (a == "--request-origin") originAccuracy = *v;
        else if (a == "--request-command") {
            auto command = kestros::plist::decodeJson(*v);
            if (!command || !command->isDictionary() || !command->getString("class") || !command->getString("group")) {
                std::cerr << "kestros-ace-server: --request-command wants a JSON object with \"class\" and \"group\", got "
                          << *v << "\n";
                return 2;
            }
            commands.push_back(*command);
        }
        else if (a == "--port") {
            char* end = nullptr;
            const long port = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "kestros-ace-server: --port wants 0-65535, got \"" << *v << "\"\n";
                return 2;
            }
            options.port = static_cast<uint16_t>(port);
        } else {
            std::string why;
            auto fault = AceServer::parseFault(*v, &why);
            if (!fault) {
                std::cerr << "kestros-ace-server: " << why << "\n";
                return 2;
            }
            faults.push_back(*fault);
        }
    }
    if (!rootDir.empty()) ::setenv("KESTROS_ROOT", rootDir.c_str(), 1);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // The record's file and lock outlive the server, whose connections record until it has
    // joined them on the way out.
    const auto logPath = kestros::root::path("/var/log/ace-server.jsonl");
    std::error_code ec;
    std::filesystem::create_directories(logPath.parent_path(), ec);
    std::mutex logMutex;

    options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
    AceServer server(options);
    if (!server.ok()) {
        std::cerr << "kestros-ace-server: cannot listen on 127.0.0.1:" << options.port << "\n";
        return 1;
    }
    for (const auto& [n, fault] : faults) server.setFault(n, fault);
    if (recognition) server.setRecognition(*recognition);
    if (!commands.empty()) server.setRequestCommands(commands);
    if (originAccuracy) server.setRequestOriginQuery(AceServer::RequestOriginQuery{*originAccuracy, 5, 60});

    server.setRecorder([&](const AceServer::Connection& c, const AceServer::Item* item) {
        nlohmann::ordered_json line = {{"connection", c.number}};
        if (!item) {
            line["event"] = "request";
            line["method"] = c.method;
            line["target"] = c.target;
            nlohmann::ordered_json headers = nlohmann::ordered_json::object();
            for (const auto& [k, v] : c.headers) headers[k] = v;
            line["headers"] = headers;
        } else {
            line["event"] = kindName(item->kind);
            if (item->kind == AceServer::Item::Kind::Object) {
                line["class"] = item->className;
                line["group"] = item->group;
                if (item->aceId) line["aceId"] = *item->aceId;
                if (item->refId) line["refId"] = *item->refId;
                if (item->packetNumber) line["packetNumber"] = *item->packetNumber;
                if (item->codec) line["codec"] = *item->codec;
                if (item->packetCount) line["packetCount"] = *item->packetCount;
                if (!item->packets.empty()) {
                    // Each audio packet as lower-case hex, so a log can be compared byte for byte.
                    nlohmann::ordered_json packets = nlohmann::ordered_json::array();
                    for (const auto& packet : item->packets) packets.push_back(hex(packet));
                    line["packets"] = packets;
                }
                if (item->className == "SetRequestOrigin")
                    for (const auto& [key, number] : item->numbers) line[key] = number;
            } else if (item->kind == AceServer::Item::Kind::Ping || item->kind == AceServer::Item::Kind::Pong) {
                line["identifier"] = item->identifier;
            }
        }
        std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream(logPath, std::ios::app) << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    });
    // The daemon reads the server from its preferences when they change; whatever named another
    // server before is put back when this one stops.
    const kestros::plist::Value ownURL(server.url(""));
    const auto previousURL = kestros::af::_RIVevodazuvudValueForKey(kDefaultServerURLKey);
    kestros::af::_RIVevodazuvudSetValueForKey(kDefaultServerURLKey, ownURL);
    const auto pidPath = kestros::root::path("/var/run/ace-server.pid");
    std::string previousPid;
    std::ifstream(pidPath) >> previousPid;
    std::filesystem::create_directories(pidPath.parent_path(), ec);
    std::ofstream(pidPath, std::ios::trunc) << ::getpid() << "\n";

    std::cout << server.url() << std::endl;
    if (!urlFile.empty()) {
        std::filesystem::create_directories(std::filesystem::path(urlFile).parent_path(), ec);
        std::ofstream(urlFile, std::ios::trunc) << server.url() << "\n";
    }
    int sig = 0;
    sigwait(&set, &sig);

    // Only what is still this server's: another one started since keeps the root.
    kestros::af::AFInternalPreferencesSynchronize();
    if (kestros::af::_RIVevodazuvudValueForKey(kDefaultServerURLKey) == std::optional(ownURL))
        kestros::af::_RIVevodazuvudSetValueForKey(kDefaultServerURLKey, previousURL);
    std::string recorded;
    std::ifstream(pidPath) >> recorded;
    if (recorded == std::to_string(::getpid())) {
        if (previousPid.empty()) std::filesystem::remove(pidPath, ec);
        else std::ofstream(pidPath, std::ios::trunc) << previousPid << "\n";
    }
    return 0;
}
