// The trace module's properties: setting, reading and signalling them.

#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string_view>
#include <vector>

#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "kestros/root/Root.h"

namespace {

constexpr const char* kDate = "2016-03-01-09-05-07";
constexpr const char* kBase = "log-bb-2016-03-01-09-05-07";

using TraceModuleTest = TraceModuleFixture;
using CustomerTraceModuleTest = CustomerBuildFixture;


// One call of setProperty() with the answer and log line it should give. Plain C strings keep the
// table below short, and an empty line means the log is not checked.
struct SetCase {
    const char* trace;
    const char* key;
    const char* value;
    bool result;
    const char* line;  // expected in the log, or ""
};

// Readable in the test list instead of the case's bytes.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.trace << " " << c.key << " = " << ::testing::PrintToString(std::string(c.value));
}

// A test-name part from free text: letters and digits kept, '-' spelt out, every other run made
// one '_'.
std::string namePart(std::string_view text) {
    // GoogleTest allows only letters, digits and underscores in a generated name, and names must
    // be unique within the suite. For example, "signalstrength_verbosity_-1" becomes
    // "signalstrength_verbosity_minus1"; spelling out the minus keeps it apart from a plain 1.
    std::string out;
    for (char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
        else if (ch == '-') out += "minus";
        else if (out.empty() || out.back() != '_') out += '_';
    }
    return out;
}

class SetPropertyTest : public TraceModuleFixture, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetPropertyTest, AnswersAndReturnsToIdle) {
    const SetCase& c = GetParam();
    TraceModuleExtremeNoBB& module = makeModule();
    EXPECT_EQ(module.setProperty(c.trace, c.key, c.value, true), c.result);
    // Work queued by the call must be finished first, or the state could still be something other
    // than idle.
    drain();
    EXPECT_EQ(module.state(), TraceModuleExtreme::kStateIdle);
    if (*c.line) {
        EXPECT_TRUE(logged(c.line));
    }
}

// The refused verbosities cover a negative number, trailing letters and a number too big for 32
// bits (the largest is 4294967295). The cases also separate an unknown key of a known trace from
// an unknown trace, and TelephonyLog takes any key. In the last case, the control byte 0x01 has to
// appear as a dot in the log.
INSTANTIATE_TEST_SUITE_P(
    Properties, SetPropertyTest,
    ::testing::Values(SetCase{"QRMLog", "history", "20", true, "QRMLog: Long history set to 1MB"},
                      SetCase{"QRMLog", "nonsense", "1", false, ""},
                      SetCase{"CoreDump", "enabled", "true", false, "Unrecognized trace CoreDump or property enabled"},
                      SetCase{"TelephonyLog", "anything", "x", true, ""},
                      SetCase{"signalstrength", "verbosity", "-1", false, ""},
                      SetCase{"signalstrength", "verbosity", "12a", false, ""},
                      SetCase{"signalstrength", "verbosity", "99999999999", false, ""},
                      SetCase{"signalstrength", "other", "1", false, "Unrecognized trace signalstrength or property other"},
                      SetCase{"Vigilor", "enabled", "true", true, ""},
                      SetCase{"QRMLog", "comment", "bad\x01value", true,
                              "Work Setting property of 'QRMLog', key 'comment', value 'bad.value'"}),
    [](const auto& info) {
        return namePart(std::string(info.param.trace) + "_" + info.param.key + "_" + info.param.value);
    });

TEST_F(TraceModuleTest, VerbosityIsStoredAsHexAndSignalled) {
    TraceModuleExtremeNoBB& module = makeModule();
    // Declared before the connection, so it is destroyed after it; the slot can never write into a
    // vector that is already gone.
    std::vector<uint32_t> fired;
    boost::signals2::scoped_connection c =
        signalStrengthVerbosityChanged().connect([&](uint32_t v) { fired.push_back(v); });
    EXPECT_TRUE(module.setProperty("signalstrength", "verbosity", "12", true));
    // The decimal text 12 is stored as the hexadecimal 0xc, while getProperty() below gives
    // decimal text again.
    EXPECT_EQ(property("TraceModuleExtreme::fSignalStrengthDebugVerbosity"), "0xc");
    std::string value;
    EXPECT_TRUE(module.getProperty("signalstrength", "verbosity", value));
    EXPECT_EQ(value, "12");
    // An empty text is accepted and means 0, unlike the malformed numbers in the table above. It
    // also fires the signal, which is why 0 follows 12 in the list.
    EXPECT_TRUE(module.setProperty("signalstrength", "verbosity", "", true));
    EXPECT_EQ(module.signalStrengthVerbosity(), 0u);
    EXPECT_EQ(fired, (std::vector<uint32_t>{12, 0}));

    // A new module loads what was stored.
    ASSERT_TRUE(module.setProperty("signalstrength", "verbosity", "7", true));
    // The old module has to be gone before the next is made, so that the 7 can only come from the
    // stored property and not from a live object.
    module_.reset();
    EXPECT_EQ(makeModule().signalStrengthVerbosity(), 7u);
}

TEST_F(CustomerTraceModuleTest, GetPropertyRoutesToTracesAndModuleSettings) {
    TraceModuleExtremeNoBB& module = makeModule();
    std::string value = "unchanged";
    EXPECT_TRUE(module.getProperty("Vigilor", "enabled", value));
    // The two traces word their switches differently: Vigilor answers "0" or "1", QRMLog answers
    // "true" or "false" style text, here "false".
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(module.setProperty("Vigilor", "enabled", "true", true));
    EXPECT_TRUE(module.getProperty("Vigilor", "enabled", value));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(module.getProperty("QRMLog", "enabled", value));
    EXPECT_EQ(value, "false");
    // The trace exists but does not know the key, so the answer is false. The next line names a
    // trace that does not exist in this build, and that one is logged as unrecognized.
    EXPECT_FALSE(module.getProperty("QRMLog", "unknown", value));
    EXPECT_FALSE(module.getProperty("Mux", "enabled", value));
    EXPECT_TRUE(logged("Unrecognized trace Mux or property enabled"));
}

}  // namespace
