// Every routine of the four tables answered through a real port: the catalogue's codes and reply
// shapes, the layout checks that answer before a handler, and the handlers' caller checks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Whirlex/MachServices/WLXRoutineCatalogue.h"
#include "Whirlex/MachServices/tests/FakeMachBackend.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::mach;
using T = MigType;
using plist::Value;

// The file name of the running test program, which is the name its entry in the entitlement table
// has to carry.
std::string selfProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// This process is both client and server. A request goes out through `port_`, is served on the
// same thread by the table its number belongs to, and its answer is read from `reply_`. The caller
// a handler sees is therefore this process: it counts as a daemon until a test adds an application
// with getpid(), and it holds whatever entitle() wrote last.
class RoutineTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        backend_ = std::make_shared<testing::FakeMachBackend>();
        for (auto first : {kWLXWatchdogRoutines, kWLXServicesRoutines, kWLXBackgroundAppServicesRoutines,
                           kWLXIconGenerationRoutines})
            subsystems_[first] = WLXMakeRoutineSubsystem(first, backend_);
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port_), KERN_SUCCESS);
        // serveBytes() sends with COPY_SEND, which needs a send right already held under the
        // port's name; the receive right alone would not do. `reply_` needs none, because its
        // send-once right is made from the receive right.
        ASSERT_EQ(mach_port_insert_right(mach_task_self(), port_, port_, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply_), KERN_SUCCESS);
    }
    void TearDown() override {
        resetForTests();
        DeviceTest::TearDown();
    }

    // Writes this program's entitlement file anew, so each call replaces the grants of the one
    // before: entitlements needed together must be passed together, and an empty list takes them
    // all away.
    void entitle(std::initializer_list<std::pair<std::string, Value>> entitlements) {
        std::vector<plist::Entry> e;
        for (auto& [k, v] : entitlements) e.emplace_back(k, v);
        auto dir = root::path("/System/Library/Kestros/Entitlements");
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(plist::writeFile(dir / (selfProgram() + ".plist"), Value::dictionary(std::move(e)),
                                     plist::Format::Xml));
    }
    void authenticate() { entitle({{"com.quillon.systemservice.client", Value(true)}}); }

    // Integer division drops the routine's place in its table: 2000109 / 1000000 is 2, which gives
    // 2000000. A number just past the end of a table thus still reaches that table and can be
    // refused by it.
    static mach_msg_id_t tableOf(mach_msg_id_t id) { return id / 1000000 * 1000000; }

    // Sends raw request bytes through the port, serves them and returns the reply's bytes.
    std::vector<uint8_t> serveBytes(std::vector<uint8_t> request) {
        auto* h = reinterpret_cast<mach_msg_header_t*>(request.data());
        h->msgh_remote_port = port_;
        h->msgh_local_port = reply_;
        // Keeps only the complex bit of the packed request, which tells the kernel that
        // descriptors follow the header, and sets the port dispositions afresh.
        h->msgh_bits = (h->msgh_bits & MACH_MSGH_BITS_COMPLEX) |
                       MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        EXPECT_EQ(mach_msg(h, MACH_SEND_MSG, mach_msg_size_t(request.size()), 0, MACH_PORT_NULL, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        // Static and reused by each call, so requests must be served one at a time; the reply is
        // copied out before returning.
        alignas(8) static uint8_t in[8192];
        auto* rh = reinterpret_cast<mach_msg_header_t*>(in);
        // The timeout is zero, so this polls. The send above has already queued the message, and a
        // lost one fails the expectation instead of hanging the test.
        EXPECT_EQ(mach_msg(rh, MACH_RCV_MSG | MACH_RCV_TIMEOUT | kServerReceiveOptions, 0, sizeof in, port_, 0,
                           MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        // Looks the table up by the number received, runs the stub and sends the reply to
        // `reply_`, where the next receive must find it at once.
        migServeRequest(subsystems_[tableOf(rh->msgh_id)], rh, nullptr, "<CFRunLoopSource MIG Server>");
        alignas(8) static uint8_t out[8192];
        auto* oh = reinterpret_cast<mach_msg_header_t*>(out);
        EXPECT_EQ(mach_msg(oh, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof out, reply_, 0, MACH_PORT_NULL),
                  MACH_MSG_SUCCESS);
        // msgh_size covers the message without the trailer the kernel puts after it, so sizes
        // compared by tests are those of the reply alone.
        return std::vector<uint8_t>(out, out + oh->msgh_size);
    }

    // `size` counts the whole reply message. A reply with nothing but a return code is 36 bytes,
    // and one Int32 result makes it 40.
    struct Answer {
        kern_return_t code;
        std::vector<MigValue> results;
        uint32_t size;
    };
    // Packs the arguments, serves the request and unpacks the reply with the result types the
    // catalogue lists for the routine. A number that is not in the table leaves the types empty.
    // On failure `results` may be empty, so check the code before indexing where a refusal is
    // possible.
    Answer call(mach_msg_id_t id, std::vector<MigValue> args) {
        std::vector<uint8_t> request;
        EXPECT_TRUE(kestros::wlx::migPackRequest(id, args, request));
        auto reply = serveBytes(std::move(request));
        std::vector<T> types;
        for (auto& r : WLXRoutineTable(tableOf(id)))
            if (r.id == id) types = r.results;
        Answer a{};
        a.size = uint32_t(reply.size());
        a.code = kestros::wlx::migUnpackReply(reinterpret_cast<mach_msg_header_t*>(reply.data()), reply.size(), id,
                                              types, a.results);
        return a;
    }
    // The return code straight from a raw reply, for requests that were altered by hand or have no
    // catalogue entry.
    static kern_return_t errorCode(const std::vector<uint8_t>& reply) {
        return migErrorReplyCode(reinterpret_cast<const mach_msg_header_t*>(reply.data()));
    }
    static std::vector<uint8_t> plistBytes(const Value& v) { return *plist::encodeBinary(v); }
    static Value decoded(const MigValue& v) {
        const auto& bytes = std::get<std::vector<uint8_t>>(v);
        return *plist::decode(std::span<const uint8_t>(bytes));
    }

    // Default arguments of the routine's shape.
    static std::vector<MigValue> defaults(const WLXRoutine& r) {
        // The values are neutral, so a routine called with them is judged by its code rather than
        // by what it does. A Port argument gets a newly allocated port with a send right, because
        // the message has to carry a real right.
        std::vector<MigValue> args;
        for (T t : r.args) {
            switch (t) {
            case T::Int32: args.emplace_back(int32_t(0)); break;
            case T::Boolean: args.emplace_back(false); break;
            case T::Float32: args.emplace_back(0.0f); break;
            case T::Float64: args.emplace_back(0.0); break;
            case T::String: args.emplace_back(std::string("x")); break;
            case T::Data: args.emplace_back(std::vector<uint8_t>{}); break;
            case T::Port: {
                mach_port_t p;
                mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p);
                mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
                args.emplace_back(p);
                break;
            }
            }
        }
        return args;
    }

    // Shared with the stubs of each table, so a field a test changes here is seen by the next
    // request without rebuilding the tables.
    std::shared_ptr<testing::FakeMachBackend> backend_;
    std::map<mach_msg_id_t, MigSubsystem> subsystems_;
    mach_port_t port_ = 0, reply_ = 0;
};

// The sizes are whole replies: 36 bytes for header, NDR record and return code, 4 more for an
// Int32, and for a string an offset, a count and 1024 characters, 36 + 8 + 1024 = 1068.
TEST_F(RoutineTest, TablesHaveTheirDocumentedExtents) {
    struct Case {
        mach_msg_id_t first;
        size_t count;
        size_t largestReply;
    };
    for (auto c : {Case{1000000, 1, 40}, Case{2000000, 109, 1068}, Case{4000000, 10, 1068}, Case{6000000, 1, 36}}) {
        const auto& table = WLXRoutineTable(c.first);
        ASSERT_EQ(table.size(), c.count) << c.first;
        size_t largest = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            // Numbers must run without gaps from the first one, because a stub is found by
            // indexing with the number minus the table's start.
            EXPECT_EQ(table[i].id, c.first + mach_msg_id_t(i));
            largest = std::max(largest, kestros::wlx::migMaxReplySize(table[i].results));
        }
        EXPECT_EQ(largest, c.largestReply) << c.first;
    }
}

// The families answer without looking at their callers: ignored 0, unsupported 5, fixed answers.
TEST_F(RoutineTest, FamiliesAnswerTheirCatalogueCodes) {
    for (auto first : {kWLXServicesRoutines, kWLXBackgroundAppServicesRoutines, kWLXIconGenerationRoutines}) {
        for (const auto& r : WLXRoutineTable(first)) {
            kern_return_t expected;
            // The prefix of the catalogue name decides the expected code. Routines outside these
            // families are skipped, as their answer can depend on the caller or the backend.
            if (r.name.starts_with("_LDXXIgnored") || r.name.starts_with("_LDXXFixedAnswer")) expected = 0;
            else if (r.name.starts_with("_LDXXUnsupported")) expected = 5;
            else continue;
            if (r.id == 2000011) continue;  // answers by its caller
            SCOPED_TRACE(r.name);
            auto a = call(r.id, defaults(r));
            EXPECT_EQ(a.code, expected);
            if (expected == 5) {
                // An unsupported routine answers with the bare error reply, without room for
                // results.
                EXPECT_EQ(a.size, 36u);
            }
        }
    }
}

// Nothing is set up in the backend and no entitlement is written, so these answers hold for an
// unentitled daemon.
TEST_F(RoutineTest, FixedAnswers) {
    EXPECT_EQ(std::get<bool>(call(2000039, {}).results[0]), false);
    auto a = call(2000057, {});
    ASSERT_EQ(a.results.size(), 2u);
    EXPECT_FALSE(std::get<bool>(a.results[0]));
    EXPECT_TRUE(std::get<bool>(a.results[1]));
    EXPECT_EQ(std::get<std::string>(call(2000067, {}).results[0]), "");
    EXPECT_EQ(std::get<int32_t>(call(2000071, {}).results[0]), 0);
}

TEST_F(RoutineTest, WatchdogPingAnswersOne) {
    auto a = call(1000000, {});
    EXPECT_EQ(a.code, 0);
    // 36 bytes before the results plus four for the one Int32.
    EXPECT_EQ(a.size, 40u);
    EXPECT_EQ(std::get<int32_t>(a.results[0]), 1);
}

TEST_F(RoutineTest, UnknownNumbersAnswerBadId) {
    // Each number is the first past its table: the services table has 109 routines, 2000000 to
    // 2000108, so 2000109 is refused. Raw bytes are used because there is no catalogue entry to
    // unpack with.
    for (mach_msg_id_t id : {2000109, 1000001, 4000010, 6000001}) {
        std::vector<uint8_t> request;
        ASSERT_TRUE(kestros::wlx::migPackRequest(id, {}, request));
        auto reply = serveBytes(request);
        EXPECT_EQ(reply.size(), 36u) << id;
        EXPECT_EQ(errorCode(reply), MIG_BAD_ID) << id;
    }
}

TEST_F(RoutineTest, LayoutFaultsNeverReachAHandler) {
    // 2000003 with a string count of 1025: -304, and the record look-up never runs.
    authenticate();
    std::vector<uint8_t> request;
    ASSERT_TRUE(kestros::wlx::migPackRequest(2000003, std::vector<MigValue>{std::string("abc")}, request));
    uint32_t count = 1025;
    // Offset 36 is the string's count: 24 bytes of header, 8 of NDR record and 4 of string offset
    // come before it. 1025 is one more than the array can hold.
    std::memcpy(request.data() + 36, &count, 4);
    EXPECT_EQ(errorCode(serveBytes(request)), MIG_BAD_ARGUMENTS);

    // A data count that differs from its descriptor: -300.
    ASSERT_TRUE(kestros::wlx::migPackRequest(2000084, std::vector<MigValue>{std::vector<uint8_t>{1, 2, 3}}, request));
    uint32_t wrong = 2;
    // Offset 48 is the count that follows the descriptor and the NDR record. The descriptor still
    // says 3 bytes while the count now says 2.
    std::memcpy(request.data() + 48, &wrong, 4);
    EXPECT_EQ(errorCode(serveBytes(request)), MIG_TYPE_ERROR);
    // Alert contexts are what routine 2000084 would have stored, and they are not recorded in
    // `actions`.
    EXPECT_TRUE(backend_->contexts.empty());
}

// The stub is run directly on a buffer built here, because a message sent through the port would
// arrive with the kernel's own trailer and its type could not be chosen.
TEST_F(RoutineTest, ACallerReadingRoutineNeedsAnAuditTrailerOfFormatZero) {
    backend_->addApp("com.me", getpid());
    // The stub as the receiver runs it, with the trailer after the message.
    auto serveWithTrailer = [&](mach_msg_id_t id, std::vector<MigValue> args, uint32_t trailerType) {
        std::vector<uint8_t> request;
        EXPECT_TRUE(kestros::wlx::migPackRequest(id, args, request));
        // Words rather than bytes, so that the header is aligned; the division rounds down and the
        // extra word makes up for it.
        std::vector<uint32_t> buffer((request.size() + sizeof(mach_msg_audit_trailer_t)) / 4 + 1, 0);
        std::memcpy(buffer.data(), request.data(), request.size());
        mach_msg_audit_trailer_t trailer{};
        trailer.msgh_trailer_type = trailerType;
        trailer.msgh_trailer_size = sizeof trailer;
        // Word 5 is the pid. The start time words stay zero, which is enough here because the
        // record added above has no start time set either.
        trailer.msgh_audit.val[5] = uint32_t(getpid());
        std::memcpy(reinterpret_cast<uint8_t*>(buffer.data()) + request.size(), &trailer, sizeof trailer);
        const auto& s = subsystems_[tableOf(id)];
        // The reply buffer is sized by the routine's own maximum, so `id` must lie inside the
        // table.
        std::vector<uint32_t> reply(s.routines[size_t(id - s.start)].maxReplySize / 4 + 1, 0);
        s.routines[size_t(id - s.start)].stub(reinterpret_cast<mach_msg_header_t*>(buffer.data()),
                                             reinterpret_cast<mach_msg_header_t*>(reply.data()));
        return migErrorReplyCode(reinterpret_cast<const mach_msg_header_t*>(reply.data()));
    };
    EXPECT_EQ(serveWithTrailer(2000022, {true}, 1), MIG_TRAILER_ERROR);
    // The refusal has to come before the action: the caller would have matched com.me, and a
    // progress line would be here.
    EXPECT_TRUE(backend_->actions.empty());
    EXPECT_EQ(serveWithTrailer(2000022, {true}, 0), KERN_SUCCESS);
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"progress com.me 1"});
    // A routine that does not look at its caller does not read the trailer.
    EXPECT_EQ(serveWithTrailer(2000041, {false}, 1), KERN_SUCCESS);
}

