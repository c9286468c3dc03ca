/*
 * Turns the starts and ends of four radio conditions into counts and durations. A start stores a
 * monotonic time in that condition's slot; the end turns the stamp into seconds, files them in one
 * of six buckets and frees the slot. Starts, finished durations and errors are each counted both
 * in the object's own arrays and under a text key in the metrics library. Errors take a path of
 * their own and leave the timing alone.
 */
#include "coexordd/Coex/CXN_CoexMonitor.h"

#include <string>

#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/metrics/Metrics.h"

namespace {
// Indexed by condition number, so the order has to follow CXN_CoexCondition; kCXNConditionAll (4)
// has no name here.
constexpr const char* kConditionNames[] = {"bt", "vsr", "wifi", "wifihs"};
constexpr const char* kBandNames[] = {"B7", "B40A", "B40B", "B41A1", "B41A2", "others"};
// Runs parallel to the results of durationBucket.
constexpr const char* kBucketNames[] = {"5s", "30s", "120s", "300s", "1800s", "longer"};
const std::string kPrefix = "com.quillon.ltecoex.";

bool validCondition(int c) { return c >= 0 && c < 4; }
bool validBand(int b) { return b >= 0 && b < 6; }
}  // namespace

std::unique_ptr<CXN_CoexMonitor> CXN_CoexMonitor::create() {
    if (!kestros::metrics::aggregateCountersEnabled()) {
        CXN_Logging::logLevel(COEX_Error, "Tallyd is not enabled");
        return nullptr;
    }
    // std::make_unique could not reach the private constructor.
    return std::unique_ptr<CXN_CoexMonitor>(new CXN_CoexMonitor());
}

// Zero is a real band number, so an idle slot holds kNoBand instead.
CXN_CoexMonitor::CXN_CoexMonitor() { lteCoexConditionBand.fill(kNoBand); }

int CXN_CoexMonitor::durationBucket(double seconds) {
    if (seconds <= 5) return 0;
    if (seconds <= 30) return 1;
    if (seconds <= 120) return 2;
    if (seconds <= 300) return 3;
    if (seconds <= 1800) return 4;
    return 5;
}

void CXN_CoexMonitor::updateCoexCondition(int condition, int band, bool state) {
    if (state) {
        // Out-of-table numbers are not valid input; they are dropped rather than indexing past the tables.
        if (!validCondition(condition) || !validBand(band)) return;
        size_t c = size_t(condition);
        // A repeated start in the same band keeps the first stamp and is not counted again.
        if (lteCoexStart[c] != 0 && lteCoexConditionBand[c] == uint64_t(band)) return;
        // A change of band while active restarts the timing; the time in the old band is not recorded.
        uint64_t now = kestros::metrics::getMonotonicTime();
        // A stamp of 0 means "not running", so a clock reading of 0 is stored as 1.
        lteCoexStart[c] = now ? now : 1;
        ++lteCoexCount[c];
        lteCoexConditionBand[c] = uint64_t(band);
        kestros::metrics::addValueForScalarKey(kPrefix + kConditionNames[c], 1);
        kestros::metrics::addValueForScalarKey(kPrefix + "band." + kBandNames[band], 1);
        return;
    }
    // An end ignores the band, and only an end accepts kCXNConditionAll; a start with 4 fails
    // validCondition.
    if (condition == kCXNConditionAll) {
        for (int c = 0; c < 4; ++c) endCondition(c);
    } else if (validCondition(condition)) {
        endCondition(condition);
    }
}

void CXN_CoexMonitor::endCondition(int condition) {
    size_t c = size_t(condition);
    // An end without a start counts nothing, which lets the "all" loop pass over idle conditions.
    if (lteCoexStart[c] == 0) return;
    double seconds = kestros::metrics::pushTimeIntervalForDistributionKeySinceStartTime(
        kPrefix + "time." + kConditionNames[c], lteCoexStart[c]);
    updateCoexDurationCount(seconds);
    lteCoexStart[c] = 0;
    lteCoexConditionBand[c] = kNoBand;
}

void CXN_CoexMonitor::updateCoexDurationCount(double seconds) {
    int bucket = durationBucket(seconds);
    ++lteCoexDurationsCount[size_t(bucket)];
    kestros::metrics::addValueForScalarKey(kPrefix + "duration." + kBucketNames[bucket], 1);
}

void CXN_CoexMonitor::updateCoexErrorFor(int condition, int band) {
    // kCXNConditionAll is let through here: condition 4 with band 2 raises only the total of band
    // 2, while condition 1 with band 2 raises both totals.
    if (condition > kCXNConditionAll || condition < 0 || !validBand(band)) return;
    if (condition < kCXNConditionAll) {
        ++lteCoexConditionErrors[size_t(condition)];
        kestros::metrics::addValueForScalarKey(kPrefix + "error." + kConditionNames[condition], 1);
    }
    ++lteCoexBandErrors[size_t(band)];
    kestros::metrics::addValueForScalarKey(kPrefix + "band.error." + kBandNames[band], 1);
}
