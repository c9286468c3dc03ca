// The dictation session tracker: which transactions a dictation holds from its start, through
// stop, to the reports that its transcription and audio file are done; lookups by identifier
// and by ended state; calls that break the order are refused and change nothing.
#include <gtest/gtest.h>

#include <thread>

#include "kestros/launch/CheckIn.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDDictationSessionTracker.h"

namespace {

using S = VLDDictationSession;

std::pair<int64_t, int64_t> both(int64_t recognition, int64_t audioFile) { return {recognition, audioFile}; }

kestros::af::AFSpeechRequestOptions withAudioFile(int32_t type) {
    kestros::af::AFSpeechRequestOptions o;
    o.audioFileType = type;
    return o;
}

class DictationSessionTrackerTest : public kestros::testing::DeviceTest {
protected:
    std::string start(bool audioFile, const std::string& reason = "dictation is starting") {
        return tracker->startSessionForReason(reason, "en-GB", nullptr, withAudioFile(audioFile ? 2 : 0));
    }
    std::shared_ptr<S> session(const std::string& uuid) {
        drain();
        return tracker->queue()->syncValue([&] { return tracker->sessionForUUID(uuid); });
    }
    VLDDictationSessionList sessions() {
        return tracker->queue()->syncValue([&] { return tracker->sessions(); });
    }
    // (transcription, audio file)
    std::pair<int64_t, int64_t> states(const std::string& uuid) {
        auto s = session(uuid);
        return s ? std::pair{s->speechRecognitionTransactionState(), s->audioFileIOTransactionState()}
                 : std::pair<int64_t, int64_t>{-1, -1};
    }
    size_t held() {
        drain();
        return kestros::launch::transactionCount();
    }

    std::shared_ptr<VLDDictationSessionTracker> tracker = VLDDictationSessionTracker::create();
};

TEST_F(DictationSessionTrackerTest, TheCallItselfHoldsATransactionUntilItsWorkIsDone) {
    const size_t before = kestros::launch::transactionCount();
    tracker->stopSessionForReason("nothing started");
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_EQ(held(), before);
    EXPECT_TRUE(logs().contains("stopSessionForReason Can not find an active session"));
}

TEST_F(DictationSessionTrackerTest, WithoutAnAudioFileOneTransactionFromStartToTheTranscriptionReport) {
    const size_t before = held();
    const std::string uuid = start(false);
    EXPECT_EQ(states(uuid), both(S::kTransactionBeginning, S::kTransactionNone));
    EXPECT_EQ(held(), before + 1);
    EXPECT_EQ(session(uuid)->languageCode(), "en-GB");
    EXPECT_TRUE(logs().contains("Beginning dictation transcription QPC transaction because dictation is starting"));
    tracker->stopSessionForReason("dictation stopped");
    EXPECT_EQ(states(uuid), both(S::kTransactionEnded, S::kTransactionNone));
    EXPECT_EQ(held(), before + 1) << "an ended transaction is still held";
    // Found through its ended state: no identifier needed.
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", std::nullopt);
    EXPECT_EQ(states(uuid), both(S::kTransactionNone, S::kTransactionNone));
    EXPECT_EQ(held(), before);
    EXPECT_EQ(VLDDictationSession::transactionCount(), 0);
    // The audio-file report for a session without a file changes nothing.
    tracker->notifyAudioFileIOTransactionStoppedForReason("file written", uuid);
    EXPECT_EQ(held(), before);
    EXPECT_FALSE(logs().contains("Trying to end"));
}

TEST_F(DictationSessionTrackerTest, WithAnAudioFileItsTransactionStaysUntilItsOwnReport) {
    const size_t before = held();
    const std::string uuid = start(true);
    EXPECT_EQ(held(), before + 2);
    tracker->stopSessionForReason("dictation stopped");
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", std::nullopt);
    EXPECT_EQ(states(uuid), both(S::kTransactionNone, S::kTransactionEnded));
    EXPECT_EQ(held(), before + 1);
    tracker->notifyAudioFileIOTransactionStoppedForReason("file written", std::nullopt);
    EXPECT_EQ(states(uuid), both(S::kTransactionNone, S::kTransactionNone));
    EXPECT_EQ(held(), before);
    EXPECT_TRUE(logs().contains("Ending dictation audio file QPC transaction because file written"));
}

TEST_F(DictationSessionTrackerTest, AReportBeforeStopReleasesTheTransactionDirectly) {
    const size_t before = held();
    const std::string uuid = start(false);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished early", std::nullopt);
    EXPECT_EQ(states(uuid).first, S::kTransactionNone);
    EXPECT_EQ(held(), before);
    // Nothing is active now: stop finds nothing.
    tracker->stopSessionForReason("dictation stopped");
    EXPECT_EQ(held(), before);
    EXPECT_TRUE(logs().contains("stopSessionForReason Can not find an active session"));
}

TEST_F(DictationSessionTrackerTest, AnUnknownIdentifierOrASecondEndIsLoggedAndChangesNothing) {
    const size_t before = held();
    const std::string uuid = start(true);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", "2F6B8C1E-0000-4000-8000-00000000BEEF");
    EXPECT_EQ(states(uuid), both(S::kTransactionBeginning, S::kTransactionBeginning));
    EXPECT_TRUE(logs().contains(
        "notifySpeechRecognitionTransactionStoppedForReason Can not find an active session with UUID "
        "2F6B8C1E-0000-4000-8000-00000000BEEF"));
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", uuid);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished again", uuid);
    drain();
    EXPECT_TRUE(logs().contains("Trying to end a dictation transcription transaction (reason: recognition finished "
                                "again), but the transaction state is stopped"));
    EXPECT_EQ(states(uuid), both(S::kTransactionNone, S::kTransactionBeginning));
    EXPECT_EQ(held(), before + 1);
}