TEST_F(RoutineTest, AuthenticatedQueriesRefuseUnknownCallersWithFive) {
    backend_->addApp("com.quillon.maps", 77);
    // With no frontmost application routine 2000006 answers 5 even to an authenticated caller, so
    // one is set to leave the missing entitlement as the reason for the refusal.
    backend_->top = backend_->apps[0];
    // Not authenticated: refusal is 5, never the authenticator's internal result.
    for (mach_msg_id_t id : {2000000, 2000001, 2000002, 2000003, 2000006, 2000020}) {
        SCOPED_TRACE(id);
        std::vector<MigValue> args;
        for (auto& r : WLXRoutineTable(2000000))
            if (r.id == id) args = defaults(r);
        EXPECT_EQ(call(id, args).code, 5);
    }
    EXPECT_TRUE(backend_->actions.empty());
    // Routine 2000020 writes a badge, which the fake does not list in `actions`.
    EXPECT_TRUE(backend_->badges.empty());
}

TEST_F(RoutineTest, DisplayIdentifierForPid) {
    authenticate();
    backend_->addApp("com.quillon.maps", 77);
    EXPECT_EQ(std::get<std::string>(call(2000000, {int32_t(77)}).results[0]), "com.quillon.maps");
    // Pid 1 is the fake shell's own and has no application record; the name comes from the shell's
    // bundle identifier. A pid that nobody has, as 999 below, is answered with an empty string and
    // not an error.
    EXPECT_EQ(std::get<std::string>(call(2000000, {int32_t(1)}).results[0]), "com.quillon.Whirlex");
    EXPECT_EQ(std::get<std::string>(call(2000000, {int32_t(999)}).results[0]), "");
}

