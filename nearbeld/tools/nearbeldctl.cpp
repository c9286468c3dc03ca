// nearbeldctl: a small client of the wireless proximity daemon, for people and tests.
//
//   nearbeldctl [--root DIR] connect KIND [--name PROCESS] [KEY=VALUE...]
//       connects as a feature client, prints each event as one line, and sends every line read
//       from standard input ("KEY=VALUE KEY=VALUE ...") as a further message; ends when the
//       daemon goes or standard input closes.
//   nearbeldctl [--root DIR] [--timeout SECONDS] send KEY=VALUE...
//       sends one message on a new connection and prints what comes back within the time-out.
//
// VALUE: true/false (boolean), a decimal number (64-bit integer), 0x... (bytes), else text.
// Exit status: 0 done, 1 the daemon could not be reached, 2 bad usage.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros::qpc;

constexpr const char* kUsage =
    "usage: nearbeldctl [--root DIR] connect KIND [--name PROCESS] [KEY=VALUE...]\n"
    "       nearbeldctl [--root DIR] [--timeout SECONDS] send KEY=VALUE...\n";

// Taken by the event handler, which prints from the queue, and by the reports of bad input on the
// main thread, so that lines written at the same time do not run into each other. It is not
// recursive: addPair takes it itself, so a caller must not hold it while adding pairs.
std::mutex outputMutex;

// Two lower-case digits a byte, high half first, between angle brackets that set bytes apart from
// quoted text: the bytes 5A 17 print as <5a17>, and empty data as <>.
std::string hex(const qpc_object_t& data) {
    const auto* p = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(data));
    std::string s = "<";
    static const char* digits = "0123456789abcdef";
    for (size_t i = 0; i < qpc_data_get_length(data); ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s + ">";
}

// Quotes and backslashes get a backslash, and a newline becomes the two characters \n, since a
// reader of the output counts on one event a line. Other control characters pass through as they
// are.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Calls itself for the values inside arrays and dictionaries, so a nested event still comes out as
// one line of text. Keys go through the same quoting as string values. A type without a case here
// prints as null.
std::string render(const qpc_object_t& o) {
    switch (qpc_get_type(o)) {
    case QPC_TYPE_STRING: return quoted(qpc_string_get_string_ptr(o));
    case QPC_TYPE_INT64: return std::to_string(qpc_int64_get_value(o));
    case QPC_TYPE_UINT64: return std::to_string(qpc_uint64_get_value(o));
    case QPC_TYPE_BOOL: return qpc_bool_get_value(o) ? "true" : "false";
    case QPC_TYPE_DATA: return hex(o);
    case QPC_TYPE_UUID: {
        const uint8_t* b = qpc_uuid_get_bytes(o);
        // The text form takes 36 characters and a terminator, so 40 bytes hold it.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return buf;
    }
    case QPC_TYPE_ARRAY: {
        std::string s = "[";
        for (size_t i = 0; i < qpc_array_get_count(o); ++i) s += (i ? ", " : "") + render(qpc_array_get_value(o, i));
        return s + "]";
    }
    case QPC_TYPE_DICTIONARY: {
        std::string s = "{";
        bool first = true;
        qpc_dictionary_apply(o, [&](const char* key, const qpc_object_t& v) {
            s += (first ? "" : ", ") + quoted(key) + ": " + render(v);
            first = false;
            // Returning true keeps the walk over the dictionary going to its next key.
            return true;
        });
        return s + "}";
    }
    default: return "null";
    }
}

// false for an argument that is not KEY=VALUE, or whose number does not fit 64 bits (said on
// standard error).
bool addPair(const qpc_object_t& payload, const std::string& pair) {
    // The first equals sign splits the pair, so a=b=c gives the key a and the text b=c. An empty
    // key is refused, while an empty value is allowed and is sent as empty text.
    auto eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    // The form of the value alone picks the type, tried in the order boolean, bytes, number, text.
    // What narrowly misses one form falls through to text: 0x1 has an odd count of digits, 0x
    // alone has none, and 1-2 has its minus sign in the wrong place.
    if (value == "true" || value == "false") {
        qpc_dictionary_set_bool(payload, key.c_str(), value == "true");
    } else if (value.size() > 2 && value.rfind("0x", 0) == 0 && value.size() % 2 == 0 &&
               value.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        std::vector<uint8_t> bytes;
        // Each pair of digits makes one byte, from the left: 0x5a17 gives 5A and then 17. The test
        // above admits hex digits only, so stoul has no bad input to throw on.
        for (size_t i = 2; i < value.size(); i += 2) bytes.push_back(uint8_t(std::stoul(value.substr(i, 2), nullptr, 16)));
        qpc_dictionary_set_data(payload, key.c_str(), bytes.data(), bytes.size());
    } else if (!value.empty() && value.find_first_not_of("-0123456789") == std::string::npos &&
               value.find('-', 1) == std::string::npos && value != "-") {
        int64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The text is known to be digits with at most a leading minus, so what fails here is the
        // range: 9223372036854775807 is taken, and one more is refused instead of being sent as
        // text.
        if (error != std::errc() || end != value.data() + value.size()) {
            std::lock_guard l(outputMutex);
            std::cerr << "nearbeldctl: " << key << ": " << value << " does not fit a 64-bit integer\n";
            return false;
        }
        qpc_dictionary_set_int64(payload, key.c_str(), number);
    } else {
        qpc_dictionary_set_string(payload, key.c_str(), value.c_str());
    }
    return true;
}

