// The phone stand-in's control requests as its service reads them, and the route it sends: the
// status carries the script's step, feedback type and stamp under the details' identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "PeltoMaps/tools/PhoneMapsControl.h"
#include "PeltoMaps/tools/PhoneMapsRoute.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/qpc/Wire.h"

namespace phonemaps {
namespace {

using namespace kestros::qpc;

// A null command leaves the key out altogether. The fill function runs last, so a case can also
// set "command" itself with another type.
qpc_object_t message(const char* command, const std::function<void(const qpc_object_t&)>& fill = nullptr) {
    auto m = qpc_dictionary_create();
    if (command) qpc_dictionary_set_string(m, "command", command);
    if (fill) fill(m);
    return m;
}

// When error is set, check is not run; when it is null, check may still be null if being taken is
// all that matters.
struct Case {
    const char* what;
    qpc_object_t message;
    const char* error;  // a part of the refusal, or nullptr when the request is taken
    std::function<void(const ControlRequest&)> check;
};

// One table covers both outcomes: each message goes through parseControlRequest, and the case then
// looks either for a part of the refusal's text or at the fields of the request.
TEST(PhoneMapsControlTest, RequestsAreTakenOrRefusedWithTheReason) {
    const std::vector<Case> cases = {
        {"no command", message(nullptr), "names no command", nullptr},
        {"a command of another type", message(nullptr, [](auto& m) { qpc_dictionary_set_int64(m, "command", 3); }),
         "names no command", nullptr},
        {"an unknown command", message("reboot"), "unknown command \"reboot\"", nullptr},
        {"load-route without bytes", message("load-route"), "fixture's bytes", nullptr},
        {"load-route with text instead of bytes",
         message("load-route", [](auto& m) { qpc_dictionary_set_string(m, "fixture", "{}"); }), "fixture's bytes", nullptr},
        {"load-route", message("load-route", [](auto& m) {
             // Two bytes that are no usable route are enough here: the parser only carries them
             // along, and PhoneRoute::load judges their content later.
             qpc_dictionary_set_data(m, "fixture", "{}", 2);
             qpc_dictionary_set_string(m, "name", "drive.json");
         }),
         nullptr,
         [](const ControlRequest& r) {
             EXPECT_EQ(r.kind, ControlRequest::Kind::LoadRoute);
             EXPECT_EQ(r.fixture.size(), 2u);
             EXPECT_EQ(r.name, "drive.json");
         }},
        {"push-details to the foreground by default", message("push-details"), nullptr,
         [](const ControlRequest& r) {
             EXPECT_EQ(r.kind, ControlRequest::Kind::PushDetails);
             // The message names no connection, so this pins the default. The checks below do the
             // same for the other options: absent ones stay unset and the offset is 0.
             EXPECT_EQ(r.connections, ControlRequest::Connections::Foreground);
             EXPECT_FALSE(r.previewContext);
             EXPECT_FALSE(r.feedback);
             EXPECT_FALSE(r.step);
             EXPECT_EQ(r.timestampOffset, 0);
         }},
        {"push-status with every option", message("push-status", [](auto& m) {
             qpc_dictionary_set_string(m, "connection", "background");
             qpc_dictionary_set_int64(m, "feedback", 7);
             // The largest step that fits in 32 bits, 2^32 - 1. A case further down sends
             // 4294967296, one more, and expects a refusal.
             qpc_dictionary_set_uint64(m, "step", 4294967295u);
             // Offsets may be negative and fractional. This one has an exact binary form, so the
             // check can compare with plain equality.
             qpc_dictionary_set_double(m, "timestampOffset", -60.5);
         }),
         nullptr,
         [](const ControlRequest& r) {
             EXPECT_EQ(r.kind, ControlRequest::Kind::PushStatus);
             EXPECT_EQ(r.connections, ControlRequest::Connections::Background);
             EXPECT_EQ(r.feedback, 7);
             EXPECT_EQ(r.step, 4294967295u);
             EXPECT_EQ(r.timestampOffset, -60.5);
         }},
        {"push-details with the preview's context to all",
         message("push-details", [](auto& m) {
             // Together with the default and the "background" case, this covers the three
             // connection names the parser takes; "side" below is refused with a text that lists
             // them.
             qpc_dictionary_set_string(m, "connection", "all");
             qpc_dictionary_set_string(m, "context", "preview");
         }),
         nullptr,
         [](const ControlRequest& r) {
             EXPECT_EQ(r.connections, ControlRequest::Connections::All);
             EXPECT_TRUE(r.previewContext);
         }},
        {"an unknown connection", message("push-status", [](auto& m) { qpc_dictionary_set_string(m, "connection", "side"); }),
         "foreground, background or all", nullptr},
        {"a status with a context", message("push-status", [](auto& m) { qpc_dictionary_set_string(m, "context", "none"); }),
         "without a route context", nullptr},
        {"a step past 32 bits", message("push-status", [](auto& m) { qpc_dictionary_set_int64(m, "step", 4294967296); }),
         "step identifier", nullptr},
        {"a negative step", message("push-status", [](auto& m) { qpc_dictionary_set_int64(m, "step", -1); }),
         "step identifier", nullptr},
        {"a feedback type past 32 bits",
         message("push-status", [](auto& m) { qpc_dictionary_set_int64(m, "feedback", int64_t(1) << 40); }), "feedback type",
         nullptr},
        {"an offset that is no number",
         message("push-status", [](auto& m) { qpc_dictionary_set_double(m, "timestampOffset", NAN); }), "timestamp offset",
         nullptr},
        {"an offset given as an integer",
         message("push-status", [](auto& m) { qpc_dictionary_set_int64(m, "timestampOffset", 60); }), "timestamp offset",
         nullptr},
        {"an offset of centuries", message("push-status", [](auto& m) { qpc_dictionary_set_double(m, "timestampOffset", 4e9); }),
         "timestamp offset", nullptr},
        {"preview-reply with a warning and a failure", message("preview-reply", [](auto& m) {
             // Zero is a real warning type and must stay distinct from no warning. The check
             // compares an optional with 0, which fails if the value was left unset.
             qpc_dictionary_set_int64(m, "safetyWarning", 0);
             qpc_dictionary_set_string(m, "fail", "No route found");
         }),
         nullptr,
         [](const ControlRequest& r) {
             EXPECT_EQ(r.safetyWarning, 0);
             EXPECT_EQ(r.failure, "No route found");
         }},
        {"preview-reply plainly", message("preview-reply"), nullptr,
         [](const ControlRequest& r) {
             // Without the keys both fields stay unset, so a plain preview-reply can be told from
             // one that gives a warning of 0 or a failure text.
             EXPECT_FALSE(r.safetyWarning);
             EXPECT_FALSE(r.failure);
         }},
        {"a negative safety warning", message("preview-reply", [](auto& m) { qpc_dictionary_set_int64(m, "safetyWarning", -1); }),
         "safety-warning type", nullptr},
        {"an empty failure", message("preview-reply", [](auto& m) { qpc_dictionary_set_string(m, "fail", ""); }),
         "error's text", nullptr},
        {"silent without on", message("silent"), "on or off", nullptr},
        {"silent on with failing pings", message("silent", [](auto& m) {
             // The "silent" command has no default for this key: the case above leaves it out and
             // is refused.
             qpc_dictionary_set_bool(m, "on", true);
             qpc_dictionary_set_string(m, "ping", "fail");
         }),
         nullptr,
         [](const ControlRequest& r) {
             EXPECT_TRUE(r.silent);
             EXPECT_TRUE(r.pingsFail);
         }},
        {"silent with an unknown ping", message("silent", [](auto& m) {
             // The switch itself is valid here, so the refusal can come only from the unknown ping
             // value.
             qpc_dictionary_set_bool(m, "on", true);
             qpc_dictionary_set_string(m, "ping", "later");
         }),
         "time out or fail", nullptr},
        {"show", message("show"), nullptr, [](const ControlRequest& r) { EXPECT_EQ(r.kind, ControlRequest::Kind::Show); }},
    };
    // All cases run in one test, and the trace adds the case's name to any failure inside the
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parseControlRequest(c.message);
        if (c.error) {
            // An assertion rather than an expectation, because the next line reads the error,
            // which a taken request does not have. A failure here ends the whole test, so later
            // cases do not run.
            ASSERT_FALSE(r.ok());
            // Only a part of the text is compared, so the wording around it can change without
            // touching the table.
            EXPECT_NE(r.error().localizedDescription().find(c.error), std::string::npos) << r.error().localizedDescription();
        } else {
            // Must hold before the request is dereferenced for the check.
            ASSERT_TRUE(r.ok()) << r.error().localizedDescription();
            if (c.check) c.check(*r);
        }
    }
    EXPECT_FALSE(parseControlRequest(qpc_string_create("show")).ok()) << "a request is a dictionary";
}

// A file that cannot be opened gives an empty vector, not an error. For a route that still shows
// up, since load refuses empty input. Binary mode keeps the bytes unchanged.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Follows a route through encoding and decoding, so the checks see what a receiver would read from
// the bytes rather than the fields of PhoneRoute.
TEST(PhoneMapsRouteTest, TheStatusSentCarriesTheScriptsChangesUnderTheRoutesIdentifier) {
    auto route = PhoneRoute::load(readFile(GUIDANCE_FIXTURES_DIR "/drive-harjuvaara.json"));
    ASSERT_TRUE(route.ok()) << route.error().localizedDescription();
    auto details = kestros::maps::GeoCompanionRouteDetails::initWithData((*route)->detailsData());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->routeID(), (*route)->routeID());
    // The step count is compared after decoding, which shows that the encoding lost no steps.
    EXPECT_EQ(details->steps().size(), (*route)->stepCount());