TEST_F(RoutineTest, ApplicationDisplayIdentifiersBySource) {
    authenticate();
    backend_->addApp("a");
    backend_->addApp("b");
    backend_->running = {backend_->apps[1]};
    // The first argument chooses running applications over all of them. Only "b" is running, while
    // the full list keeps the order in which the records were added.
    EXPECT_EQ(decoded(call(2000001, {true, false}).results[0]), Value::array({Value("b")}));
    EXPECT_EQ(decoded(call(2000001, {false, false}).results[0]), Value::array({Value("a"), Value("b")}));
    // Internal-only list on an install that is not internal.
    EXPECT_EQ(decoded(call(2000001, {false, true}).results[0]), Value::array({}));
}

TEST_F(RoutineTest, StringResultsMustFitTheirArray) {
    authenticate();
    auto& app = backend_->addApp("com.long");
    // The array takes 1024 characters including the terminator, so a path of 1023 is the longest
    // that fits; at 1024 the routine answers 4 instead of cutting the path short.
    app.path = std::string(1023, 'p');
    backend_->apps[0] = app;
    EXPECT_EQ(std::get<std::string>(call(2000003, {std::string("com.long")}).results[0]).size(), 1023u);
    backend_->apps[0].path = std::string(1024, 'p');
    EXPECT_EQ(call(2000003, {std::string("com.long")}).code, 4);
    EXPECT_EQ(call(2000003, {std::string("com.missing")}).code, 4);
    EXPECT_EQ(call(2000002, {}).code, 4);  // nothing frontmost
}

