// kestrosctl bulletin: posts, modifies and withdraws bulletins on the running shell's bulletin
// board, as an app or the paired phone would, tells the distributor which sections mirror which,
// and lists what the board holds. This program needs the board's entitlement.

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"

namespace kestrosctl {

namespace {

// Turns the command line into calls on the bulletin board's service. The commands that change the
// board, and list, go through withBoard, which opens a connection, sends the call and then asks
// for the identifiers as proof of delivery; attachment makes its own connection because it needs a
// different answer. For post, modify and withdraw, the JSON is decoded, given its image if one was
// named, and validated before a connection is opened. Each connection is invalidated before its
// answer is used.
constexpr const char* kBulletinUsage =
    "usage: kestrosctl bulletin post|modify|withdraw JSON [--feed MASK] [--attachment IMAGE]\n"
    "                                     (default feed 13: the list and the alerts; IMAGE a PNG or JPEG file)\n"
    "       kestrosctl bulletin map LOCAL MIRRORED UNIVERSAL              (a phone section mirrored on the watch)\n"
    "       kestrosctl bulletin list                                      (the bulletin identifiers on the board)\n"
    "       kestrosctl bulletin attachment BULLETIN_ID [--out FILE]       (the composed attachment's size; its PNG into FILE)\n";

using I = kestros::postrel::PSTBoardServiceExportedInterface;

// For mistakes in the command line; asking for help prints the same text to standard output with
// status 0 instead.
int usage() {
    std::cerr << kBulletinUsage;
    return 1;
}

// Sends what the caller queues on the proxy, then asks the board what it holds: calls on one
// connection arrive in order, so the answer also says the earlier ones got there.
int withBoard(const std::function<void(kestros::qpc::Proxy<I>&)>& send, bool print) {
    // A null connection is reported at once. Otherwise the interface is set and the connection
    // resumed before a proxy is used.
    auto connection = kestros::qpc::ObjectConnection::toService(kestros::postrel::kPSTBoardServiceName);
    if (!connection) return fail("bulletin: no bulletin board is running");
    connection->setRemoteObjectInterface(kestros::postrel::PSTBoardServiceInterface());
    connection->resume();
    std::string error;
    auto proxy = connection->remoteObjectProxyWithErrorHandler<I>([&](const kestros::Error& e) { error = e.localizedDescription(); });
    // Runs here and now, not later, so callers may pass lambdas that capture their locals by
    // reference.
    send(proxy);
    bool answered = false;
    std::vector<std::string> ids;
    // The call blocks until the reply or the error handler has run, so answered and ids can be
    // read straight after it. An error already noted for the queued call is kept, as it is nearer
    // the cause.
    connection->synchronousRemoteObjectProxyWithErrorHandler<I>([&](const kestros::Error& e) {
                  if (error.empty()) error = e.localizedDescription();
              })
        .call<&I::copyBulletinIDs>([&](std::vector<std::string> v) {
            answered = true;
            ids = std::move(v);
        });
    connection->invalidate();
    // Success hangs on the reply itself and not on the number of identifiers: an empty board still
    // answers, and then nothing is printed.
    if (!answered)
        return fail("bulletin: the board did not answer (is the shell running, and does this program have the " +
                    std::string(kestros::postrel::kPSTBoardServiceName) + " entitlement?)" +
                    (error.empty() ? "" : ": " + error));
    if (print)
        for (const auto& id : ids) std::cout << id << "\n";
    return 0;
}

// The image file as the board takes it: at most its attachment limit.
kestros::Result<std::vector<uint8_t>> readAttachment(const std::string& path) {
    // Opened as binary so that the image's bytes arrive unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) return kestros::Error("kestrosctl", 1, "cannot read the attachment " + path);
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The last block is usually short, which makes read fail with bytes still in the buffer; the
    // gcount test picks them up. A file of 100000 bytes comes as 65536 and then 34464, and the
    // next pass gets 0 and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Tested after each block, so an oversized file is given up at most one buffer past the
        // limit instead of being read whole. A file of exactly the limit passes.
        if (bytes.size() > kestros::postrel::kPSTMaxAttachmentBytes)
            return kestros::Error("kestrosctl", 1,
                                  "the attachment " + path + " is larger than " +
                                      std::to_string(kestros::postrel::kPSTMaxAttachmentBytes) + " bytes");
    }
    if (bytes.empty()) return kestros::Error("kestrosctl", 1, "the attachment " + path + " is empty");
    return bytes;
}

// Stream formatting drops trailing zeros: 40 prints as 40 and 12.5 as 12.5, where std::to_string
// would give 40.000000.
std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Prints "type T size WxH thumbnail WxH key K" (points) and writes the image when asked.
int runAttachment(const Args& args) {
    std::optional<std::string> out;
    // Either just the bulletin identifier or the identifier with --out and a file name; three
    // arguments, or a different option, give the usage text.
    if (args.size() == 4 && args[2] == "--out" && !args[3].empty()) out = args[3];
    else if (args.size() != 2) return usage();
    if (args[1].empty()) return usage();
    auto connection = kestros::qpc::ObjectConnection::toService(kestros::postrel::kPSTBoardServiceName);
    if (!connection) return fail("bulletin: no bulletin board is running");
    connection->setRemoteObjectInterface(kestros::postrel::PSTBoardServiceInterface());
    connection->resume();
    std::string error;
    // Stays empty unless the reply arrives, which separates a board that did not answer from one
    // that answered without an image.
    std::optional<kestros::plist::Value> answer;
    connection->synchronousRemoteObjectProxyWithErrorHandler<I>([&](const kestros::Error& e) { error = e.localizedDescription(); })
        .call<&I::copyComposedAttachment>(args[1], [&](kestros::plist::Value v) { answer = std::move(v); });
    connection->invalidate();
    if (!answer)
        return fail("bulletin: the board did not answer (is the shell running, and does this program have the " +
                    std::string(kestros::postrel::kPSTBoardServiceName) + " entitlement?)" +
                    (error.empty() ? "" : ": " + error));
    auto image = answer->getData("image");
    if (!image) return fail("bulletin: no composed attachment for " + args[1]);
    // A missing or non-numeric field is printed as 0, so an incomplete answer still gives a full
    // line.
    auto get = [&](const char* key) {
        const auto* v = answer->get(key);
        return v && v->isNumber() ? v->asDouble() : 0.0;
    };
    std::cout << "type " << int64_t(get("type")) << " size " << number(get("width")) << "x" << number(get("height"))
              << " thumbnail " << number(get("thumbnailWidth")) << "x" << number(get("thumbnailHeight")) << " key "
              << answer->getString("key").value_or("") << "\n";
    // The summary is already printed by now, so it appears even if the file cannot be written. An
    // existing file is replaced.
    if (out) {
        std::ofstream file(*out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
        if (!file) return fail("bulletin: cannot write " + *out);
    }
    return 0;
}

}  // namespace

int runBulletin(const Args& args) {
    if (args.empty()) return usage();
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kBulletinUsage;
        return 0;
    }
    if (command == "list") {
        if (args.size() != 1) return usage();
        // Queues nothing, so the closing query of withBoard does the whole job and its answer is
        // printed.
        return withBoard([](kestros::qpc::Proxy<I>&) {}, true);
    }
    if (command == "map") {
        // The first two sections must be named; the third argument has to be present but may be an
        // empty string.
        if (args.size() != 4 || args[1].empty() || args[2].empty()) return usage();
        return withBoard([&](kestros::qpc::Proxy<I>& board) { board.call<&I::addSectionMapping>(args[1], args[2], args[3]); },
                         false);
    }
    if (command == "attachment") return runAttachment(args);
    if (command != "post" && command != "modify" && command != "withdraw") return usage();
    // The command and its JSON make two, and each option adds a name and a value, so a valid count
    // is even: post JSON --feed 1 has 4.
    if (args.size() < 2 || args.size() % 2 != 0) return usage();
    uint64_t feed = 13;
    std::optional<std::string> attachmentPath;
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--feed") {
            try {
                size_t used = 0;
                // Base 0 lets the prefix choose the notation: 13, 0xd and 015 give the same mask.
                // used has to reach the end of the text, so 13x is refused, and text that stoull
                // throws on ends in usage as well. If --feed is repeated, the last one counts.
                feed = std::stoull(args[i + 1], &used, 0);
                if (used != args[i + 1].size()) return usage();
            } catch (...) {
                return usage();
            }
        } else if (args[i] == "--attachment" && !attachmentPath && !args[i + 1].empty()) {
            attachmentPath = args[i + 1];
        } else {
            return usage();
        }
    }
    auto decoded = kestros::plist::decodeJson(args[1]);
    if (!decoded) return fail("bulletin: the bulletin is no JSON: " + decoded.error().localizedDescription());
    kestros::plist::Value value = *decoded;
    // The image travels inside the bulletin's dictionary under the key attachment. The entries are
    // copied into a new dictionary with the image added, and the frozen result takes the place of
    // the decoded value.
    if (attachmentPath) {
        if (!value.isDictionary()) return fail("bulletin: a bulletin is a dictionary");
        auto bytes = readAttachment(*attachmentPath);
        if (!bytes) return fail("bulletin: " + bytes.error().localizedDescription());
        kestros::plist::Dictionary d;
        for (const auto& [key, v] : value.entries()) d.set(key, v);
        d.set("attachment", kestros::plist::Value::data(std::move(*bytes)));
        value = d.freeze();
    }
    // Checked here too, so that a mistake is named to whoever typed it.
    if (auto b = kestros::postrel::bulletinFromDictionary(value); !b)
        return fail("bulletin: " + b.error().localizedDescription());
    // The lambda refers to value and feed on this stack, which holds because withBoard calls it
    // before returning. The dictionary itself is sent; the bulletin parsed from it above served
    // only as a check.
    return withBoard(
        [&](kestros::qpc::Proxy<I>& board) {
            if (command == "post") board.call<&I::publishBulletin>(value, feed);
            else if (command == "modify") board.call<&I::modifyBulletin>(value, feed);
            else board.call<&I::withdrawBulletin>(value, feed);
        },
        false);
}

}  // namespace kestrosctl