// Messages travel inside an outer dictionary under this one key. The event handler unwraps what
// the daemon sends by the same key, so both places must change together.
qpc_object_t envelope(const qpc_object_t& payload) {
    auto e = qpc_dictionary_create();
    qpc_dictionary_set_value(e, "kDictionary", payload);
    return e;
}

// Shared between the main thread and the event handler on the queue, hence the atomics. The
// connection is set in open before the handler is installed.
struct Client {
    Client() = default;
    qpc_connection_t connection;
    std::atomic<bool> gone{false};
    std::atomic<int> events{0};
};

// Leaves client.connection null when no connection could be made, which callers must check before
// they send. The handler keeps a reference to client, so the client has to outlive the connection.
void open(Client& client) {
    auto queue = kestros::dispatch::Queue::createSerial("nearbeldctl.events");
    client.connection = qpc_connection_create_mach_service("com.quillon.nearbeld", queue, 0);
    if (!client.connection) return;
    qpc_connection_set_event_handler(client.connection, [&client](qpc_object_t event) {
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY) {
            std::lock_guard l(outputMutex);
            std::cout << render(qpc_dictionary_get_value(event, "kDictionary")) << std::endl;
            ++client.events;
            return;
        }
        // Of the events that are not dictionaries only this one ends the program's loops; others
        // are passed over.
        if (event == QPC_ERROR_CONNECTION_INVALID) client.gone = true;
    });
    // Resumed last, once the handler is in place to receive what arrives.
    qpc_connection_resume(client.connection);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double timeout = 2;
    // Options come before the command and each takes a value, so they are eaten two words at a
    // time. From the command word on, words beginning with two dashes are left to the command.
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args.size() < 2) {
            std::cerr << kUsage;
            return 2;
        }
        if (args[0] == "--root") {
            // Put in the environment before any connection is opened, replacing a root that was
            // already set there.
            setenv("KESTROS_ROOT", args[1].c_str(), 1);
        } else if (args[0] == "--timeout") {
            // Text that is no number gives 0, and send then does not wait at all.
            timeout = std::atof(args[1].c_str());
        } else {
            std::cerr << kUsage;
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // Static because the event handler holds a reference to it and runs on another thread: it must
    // not vanish with main's stack frame.
    static Client client;
    auto payload = qpc_dictionary_create();
    if (args[0] == "connect" && args.size() >= 2) {
        qpc_dictionary_set_bool(payload, "kConnect", true);
        qpc_dictionary_set_string(payload, "kEventType", args[1].c_str());
        // The default name; a --name among the words that follow sets the same key again.
        qpc_dictionary_set_string(payload, "kProcessName", "nearbeldctl");
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--name" && i + 1 < args.size()) {
                qpc_dictionary_set_string(payload, "kProcessName", args[++i].c_str());
            } else if (!addPair(payload, args[i])) {
                std::cerr << kUsage;
                return 2;
            }
        }
        open(client);
        if (!client.connection) {
            std::cerr << "nearbeldctl: the daemon cannot be reached\n";
            return 1;
        }
        qpc_connection_send_message(client.connection, envelope(payload));
        std::string line;
        while (!client.gone && std::getline(std::cin, line)) {
            if (line.empty()) continue;
            auto message = qpc_dictionary_create();
            std::istringstream words(line);
            std::string word;
            // addPair stands to the left of && below, so the words after a bad one are still
            // parsed and their own errors reported. One bad word holds back the whole line, but
            // the connection stays open for the next.
            bool ok = true;
            while (words >> word) ok = addPair(message, word) && ok;
            if (!ok) {
                std::lock_guard l(outputMutex);
                std::cerr << "nearbeldctl: not KEY=VALUE: " << line << "\n";
                continue;
            }
            qpc_connection_send_message(client.connection, envelope(message));
        }
        qpc_connection_cancel(client.connection);
        return client.gone ? 1 : 0;
    }
    // An answer does not end the wait, because several events may come back for one message: the
    // command runs for its full time-out, 2 seconds by default, unless the connection becomes
    // invalid first.
    if (args[0] == "send" && args.size() >= 2) {
        for (size_t i = 1; i < args.size(); ++i)
            if (!addPair(payload, args[i])) {
                std::cerr << kUsage;
                return 2;
            }
        open(client);
        if (!client.connection) {
            std::cerr << "nearbeldctl: the daemon cannot be reached\n";
            return 1;
        }
        qpc_connection_send_message(client.connection, envelope(payload));
        // A tool's wait for what the daemon answers, on the real clock.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (!client.gone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        qpc_connection_cancel(client.connection);
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}