TEST_F(RoutineTest, SuspendFrontmostNeedsAFrontmostApp) {
    authenticate();
    // The caller is authenticated, so this 5 comes from the lack of a frontmost application.
    EXPECT_EQ(call(2000006, {}).code, 5);
    backend_->addApp("com.front");
    backend_->top = backend_->apps[0];
    EXPECT_EQ(call(2000006, {}).code, 0);
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"suspend com.front"});
}

TEST_F(RoutineTest, CallingApplicationActionsFindTheCallerByItsToken) {
    // A daemon (no record) changes nothing and still gets 0.
    EXPECT_EQ(call(2000005, {true}).code, 0);
    EXPECT_TRUE(backend_->actions.empty());
    // 2000011: a daemon gets 1 with success.
    EXPECT_EQ(std::get<int32_t>(call(2000011, {std::string("x")}).results[0]), 1);

    backend_->addApp("com.me", getpid());
    EXPECT_EQ(call(2000005, {true}).code, 0);
    EXPECT_EQ(call(2000022, {true}).code, 0);
    EXPECT_EQ(call(2000011, {std::string("x")}).code, 5);
    // Routine 2000005 leaves two lines, the flag and then the suspension, and 2000022 leaves the
    // progress line. 2000011 adds none, since an application gets 5 from it.
    EXPECT_EQ(backend_->actions,
              (std::vector<std::string>{"flag com.me 9=1", "suspend com.me", "progress com.me 1"}));
}