TEST_F(DictationSessionTrackerTest, ReportsWithoutIdentifierGoToTheLastEndedSession) {
    const std::string first = start(false);
    tracker->stopSessionForReason("first stopped");
    const std::string second = start(false);
    tracker->stopSessionForReason("second stopped");
    EXPECT_EQ(states(first).first, S::kTransactionEnded);
    EXPECT_EQ(states(second).first, S::kTransactionEnded);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", std::nullopt);
    EXPECT_EQ(states(first).first, S::kTransactionEnded);
    EXPECT_EQ(states(second).first, S::kTransactionNone);
    EXPECT_EQ(sessions().size(), 2u);
    EXPECT_EQ(sessions().front()->uuid(), first);
}

TEST_F(DictationSessionTrackerTest, AThirdActiveSessionIsRefusedAndTwoActiveMakeStopFindNone) {
    const size_t before = held();
    const std::string a = start(false, "first");
    const std::string b = start(false, "second");
    EXPECT_EQ(held(), before + 2);
    const std::string c = start(true, "third");
    EXPECT_EQ(session(c), nullptr) << "refused";
    EXPECT_EQ(held(), before + 2);
    EXPECT_TRUE(logs().contains(
        "Trying to begin a dictation transcription transaction (reason: third), but found 2 active session(s)."));
    tracker->stopSessionForReason("stop");
    drain();
    EXPECT_TRUE(logs().contains("Trying to retrieve the active session, but found 2 active sessions."));
    EXPECT_EQ(states(a).first, S::kTransactionBeginning);
    EXPECT_EQ(states(b).first, S::kTransactionBeginning);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("done", a);
    tracker->notifySpeechRecognitionTransactionStoppedForReason("done", b);
    EXPECT_EQ(held(), before);
}

TEST_F(DictationSessionTrackerTest, ASessionThatGoesEndsWhatItHolds) {
    const size_t before = held();
    {
        auto tracker2 = VLDDictationSessionTracker::create();
        tracker2->startSessionForReason("dictation is starting", "fr-FR", nullptr, withAudioFile(1));
        tracker2->stopSessionForReason("client went away");
        EXPECT_EQ(held(), before + 2);
    }
    EXPECT_EQ(held(), before);
    EXPECT_EQ(VLDDictationSession::transactionCount(), 0);
}

// Each text found in a later log message than the one before.
::testing::AssertionResult loggedInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& text : texts) {
        while (at < messages.size() && messages[at].find(text) == std::string::npos) ++at;
        if (at == messages.size()) return ::testing::AssertionFailure() << "not logged in order: " << text;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DictationSessionTrackerTest, TheQueueIsTheSessionControllersOnTheDefaultGlobalQueue) {
    EXPECT_EQ(tracker->queue()->label(), "com.quillon.velorad.dictation.session-controller");
    EXPECT_EQ(tracker->queue()->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default));
}

