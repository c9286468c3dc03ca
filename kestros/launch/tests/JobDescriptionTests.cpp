/*
 * Checks how a property list becomes a JobDescription and how a folder of them is loaded.
 * JobDescription::parse() turns one value into a job or an error of the launch domain, and
 * toValue() writes a job back as a value that parse() accepts. loadJobDescriptions() does this for
 * the .plist files under the device root's LaunchDaemons folder, passing over files that fail and
 * jobs whose label or service name an earlier one holds. The fixture adds nothing to DeviceTest,
 * whose device root the loading test fills with its own files.
 */
#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::launch {
namespace {

using plist::Value;

class JobDescriptionTest : public testing::DeviceTest {};

// Label and Program alone make a description parse() accepts, so a case that adds one bad key to
// them is refused for that key and not for something missing.
Value minimal(std::vector<plist::Entry> extra = {}) {
    plist::Dictionary d;
    d.set("Label", "com.example.job");
    d.set("Program", "/bin/true");
    for (auto& [k, v] : extra) d.set(k, v);
    return std::move(d).freeze();
}

TEST_F(JobDescriptionTest, ParsesEveryKeyAndRoundTrips) {
    Value v = Value::dictionary({
        {"Label", "com.example.full"},
        {"Program", "/opt/bin/full"},
        {"ProgramArguments", Value::array({"full", "-L"})},
        {"QPCServices", Value::array({"com.example.qpc"})},
        {"MachServices", Value::array({"com.example.mach"})},
        {"KeepAlive", true},
        {"RunAtLoad", true},
        {"EnableTransactions", true},
        {"NotifyOnStart", true},
        {"ExitTimeOut", 2},
        {"EnvironmentVariables", Value::dictionary({{"A", "1"}})},
        {"UserName", "_wireless"},
        {"StartMessage", 1776},
        {"LaunchEvents", Value::dictionary({{kNotificationStream,
                                             Value::dictionary({{"wake", Value::dictionary({{"Notification", "com.example.wake"}})}})}})},
    });
    auto job = JobDescription::parse(v);
    ASSERT_TRUE(job) << job.error().description();
    EXPECT_EQ(job->program, "/opt/bin/full");
    EXPECT_EQ(job->arguments, (std::vector<std::string>{"full", "-L"}));
    // Both service keys end in one list, the QPC names ahead of the Mach names, each with its
    // kind.
    ASSERT_EQ(job->services.size(), 2u);
    EXPECT_EQ(job->services[0], (ServiceName{ServiceKind::Qpc, "com.example.qpc"}));
    EXPECT_EQ(job->services[1], (ServiceName{ServiceKind::Mach, "com.example.mach"}));
    EXPECT_TRUE(job->keepAlive && job->runAtLoad && job->enableTransactions && job->notifyOnStart);
    EXPECT_EQ(job->exitTimeOut, 2.0);
    EXPECT_EQ(job->environment.at("A"), "1");
    EXPECT_EQ(job->userName, "_wireless");
    EXPECT_EQ(job->startMessage, 1776);
    // The answer is the notification's name from inside the event, not the event's own key "wake".
    EXPECT_EQ(job->matchingNotifications(), std::vector<std::string>{"com.example.wake"});

    // Compares the two written forms, so writing a job, reading it and writing it again must
    // change nothing.
    auto again = JobDescription::parse(job->toValue());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->toValue(), job->toValue());
}

TEST_F(JobDescriptionTest, DefaultsArgumentsToProgramAndTimeOutToFiveSeconds) {
    auto job = JobDescription::parse(minimal());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->arguments, std::vector<std::string>{"/bin/true"});
    EXPECT_EQ(job->exitTimeOut, 5.0);
    EXPECT_FALSE(job->keepAlive);
    EXPECT_FALSE(job->startMessage);

    // With no Program key the first argument serves as the program, here "/bin/echo"; above it is
    // the other way round, and Program fills the empty argument list.
    auto fromArgs = JobDescription::parse(Value::dictionary({{"Label", "a"}, {"ProgramArguments", Value::array({"/bin/echo", "hi"})}}));
    ASSERT_TRUE(fromArgs);
    EXPECT_EQ(fromArgs->program, "/bin/echo");
}