    (*route)->setStepID(3);
    (*route)->setFeedbackType(8);
    (*route)->setTimestamp(820000060.5);
    // The status must be encoded after the setters have run, since statusData takes the fields as
    // they are at the call.
    auto status = kestros::maps::GeoCompanionRouteStatus::initWithData((*route)->statusData());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->routeID(), details->routeID());
    EXPECT_EQ(status->stepID(), 3u);
    // The script sets one step, and statusData writes it to both step fields; without the second,
    // the effective step would stay at the fixture's value.
    EXPECT_EQ(status->effectiveStepID(), 3u) << "the step the watch shows";
    EXPECT_EQ(status->feedbackType(), 8);
    // This number is exactly representable as a double, so it must survive the round trip bit for
    // bit.
    EXPECT_EQ(status->timestamp(), 820000060.5);
    EXPECT_EQ((*route)->describeStatus(), "feedback 8 step 3 timestamp 820000060.5");
}

// Goes from no bytes at all, through text that is not JSON and a top-level array, to objects with
// a wrongly typed field or no identifier. Each must come back as an error, not as a route that
// fails later.
TEST(PhoneMapsRouteTest, WhatIsNoRouteIsRefused) {
    for (const char* text : {"", "not json", "[1, 2]", R"({"steps": "many"})", R"({"name": "no identifier"})"}) {
        SCOPED_TRACE(text);
        const std::string s(text);
        EXPECT_FALSE(PhoneRoute::load(std::vector<uint8_t>(s.begin(), s.end())).ok());
    }
}

// The fuzz harness's seeds are control messages the service takes.
TEST(PhoneMapsControlTest, TheSeedCorpusHoldsMessagesOfEveryCommand) {
    // Kinds are gathered as integers in a set, so several seeds of one command count once.
    std::set<int> kinds;
    for (const auto& e : std::filesystem::directory_iterator(PHONEMAPS_CORPUS_DIR)) {
        auto body = wire::decodeBody(readFile(e.path()), {});
        // Each file has to decode as a message body, and one that does not ends the test. A body
        // that the request parser refuses is merely passed over.
        ASSERT_TRUE(body.ok()) << e.path();
        auto r = parseControlRequest(*body);
        if (r) kinds.insert(int(r->kind));
    }
    // The list is written out by hand: a new kind has to be added here as well as to the corpus
    // before its absence can be noticed.
    for (auto kind : {ControlRequest::Kind::LoadRoute, ControlRequest::Kind::PushDetails, ControlRequest::Kind::PushStatus,
                      ControlRequest::Kind::PreviewReply, ControlRequest::Kind::Silent, ControlRequest::Kind::Show})
        EXPECT_TRUE(kinds.contains(int(kind))) << int(kind);
}

}  // namespace
}  // namespace phonemaps