TEST_F(DictationSessionTrackerTest, EveryStateChangeAndTransactionIsLoggedInOrder) {
    const int64_t base = VLDDictationSession::transactionCount();
    auto count = [&](int64_t n) { return " with new QPC transaction count " + std::to_string(base + n); };
    const std::string uuid = start(true);
    tracker->stopSessionForReason("dictation stopped");
    tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", std::nullopt);
    tracker->notifyAudioFileIOTransactionStoppedForReason("file written", std::nullopt);
    drain();
    EXPECT_TRUE(loggedInOrder(
        logs().messages(),
        {"startSessionForReason sessionUUID = " + uuid, "_beginSpeechRecognitionTransaction sessionUUID = " + uuid,
         "Beginning dictation transcription QPC transaction because dictation is starting",
         "_setSpeechRecognitionTransactionState (oldState = 0, newState = 1)", "Will call qpc_transaction_begin()",
         "Did call qpc_transaction_begin()" + count(1), "_beginAudioFileIOTransaction sessionUUID = " + uuid,
         "Beginning dictation audio file QPC transaction because dictation is starting",
         "_setAudioFileIOTransactionState (oldState = 0, newState = 1)", "will call qpc_transaction_begin()",
         "Did call qpc_transaction_begin()" + count(2),
         "_setSpeechRecognitionTransactionState (oldState = 1, newState = 3)",
         "_setAudioFileIOTransactionState (oldState = 1, newState = 3)",
         "Ending dictation transcription QPC transaction because recognition finished",
         "_setSpeechRecognitionTransactionState (oldState = 3, newState = 0)", "Will call qpc_transaction_end()",
         "Did call qpc_transaction_end()" + count(1),
         "Ending dictation audio file QPC transaction because file written",
         "_setAudioFileIOTransactionState (oldState = 3, newState = 0)", "Will call qpc_transaction_end()",
         "Did call qpc_transaction_end()" + count(0)}));
}

TEST_F(DictationSessionTrackerTest, FiltersKeepListOrder) {
    auto make = [](int64_t recognition, int64_t audio, int32_t fileType) {
        auto s = std::make_shared<S>("id", 0, std::nullopt, nullptr, withAudioFile(fileType));
        s->_setSpeechRecognitionTransactionState(recognition);
        s->_setAudioFileIOTransactionState(audio);
        return s;
    };
    const VLDDictationSessionList all = {make(3, 0, 0), make(1, 0, 0), make(0, 3, 1), make(2, 3, 1), make(0, 2, 1),
                                         make(0, 0, 0)};
    EXPECT_EQ(VLDDictationSessionsWithSpeechRecognitionEnded(all), (VLDDictationSessionList{all[0]}));
    EXPECT_EQ(VLDDictationSessionsWithAudioFileIOEnded(all), (VLDDictationSessionList{all[2], all[3]}));
    EXPECT_EQ(VLDDictationSessionsWithActiveTransaction(all), (VLDDictationSessionList{all[1], all[3], all[4]}));
    EXPECT_TRUE(VLDDictationSessionsFilter(all, nullptr).empty());
    EXPECT_TRUE(VLDDictationSessionUsesAudioFile(*all[2]));
    EXPECT_FALSE(VLDDictationSessionUsesAudioFile(*all[0]));
    EXPECT_EQ(VLDDictationSession::transactionCount(), 6);
}

// Calls from several threads at once, with real workers: every call's own transaction and every
// session's transactions are released once the work is reported done (or the start refused).
class ThreadedDictationSessionTrackerTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedDictationSessionTrackerTest, CallsFromManyThreadsLeaveNothingHeld) {
    auto tracker = VLDDictationSessionTracker::create();
    const size_t before = kestros::launch::transactionCount();
    std::vector<std::string> uuids(4);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < uuids.size(); ++i) {
            threads.emplace_back([&, i] {
                uuids[i] = tracker->startSessionForReason("dictation is starting", "de-DE", nullptr, withAudioFile(1));
                tracker->notifySpeechRecognitionTransactionStoppedForReason("recognition finished", uuids[i]);
                tracker->notifyAudioFileIOTransactionStoppedForReason("file written", uuids[i]);
            });
        }
        for (auto& t : threads) t.join();
    }
    tracker->queue()->sync([] {});
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    tracker->queue()->sync([&] {
        // Starts that would have made a third session active at once were refused.
        EXPECT_FALSE(tracker->sessions().empty());
        for (const auto& s : tracker->sessions()) {
            EXPECT_EQ(s->speechRecognitionTransactionState(), S::kTransactionNone);
            EXPECT_EQ(s->audioFileIOTransactionState(), S::kTransactionNone);
        }
    });
}

}  // namespace