// The record of an app whose process has ended names it by a pid another process may have now:
// a caller with that pid but another start time is not the app.
TEST_F(RoutineTest, ACallerWithAnAppsPidButAnotherStartTimeIsNotTheApp) {
    const uint64_t mine = kestros::testing::processStartTime(getpid());
    ASSERT_NE(mine, 0u);
    backend_->addApp("com.gone", getpid());
    // The look-up by pid reads the copy in `byPid`, so the start time has to be set there and not
    // on the record addApp() returns. One tick more than this process's own is enough to make it
    // another process.
    backend_->byPid[getpid()].back().startTime = mine + 1;
    EXPECT_EQ(call(2000022, {true}).code, 0);
    // gtest evaluates the streamed text only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(backend_->actions.empty()) << backend_->actions.front();

    // With the matching start time the same call acts, which shows that the start time alone made
    // the difference.
    backend_->byPid[getpid()].back().startTime = mine;
    EXPECT_EQ(call(2000022, {true}).code, 0);
    EXPECT_EQ(backend_->actions, (std::vector<std::string>{"progress com.gone 1"}));
}

// A refused caller still gets 0 from both routines, so the test has to look at the recorded
// actions and not at the code.
TEST_F(RoutineTest, RebootAndPowerDownOnlyForSystemCallers) {
    EXPECT_EQ(call(2000018, {}).code, 0);
    EXPECT_EQ(call(2000019, {}).code, 0);
    EXPECT_TRUE(backend_->actions.empty());
    entitle({{"com.quillon.systemapp.allowsShutdown", Value(true)}});
    call(2000019, {});
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"power down"});
    // An entitlement given as a string is not a grant.
    entitle({{"com.quillon.systemapp.allowsShutdown", Value("true")}});
    call(2000019, {});
    EXPECT_EQ(backend_->actions.size(), 1u);
    // The string grant is still in place and counts for nothing; being a system application is
    // what lets this caller through.
    backend_->addApp("com.sys", getpid(), true);
    call(2000018, {});
    EXPECT_EQ(backend_->actions.back(), "reboot");
}

TEST_F(RoutineTest, BadgeStringNeedsItsEntitlementAndEmptyClears) {
    backend_->addApp("com.b");
    EXPECT_EQ(call(2000021, {std::string("com.b"), std::string("3")}).code, 5);
    entitle({{"com.quillon.leapdeck.setbadgestring", Value(true)}});
    EXPECT_EQ(call(2000021, {std::string("com.b"), std::string("3")}).code, 0);
    EXPECT_EQ(std::get<std::string>(backend_->badges["com.b"]), "3");
    call(2000021, {std::string("com.b"), std::string("")});
    // An empty string is stored as no badge at all, not as a badge with empty text.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(backend_->badges["com.b"]));
}

TEST_F(RoutineTest, DataResetOnlyLogsAMissingEntitlementAndAlwaysFails) {
    const char* message = "Entitlement com.quillon.leapdeck.wipedevice required to use "
                          "kern_return_t _LDXXDataReset(mach_port_t, int32_t, audit_token_t)";
    EXPECT_EQ(call(2000004, {int32_t(1)}).code, 5);
    EXPECT_EQ(logs().count(message), 1u);
    entitle({{"com.quillon.leapdeck.wipedevice", Value(true)}});
    EXPECT_EQ(call(2000004, {int32_t(1)}).code, 5);
    // The count stays at 1: with the entitlement the call still answers 5, but logs nothing more.
    EXPECT_EQ(logs().count(message), 1u);
    EXPECT_TRUE(backend_->actions.empty());
}

// A caller without a record gets 0 from all three routines and changes nothing; once it has one,
// the same calls act on com.me, in call order.
TEST_F(RoutineTest, OrientationAndDeactivationDelayActOnTheCallersRecordOnly) {
    EXPECT_EQ(call(2000010, {2.5}).code, 0);
    EXPECT_EQ(call(2000014, {int32_t(3)}).code, 0);
    EXPECT_EQ(call(2000015, {}).code, 0);
    EXPECT_TRUE(backend_->actions.empty());
    backend_->addApp("com.me", getpid());
    call(2000010, {2.5});
    call(2000014, {int32_t(3)});
    call(2000015, {});
    EXPECT_EQ(backend_->actions, (std::vector<std::string>{"number com.me 16=2.500000", "override com.me 3",
                                                           "remove override com.me"}));
}

