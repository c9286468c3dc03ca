/*
 * Turns a control message into a ControlRequest, or into an error whose text tells the script what
 * to correct. parseControlRequest picks the branch by "command" and reads that command's keys;
 * both pushes share readPush. The optional readers accept a missing key and refuse one of the
 * wrong type, so the defaults in ControlRequest stand for whatever was left out. Nothing is kept
 * between calls, and the first bad key ends the parse.
 */
#include "PeltoMaps/tools/PhoneMapsControl.h"

#include <cmath>
#include <limits>

namespace phonemaps {

namespace {

using namespace kestros::qpc;

// Converts to both Status and Result, so readPush and parseControlRequest can return it directly.
kestros::Error refused(std::string text) { return kestros::Error("PhoneMapsControlErrorDomain", 1, std::move(text)); }

// An optional integer; false when the key holds something else.
bool optionalInt(const qpc_object_t& m, const char* key, std::optional<int64_t>* out) {
    // A missing key succeeds and leaves *out untouched, so callers test the optional to tell "not
    // given" from a given 0.
    auto v = qpc_dictionary_get_value(m, key);
    if (!v) return true;
    // Signed and unsigned integers both count. An unsigned value above INT64_MAX is refused,
    // because the cast would turn 2^63 into a negative number that the callers' range checks would
    // misjudge.
    if (qpc_get_type(v) == QPC_TYPE_INT64) *out = qpc_int64_get_value(v);
    else if (qpc_get_type(v) == QPC_TYPE_UINT64 && qpc_uint64_get_value(v) <= uint64_t(INT64_MAX))
        *out = int64_t(qpc_uint64_get_value(v));
    else return false;
    return true;
}

// Same contract as optionalInt: a missing key is fine, another type is not. The text is copied, so
// it outlives the message.
bool optionalString(const qpc_object_t& m, const char* key, std::optional<std::string>* out) {
    auto v = qpc_dictionary_get_value(m, key);
    if (!v) return true;
    const char* s = qpc_get_type(v) == QPC_TYPE_STRING ? qpc_string_get_string_ptr(v) : nullptr;
    if (!s) return false;
    *out = s;
    return true;
}

// Writes into r key by key, so r may be half filled when an error comes back; the caller then
// returns the error and drops r.
kestros::Status readPush(const qpc_object_t& m, bool details, ControlRequest& r) {
    std::optional<std::string> connection, context;
    std::optional<int64_t> feedback, step;
    if (!optionalString(m, "connection", &connection)) return refused("the connection is not a name");
    if (connection) {
        if (*connection == "foreground") r.connections = ControlRequest::Connections::Foreground;
        else if (*connection == "background") r.connections = ControlRequest::Connections::Background;
        else if (*connection == "all") r.connections = ControlRequest::Connections::All;
        else return refused("the connection is foreground, background or all");
    }
    if (details) {
        if (!optionalString(m, "context", &context) || (context && *context != "preview" && *context != "none"))
            return refused("the context is preview or none");
        // A missing context and "none" mean the same here; "preview" alone asks for the stored
        // route context.
        r.previewContext = context && *context == "preview";
    } else if (qpc_dictionary_get_value(m, "context")) {
        // The mere presence of the key is refused, whatever its type or value.
        return refused("a status goes without a route context");
    }
    // The range is checked on the 64-bit value before the cast: 2147483648 is refused here instead
    // of reaching the route as -2147483648.
    if (!optionalInt(m, "feedback", &feedback) || (feedback && (*feedback < std::numeric_limits<int32_t>::min() ||
                                                                *feedback > std::numeric_limits<int32_t>::max())))
        return refused("the feedback type is not a 32-bit number");
    if (feedback) r.feedback = int32_t(*feedback);
    // The identifier is unsigned, so -1 is refused and 4294967295 is the largest accepted.
    if (!optionalInt(m, "step", &step) || (step && (*step < 0 || *step > int64_t(std::numeric_limits<uint32_t>::max()))))
        return refused("the step identifier is not a 32-bit number");
    if (step) r.step = uint32_t(*step);
    if (auto offset = qpc_dictionary_get_value(m, "timestampOffset")) {
        // Another type, an integer included, becomes NAN, so the one isfinite test below refuses
        // wrong types along with NaN and infinity.
        const double s = qpc_get_type(offset) == QPC_TYPE_DOUBLE ? qpc_double_get_value(offset) : NAN;
        // A status stamped beyond a few decades either way is no status of this route.
        if (!std::isfinite(s) || std::abs(s) > 1e9) return refused("the timestamp offset is not a number of seconds");
        r.timestampOffset = s;
    }
    return {};
}

}  // namespace

const char* connectionsName(ControlRequest::Connections c) {
    switch (c) {
    case ControlRequest::Connections::Foreground: return "foreground";
    case ControlRequest::Connections::Background: return "background";
    case ControlRequest::Connections::All: return "all";
    }
    return "?";
}

kestros::Result<ControlRequest> parseControlRequest(const qpc_object_t& message) {
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return refused("a request is a dictionary");
    std::optional<std::string> command;
    if (!optionalString(message, "command", &command) || !command) return refused("the request names no command");
    ControlRequest r;
    if (*command == "load-route") {
        r.kind = ControlRequest::Kind::LoadRoute;
        // A missing fixture and one that is not data both come back null and get the same refusal.
        auto fixture = qpc_dictionary_get_value_of_type(message, "fixture", QPC_TYPE_DATA);
        if (!fixture) return refused("load-route needs the fixture's bytes");
        size_t length = 0;
        auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(message, "fixture", &length));
        // Checked before the copy, so an oversized message costs no second buffer.
        if (length > kMaxFixtureBytes) return refused("the fixture is larger than a route fixture may be");
        // The request owns its bytes and does not depend on the message. Empty data passes and
        // leaves the fixture empty for PhoneRoute::load to judge.
        if (bytes) r.fixture.assign(bytes, bytes + length);
        std::optional<std::string> name;
        if (!optionalString(message, "name", &name)) return refused("the route's name is not text");
        // "route" replaces a missing name only; an empty name that was sent stays empty.
        r.name = name.value_or("route").substr(0, kMaxTextBytes);
        return r;
    }
    if (*command == "push-details" || *command == "push-status") {
        const bool details = *command == "push-details";
        r.kind = details ? ControlRequest::Kind::PushDetails : ControlRequest::Kind::PushStatus;
        if (auto s = readPush(message, details, r); !s) return s.error();
        return r;
    }
    if (*command == "preview-reply") {
        r.kind = ControlRequest::Kind::PreviewReply;
        std::optional<int64_t> warning;
        if (!optionalInt(message, "safetyWarning", &warning) || (warning && *warning < 0))
            return refused("the safety-warning type is a number from 0");
        // Unset means an answer without a safety warning, which differs from type 0.
        r.safetyWarning = warning;
        std::optional<std::string> failure;
        if (!optionalString(message, "fail", &failure) || (failure && failure->empty()))
            return refused("a failed preview needs the error's text");
        if (failure) r.failure = failure->substr(0, kMaxTextBytes);
        return r;
    }
    if (*command == "silent") {
        r.kind = ControlRequest::Kind::Silent;
        auto on = qpc_dictionary_get_value_of_type(message, "on", QPC_TYPE_BOOL);
        std::optional<std::string> ping;
        if (!on) return refused("silent needs on or off");
        if (!optionalString(message, "ping", &ping) || (ping && *ping != "timeout" && *ping != "fail"))
            return refused("a silent phone's pings time out or fail");
        r.silent = qpc_bool_get_value(on);
        // "ping" may be left out, and then a silent phone's pings time out.
        r.pingsFail = ping && *ping == "fail";
        return r;
    }
    if (*command == "show") {
        r.kind = ControlRequest::Kind::Show;
        return r;
    }
    // Repeats at most 64 bytes of the unknown command, which keeps the reply short however long
    // the text was.
    return refused("unknown command \"" + command->substr(0, 64) + "\"");
}

}  // namespace phonemaps
