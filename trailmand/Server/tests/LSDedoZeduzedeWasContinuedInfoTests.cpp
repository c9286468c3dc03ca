/*
 * Checks what is counted when an activity is resumable, discovered, suggested or continued. A test
 * calls a counting function, or fills an LSDedoZeduzedeWasContinuedInfo and submits it, then reads
 * names and values back from the metrics recorder. The recorder and the sampler are shared by the
 * whole process, so the fixture clears the one before a test and resets the other after it. A
 * counter name is a fixed prefix, the bundle identifier, the activity type and sometimes a suffix,
 * with "unknown" standing where an identifier may not be shown or is absent.
 */
#include <gtest/gtest.h>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/metrics/Metrics.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"

namespace trailmand {
namespace {

namespace m = kestros::metrics;

class UsageCounters : public ::testing::Test {
protected:
    void SetUp() override { m::recorder().clear(); }
    // A sampler set by a test may hold a reference to a local of that test, so it must be gone
    // before the next test counts anything.
    void TearDown() override { TRKSetUsageCounterSamplerForTesting({}); }
    // Returned by value: looking up a missing name with [] adds a zero to the copy and leaves the
    // recorder as it was.
    static std::map<std::string, int64_t> counters() { return m::recorder().counters(); }
    static std::map<std::string, std::vector<double>> distributions() { return m::recorder().distributions(); }
};

// The prefix must end at its dot: "com.quillon.maps.route" stands, with or without a leading ":",
// while "com.quillonx.fake" becomes "unknown" like an app's own type.
TEST_F(UsageCounters, OnlyPlatformActivityTypesStandInNames) {
    struct Case {
        std::optional<std::string> type;
        const char* expected;
    } cases[] = {
        {"com.quillon.mail.compose", "com.quillon.mail.compose"},
        {":com.quillon.maps.route", ":com.quillon.maps.route"},
        {"org.fernwood.notes.edit", "unknown"},
        {"com.quillonx.fake", "unknown"},
        {"", "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKCounterActivityType(c.type), c.expected) << c.type.value_or("<none>");
}

TEST_F(UsageCounters, ResumableAndDiscoveredAreSampledOneInAThousand) {
    int draw = 0;
    // Captured by reference, so changing draw below changes the next result without setting a new
    // sampler. A draw of 0 records nothing, a draw of 1 records.
    TRKSetUsageCounterSamplerForTesting([&] { return draw; });
    const TRKAuditToken token(AuditTokenWords{501, 501, 20, 501, 20, 77, 1, 1});
    TRKCountResumableActivity(&token, std::string("com.quillon.Mail"), std::string("com.quillon.mail.compose"));
    TRKCountDiscoveredActivity(std::string("org.fernwood.notes.edit"));
    EXPECT_TRUE(counters().empty());

    draw = 1;
    TRKCountResumableActivity(&token, std::string("com.quillon.Mail"), std::string("com.quillon.mail.compose"));
    // Without an audit token the bundle identifier is not used even though one is passed, so both
    // parts of the name read "unknown".
    TRKCountResumableActivity(nullptr, std::string("com.quillon.Mail"), std::string("org.fernwood.notes.edit"));
    TRKCountResumableActivity(&token, std::nullopt, std::string("com.quillon.mail.compose"));
    TRKCountDiscoveredActivity(std::string("org.fernwood.notes.edit"));
    auto c = counters();
    EXPECT_EQ(c["com.quillon.seamlo.activity.isresumable.com.quillon.Mail.com.quillon.mail.compose"], 1);
    EXPECT_EQ(c["com.quillon.seamlo.activity.isresumable.unknown.unknown"], 1);
    EXPECT_EQ(c["com.quillon.seamlo.activity.isresumable.unknown.com.quillon.mail.compose"], 1);
    EXPECT_EQ(c["com.quillon.seamlo.activity.discovered.unknown"], 1);
    EXPECT_EQ(c.size(), 4u);
}

// Unlike submit(), this call has no once-only guard: two calls add 2. A call made before the
// bundle identifier is set counts nothing, but does not stop later ones from counting.
TEST_F(UsageCounters, SuggestedCountsEveryCallFromThePairedDeviceOnly) {
    LSDedoZeduzedeWasContinuedInfo info;
    info.setActivityType(std::string("com.quillon.maps.route"));
    info.setFromPairedDevice(true);
    info.submitWasSuggestedInfo();  // no bundle identifier yet
    EXPECT_TRUE(counters().empty());
    info.setBundleIdentifier(std::string("com.quillon.Maps"));
    info.submitWasSuggestedInfo();
    info.submitWasSuggestedInfo();
    EXPECT_EQ(counters()["com.quillon.seamlo.activity.wassuggested.com.quillon.Maps.com.quillon.maps.route.from_paired_device"], 2);
    info.setFromPairedDevice(false);
    m::recorder().clear();
    info.submitWasSuggestedInfo();
    EXPECT_TRUE(counters().empty());
}

TEST_F(UsageCounters, ContinuedCountsOnceWithEveryValue) {
    LSDedoZeduzedeWasContinuedInfo info;
    info.setBundleIdentifier(std::string("com.quillon.Notes"));
    info.setActivityType(std::string("org.fernwood.notes.edit"));
    info.setFromPairedDevice(true);
    info.setPayloadSize(10000);
    info.setTransferSpeed(20000);
    info.setTransferDuration(0.5);
    info.setError(kestros::activity::continuationError(kestros::activity::KRActivityContinuationErrorFailedValidation));
    info.setInteractionType(LSDedoZeduzedeWasContinuedInfo::kInteractionMultitasker);
    info.submit();
    info.submit();
    const std::string base = "com.quillon.seamlo.activity.wascontinued.com.quillon.Notes.unknown";
    auto c = counters();
    EXPECT_EQ(c[base + ".from_paired_device"], 1);
    EXPECT_EQ(c[base + ".error"], 1);
    // A missing name would also read 0 through []. That the zeros were really recorded follows
    // from the six scalar records checked at the end: paired device, error, cancelled, two sources
    // and browser fallback.
    EXPECT_EQ(c[base + ".cancelled"], 0);
    EXPECT_EQ(c[base + ".source.lock_screen"], 0);
    EXPECT_EQ(c[base + ".source.multitasker"], 1);
    EXPECT_EQ(c[base + ".browser_fallback"], 0);
    EXPECT_FALSE(c.count(base));
    auto d = distributions();
    EXPECT_EQ(d[base + ".payload_size"], std::vector<double>{10000});
    EXPECT_EQ(d[base + ".transfer_speed"], std::vector<double>{20000});
    EXPECT_EQ(d[base + ".duration"], std::vector<double>{0.5});
    // Counted once: the scalar records of one submission, nothing from the second.
    EXPECT_EQ(m::recorder().ofKind(m::Kind::Scalar).size(), 6u);
}

// Reads with at(), which throws for a missing name, so the five zeros must have been recorded.
// Only the paired-device name is left out altogether when the flag is not set.
TEST_F(UsageCounters, NotFromThePairedDeviceStillAddsZeros) {
    LSDedoZeduzedeWasContinuedInfo info;
    info.setBundleIdentifier(std::string("com.quillon.Maps"));
    info.setActivityType(std::string("com.quillon.maps.route"));
    info.submit();
    const std::string base = "com.quillon.seamlo.activity.wascontinued.com.quillon.Maps.com.quillon.maps.route";
    auto c = counters();
    EXPECT_FALSE(c.count(base + ".from_paired_device"));
    for (const char* suffix : {".error", ".cancelled", ".source.lock_screen", ".source.multitasker", ".browser_fallback"})
        EXPECT_EQ(c.at(base + suffix), 0) << suffix;
}

// The first submit() marks the info as submitted even though it has nothing to count under, so
// setting the bundle identifier afterwards comes too late.
TEST_F(UsageCounters, WithoutBundleIdentifierNothingCountsEvenLater) {
    LSDedoZeduzedeWasContinuedInfo info;
    info.setActivityType(std::string("com.quillon.maps.route"));
    info.submit();
    EXPECT_TRUE(info.submitted());
    info.setBundleIdentifier(std::string("com.quillon.Maps"));
    info.submit();
    EXPECT_TRUE(m::recorder().records().empty());
}

TEST_F(UsageCounters, DescriptionShowsTheFields) {
    LSDedoZeduzedeWasContinuedInfo info;
    info.setBundleIdentifier(std::string("com.quillon.Maps"));
    info.setActivityType(std::string("com.quillon.maps.route"));
    info.setBrowserFallback(true);
    info.setPayloadSize(2048);
    info.setTransferSpeed(4096);
    info.setTransferDuration(0.25);
    info.setCancelled(true);
    info.setInteractionType(LSDedoZeduzedeWasContinuedInfo::kInteractionLockScreen);
    const std::string d = info.description();
    // The speed is divided by 1024, so 4096 shows as 4.00k, and the duration has four decimals.
    // "(null)" is the error that was not set, and the YES after it is the cancelled flag. The
    // match starts at ">", so what comes before it is not checked.
    EXPECT_NE(d.find(">(com.quillon.Maps com.quillon.maps.route browserFallback=YES 2048/4.00k/0.2500 sec (null) YES 20000000)"),
              std::string::npos)
        << d;
}

}  // namespace
}  // namespace trailmand