TEST_F(RoutineTest, LockScreenBundleNeedsASystemCallerOrTheEntitlement) {
    const char* message = "Entitlement com.quillon.leapdeck.activateawayviewplugins required to use "
                          "kern_return_t _LDXXEnableLockScreenBundle(mach_port_t, uint8_t, char *, "
                          "lds_property_list_data_t, mach_msg_type_number_t, audit_token_t)";
    const auto dictionary = plistBytes(Value::dictionary({{"k", Value(int64_t(1))}}));
    const auto array = plistBytes(Value::array({Value("x")}));
    // A daemon, then an application that is not a system one: both need the entitlement.
    EXPECT_EQ(call(2000029, {true, std::string("b"), dictionary}).code, 5);
    backend_->addApp("com.me", getpid());
    EXPECT_EQ(call(2000029, {true, std::string("b"), dictionary}).code, 5);
    // One line for each refusal so far: the daemon's and the ordinary application's.
    EXPECT_EQ(logs().count(message), 2u);
    entitle({{"com.quillon.leapdeck.activateawayviewplugins", Value(true)}});
    EXPECT_EQ(call(2000029, {true, std::string("b"), dictionary}).code, 0);
    EXPECT_EQ(call(2000029, {true, std::string("b"), array}).code, 0);  // not a dictionary: treated as absent
    EXPECT_EQ(call(2000029, {false, std::string("b"), std::vector<uint8_t>{}}).code, 0);
    // A system application needs no entitlement.
    entitle({});
    // Needed because the first record of a pid answers: com.me was added earlier under this pid
    // and would hide com.sys, leaving the caller an ordinary application.
    backend_->byPid.clear();
    backend_->addApp("com.sys", getpid(), true);
    EXPECT_EQ(call(2000029, {true, std::string("b"), dictionary}).code, 0);
    // Still the two earlier refusals; neither the entitled calls nor the system application's
    // added a line.
    EXPECT_EQ(logs().count(message), 2u);
}

TEST_F(RoutineTest, BadgeNumberGoesToAnExistingRecordForAnAuthenticatedCaller) {
    backend_->addApp("com.b");
    authenticate();
    EXPECT_EQ(call(2000020, {std::string("com.b"), int32_t(4)}).code, 0);
    EXPECT_EQ(std::get<int32_t>(backend_->badges["com.b"]), 4);
    EXPECT_EQ(call(2000020, {std::string("com.missing"), int32_t(4)}).code, 0);
    // Uses count() because indexing the map would itself create the entry the test wants absent.
    EXPECT_EQ(backend_->badges.count("com.missing"), 0u);
}

TEST_F(RoutineTest, QueriesWithoutCallerCheck) {
    auto battery = call(2000045, {});
    // 36 bytes before the results plus four for each of the four values, 36 + 16 = 52.
    EXPECT_EQ(battery.size, 52u);
    EXPECT_EQ(std::get<float>(battery.results[0]), 3600.5f);
    EXPECT_TRUE(std::get<bool>(battery.results[2]));
    EXPECT_EQ(std::get<float>(call(2000040, {}).results[0]), 0.75f);
    // Both orientation routines below read this one field; 3 differs from its default of 1, so a
    // constant answer would fail.
    backend_->orientation = 3;
    EXPECT_EQ(std::get<int32_t>(call(2000013, {}).results[0]), 3);
    EXPECT_EQ(std::get<int32_t>(call(2000016, {}).results[0]), 3);
    auto lock = call(2000034, {});
    EXPECT_TRUE(std::get<bool>(lock.results[0]));
    EXPECT_FALSE(std::get<bool>(lock.results[1]));
}

TEST_F(RoutineTest, BacklightOnUnlessFlagged) {
    // A true argument keeps the backlight as it is; only false reaches the backend.
    call(2000041, {true});
    EXPECT_TRUE(backend_->actions.empty());
    call(2000041, {false});
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"backlight 29"});
}

TEST_F(RoutineTest, ExternalAccessoryQueries) {
    backend_->addApp("a").externalAccessoryProtocols = {"com.x.p1"};
    backend_->apps[0].externalAccessoryProtocols = {"com.x.p1"};
    backend_->addApp("b");
    EXPECT_EQ(decoded(call(2000058, {std::string("a")}).results[0]), Value::array({Value("com.x.p1")}));
    EXPECT_EQ(decoded(call(2000058, {std::string("b")}).results[0]), Value::array({}));
    // An unknown application gives success with no bytes at all, whereas a known one without
    // protocols gives an encoded empty array. A client can tell the two apart.
    auto none = call(2000058, {std::string("zzz")});
    EXPECT_EQ(none.code, 0);
    EXPECT_TRUE(std::get<std::vector<uint8_t>>(none.results[0]).empty());
    EXPECT_EQ(decoded(call(2000059, {std::string("com.x.p1")}).results[0]), Value::array({Value("a")}));
    EXPECT_EQ(call(2000085, {int32_t(5), true}).code, 5);
    entitle({{"com.quillon.leapdeck.appusingexternalaccessory", Value(true)}});
    EXPECT_EQ(call(2000085, {int32_t(5), true}).code, 0);
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"ea 5 1"});
}

// Makes the caller an application and also the frontmost one, which the alert suppression routines
// require. It holds no entitlement, so a test that needs one must write it.
class AlertSuppressionTest : public RoutineTest {
protected:
    void SetUp() override {
        RoutineTest::SetUp();
        backend_->addApp("com.me", getpid());
        backend_->top = backend_->apps[0];
    }
};