TEST_F(JobDescriptionTest, RejectsBadDescriptions) {
    struct Case {
        const char* what;
        Value value;
    };
    // Each entry breaks one rule. The cases with a malformed StartMessage also name a Mach
    // service, as its absence is a reason for refusal by itself, tested last. The 32-bit case uses
    // 1 << 31 = 2147483648, one more than a signed 32-bit integer holds.
    const Case cases[] = {
        {"not a dictionary", Value::array({})},
        {"no label", Value::dictionary({{"Program", "/bin/true"}})},
        {"label with a slash", Value::dictionary({{"Label", "../x"}, {"Program", "/bin/true"}})},
        {"label not a string", Value::dictionary({{"Label", 3}, {"Program", "/bin/true"}})},
        {"no program", Value::dictionary({{"Label", "a"}})},
        {"relative program", Value::dictionary({{"Label", "a"}, {"Program", "bin/true"}})},
        {"arguments not strings", minimal({{"ProgramArguments", Value::array({1})}})},
        {"services not an array", minimal({{"QPCServices", "com.example"}})},
        {"service name too long", minimal({{"QPCServices", Value::array({std::string(200, 'a')})}})},
        {"service named twice", minimal({{"MachServices", Value::array({"x", "x"})}})},
        {"keep-alive not a boolean", minimal({{"KeepAlive", 1}})},
        {"negative exit time-out", minimal({{"ExitTimeOut", -1}})},
        {"environment value not a string", minimal({{"EnvironmentVariables", Value::dictionary({{"A", 1}})}})},
        {"environment key with =", minimal({{"EnvironmentVariables", Value::dictionary({{"A=B", "1"}})}})},
        {"unknown user", minimal({{"UserName", "nobody"}})},
        {"event without a notification",
         minimal({{"LaunchEvents",
                   Value::dictionary({{kNotificationStream, Value::dictionary({{"e", Value::dictionary({})}})}})}})},
        {"events not a dictionary", minimal({{"LaunchEvents", Value::array({})}})},
        {"start message not an integer", minimal({{"MachServices", Value::array({"m"})}, {"StartMessage", "1776"}})},
        {"start message a real", minimal({{"MachServices", Value::array({"m"})}, {"StartMessage", 1776.5}})},
        {"start message beyond 32 bits",
         minimal({{"MachServices", Value::array({"m"})}, {"StartMessage", Value::integer(int64_t(1) << 31)}})},
        {"start message without a Mach service", minimal({{"QPCServices", Value::array({"q"})}, {"StartMessage", 1776}})},
    };
    for (const auto& c : cases) {
        auto job = JobDescription::parse(c.value);
        EXPECT_FALSE(job) << c.what;
        // EXPECT_FALSE lets the loop go on, so error() is read only when there is one; a wrongly
        // accepted case is then reported without hiding the cases after it.
        if (!job) {
            EXPECT_EQ(job.error().domain(), kLaunchErrorDomain) << c.what;
        }
    }
}

TEST_F(JobDescriptionTest, LoadingSkipsBadFilesAndTakenNames) {
    auto dir = root::path("/System/Library/LaunchDaemons");
    std::filesystem::create_directories(dir);
    // A failed ASSERT_TRUE in here leaves only the lambda, not the test, which goes on without
    // that file.
    auto write = [&](const char* file, const Value& v) {
        ASSERT_TRUE(plist::writeFile(dir / file, v, plist::Format::Xml));
    };
    // Takes both the label "a" and the service "s", which b and c then ask for. This rests on
    // files being read in name order: were c read first, it would hold "s", a would be refused,
    // and b would get the label.
    write("a.plist", Value::dictionary({{"Label", "a"}, {"Program", "/bin/true"}, {"QPCServices", Value::array({"s"})}}));
    write("b.plist", Value::dictionary({{"Label", "a"}, {"Program", "/bin/true"}}));               // label taken
    write("c.plist", Value::dictionary({{"Label", "c"}, {"Program", "/bin/true"}, {"QPCServices", Value::array({"s"})}}));  // service taken
    write("d.plist", Value::dictionary({{"Label", "d"}}));                                          // no program
    {
        // Written by hand, since plist::writeFile puts out only whole documents.
        std::FILE* f = std::fopen((dir / "e.plist").c_str(), "w");
        std::fputs("<plist><dict><key>Label", f);  // truncated
        std::fclose(f);
    }
    // A good file after the four bad ones shows that a refusal does not end the loading.
    write("f.plist", Value::dictionary({{"Label", "f"}, {"Program", "/bin/true"}}));
    write("g.txt", Value::dictionary({{"Label", "g"}, {"Program", "/bin/true"}}));  // not a .plist

    auto jobs = loadJobDescriptions();
    std::vector<std::string> labels;
    for (auto& j : jobs) labels.push_back(j.label);
    // The order counts too. c is absent altogether: a taken service name costs the whole job, not
    // just that service.
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "f"}));
}

}  // namespace
}  // namespace kestros::launch