TEST_F(AlertSuppressionTest, OwnSectionStoresDistinctStrings) {
    auto v = Value::dictionary({{"com.me", Value::array({Value("a"), Value("b"), Value("a")})}});
    EXPECT_EQ(call(2000084, {plistBytes(v)}).code, 0);
    // The outer key is the calling application and the inner one the section. The second "a" falls
    // away because the strings are kept as a set.
    EXPECT_EQ(backend_->contexts["com.me"]["com.me"], (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(call(2000084, {plistBytes(Value::dictionary({}))}).code, 0);
    EXPECT_TRUE(backend_->contexts["com.me"].empty());
}

TEST_F(AlertSuppressionTest, RefusesWhatIsNotFrontmostOrNotStrings) {
    struct Case {
        const char* name;
        Value value;
    };
    // Each payload decodes, but breaks the expected shape one level deeper than the one before:
    // the top value, the value of a section, then an element of its array.
    const Case cases[] = {
        {"not a dictionary", Value::array({})},
        {"value not an array", Value::dictionary({{"com.me", Value("x")}})},
        {"element not a string", Value::dictionary({{"com.me", Value::array({Value(int64_t(3))})}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(2000084, {plistBytes(c.value)}).code, 5);
    }
    EXPECT_EQ(call(2000084, {std::vector<uint8_t>{}}).code, 5);
    backend_->top.reset();
    // The array itself is acceptable, so the refusal is due to the caller no longer being
    // frontmost.
    EXPECT_EQ(call(2000083, {plistBytes(Value::array({Value("a")}))}).code, 5);
    EXPECT_TRUE(backend_->contexts.empty());
}

TEST_F(AlertSuppressionTest, OtherSectionsNeedTheEntitlement) {
    auto v = Value::dictionary({{"com.other", Value::array({Value("a")})}});
    EXPECT_EQ(call(2000084, {plistBytes(v)}).code, 5);
    EXPECT_TRUE(backend_->contexts.empty());
    // Both grants go into one call, because a second entitle() would erase the first.
    entitle({{"com.quillon.systemservice.client", Value(true)},
             {"com.quillon.leapdeck.alertSuppressionSectionIdentifier", Value(true)}});
    EXPECT_EQ(call(2000084, {plistBytes(v)}).code, 0);
    // The strings are filed under the calling application even though the section belongs to
    // another identifier.
    EXPECT_EQ(backend_->contexts["com.me"]["com.other"], (std::set<std::string>{"a"}));
    // The calling application's own form wraps the array under its identifier.
    EXPECT_EQ(call(2000083, {plistBytes(Value::array({Value("z")}))}).code, 0);
    EXPECT_EQ(backend_->contexts["com.me"]["com.me"], (std::set<std::string>{"z"}));
}

TEST_F(RoutineTest, TestHooksNeedAnInternalInstallOrEntitlement) {
    auto paths = plistBytes(Value::array({Value("/tmp/a.wav")}));
    EXPECT_EQ(call(2000081, {paths}).code, 5);
    EXPECT_TRUE(backend_->actions.empty());
    backend_->internal = true;
    EXPECT_EQ(call(2000081, {paths}).code, 0);
    ASSERT_TRUE(backend_->audioPaths);
    EXPECT_EQ(*backend_->audioPaths, Value::array({Value("/tmp/a.wav")}));
    // Undecodable data reaches the object as none, with a log line.
    EXPECT_EQ(call(2000081, {std::vector<uint8_t>{1, 2, 3}}).code, 0);
    // The earlier call left an array here, so an empty optional shows that the undecodable data
    // replaced it.
    EXPECT_FALSE(backend_->audioPaths);

    // The assistant's recognition strings the same way; a decoding error names the handler.
    backend_->internal = false;
    auto strings = plistBytes(Value::array({Value("hello")}));
    EXPECT_EQ(call(2000082, {strings}).code, 5);
    EXPECT_FALSE(backend_->recognitionStrings);
    backend_->internal = true;
    EXPECT_EQ(call(2000082, {strings}).code, 0);
    ASSERT_TRUE(backend_->recognitionStrings);
    EXPECT_EQ(*backend_->recognitionStrings, Value::array({Value("hello")}));
    EXPECT_EQ(logs().count("_LDXXSetAssistantRecognitionStrings "), 0u);
    EXPECT_EQ(call(2000082, {std::vector<uint8_t>{1, 2, 3}}).code, 0);
    EXPECT_FALSE(backend_->recognitionStrings);
    EXPECT_EQ(logs().count("_LDXXSetAssistantRecognitionStrings "), 1u);
    // No data at all: none, without a log.
    EXPECT_EQ(call(2000082, {std::vector<uint8_t>{}}).code, 0);
    EXPECT_EQ(logs().count("_LDXXSetAssistantRecognitionStrings "), 1u);
}

// The fake still reports the interface as locked, so the first false shows that the handler asks
// for the lock screen before it uses that state.
TEST_F(RoutineTest, LockStateIsFalseWithoutALockScreen) {
    backend_->lockScreen = false;
    auto lock = call(2000034, {});
    ASSERT_EQ(lock.code, 0);
    EXPECT_FALSE(std::get<bool>(lock.results[0]));
    EXPECT_FALSE(std::get<bool>(lock.results[1]));
}

// An archive whose class name is chosen by the test while its content stays the same, so the class
// name alone decides whether the decoder accepts it.
class ArchivedImage : public plist::Archivable {
public:
    explicit ArchivedImage(std::string cls) : cls_(std::move(cls)) {}
    std::string className() const override { return cls_; }
    void encodeWithCoder(plist::Archiver& coder) const override { coder.encodeData("imageData", {1, 2, 3}); }
    std::string cls_;
};

TEST_F(RoutineTest, WallpaperCheckDecodesOnlyAllowedArchives) {
    // Only the image data varies between the calls; the other nine arguments are neutral values of
    // the routine's shape.
    auto args = [](std::vector<uint8_t> data) {
        return std::vector<MigValue>{data, false, 0.0, 0.0, 0.0, false, false, false, 0.0, std::string("")};
    };
    // Empty data is answered with false even for a caller that is neither internal nor entitled,
    // while real data from the same caller is refused with 5.
    EXPECT_FALSE(std::get<bool>(call(2000097, args({})).results[0]));
    auto good = *plist::archivedData(std::make_shared<ArchivedImage>("WLXWallpaperImage"));
    auto evil = *plist::archivedData(std::make_shared<ArchivedImage>("Evil"));
    EXPECT_EQ(call(2000097, args(good)).code, 5);  // not internal, not entitled
    backend_->internal = true;
    EXPECT_TRUE(std::get<bool>(call(2000097, args(good)).results[0]));
    // A class that is not allowed and bytes that are no archive are ordinary "no" answers: the
    // reply still carries a result.
    EXPECT_FALSE(std::get<bool>(call(2000097, args(evil)).results[0]));
    EXPECT_FALSE(std::get<bool>(call(2000097, args({9, 9, 9})).results[0]));
}

// Rights to one port share a single name in a task, so a right that a handler kept would show in
// the count for `p`. One send reference is added before each call for that call to use up, and the
// count must return to where it began. The second routine answers 5, which covers the release on a
// refusal too.
TEST_F(RoutineTest, PortArgumentsAreReleased) {
    mach_port_t p;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p), KERN_SUCCESS);
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    mach_port_urefs_t before = 0;
    mach_port_get_refs(mach_task_self(), p, MACH_PORT_RIGHT_SEND, &before);
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    EXPECT_EQ(call(2000033, {p}).code, 0);
    ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    EXPECT_EQ(call(4000009, {p, std::string("x")}).code, 5);
    mach_port_urefs_t after = 0;
    mach_port_get_refs(mach_task_self(), p, MACH_PORT_RIGHT_SEND, &after);
    EXPECT_EQ(after, before);
}

TEST_F(RoutineTest, BackgroundTableQueries) {
    authenticate();
    backend_->addApp("com.a", 50, true);
    // Two applications on one pid: 4000000 lists both in the order added, while 4000003 reports on
    // the first, com.a, which is a system one.
    backend_->addApp("com.b", 50);
    EXPECT_EQ(decoded(call(4000000, {int32_t(50)}).results[0]), Value::array({Value("com.a"), Value("com.b")}));
    EXPECT_EQ(decoded(call(4000000, {int32_t(1)}).results[0]), Value::array({Value("com.quillon.Whirlex")}));
    EXPECT_TRUE(std::get<bool>(call(4000003, {int32_t(50)}).results[0]));
    EXPECT_FALSE(std::get<bool>(call(4000002, {}).results[0]));
    // The fake builds each display name from the identifier, so the text shows which record was
    // found.
    EXPECT_EQ(std::get<std::string>(call(4000004, {std::string("com.b")}).results[0]), "Name of com.b");
}

TEST_F(RoutineTest, TypingActiveFromApplicationsIsIgnored) {
    EXPECT_EQ(call(4000005, {true}).code, 5);
    entitle({{"com.quillon.leapdeck.setTypingActive", Value(true)}});
    // Off by default in the fake; the handler asks whether the shell answers this call.
    backend_->typingAnswered = true;
    EXPECT_EQ(call(4000005, {true}).code, 0);
    EXPECT_EQ(backend_->actions, std::vector<std::string>{"typing 1"});
    backend_->addApp("com.me", getpid());
    EXPECT_EQ(call(4000005, {false}).code, 0);
    // The entitlement is still held, so it is the new application record that stops the second
    // call, and the caller gets 0 all the same.
    EXPECT_EQ(backend_->actions.size(), 1u);
}

}  // namespace
}  // namespace whirlex
