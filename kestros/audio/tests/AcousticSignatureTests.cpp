// The acoustic-signature service stand-in: what a signature says of the audio, and the calls of a
// client over QPC.

#include <gtest/gtest.h>

#include "kestros/audio/AcousticSignature.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class AcousticSignatureTest : public kestros::testing::DeviceTest {};

TEST_F(AcousticSignatureTest, ASignatureNamesRateCountAndTheAudioAndRefusedAppendsChangeNothing) {
    ASXSignatureState state;
    ASSERT_TRUE(state.setSampleRate(8000));
    // Six bytes are exactly three 16-bit samples, so count and data agree.
    EXPECT_TRUE(state.append({1, 0, 2, 0, 3, 0}, 3));
    const auto sig = state.signature();
    ASSERT_EQ(sig.size(), ASXSignatureState::kSignatureSize);
    // The header holds a four-byte tag, then the rate and the sample count as big-endian 32-bit
    // numbers: 0x1f40 is 8000.
    EXPECT_EQ(plist::Bytes(sig.begin(), sig.begin() + 12),
              (plist::Bytes{'A', 'S', 'X', 'S', 0, 0, 0x1f, 0x40, 0, 0, 0, 3}));  // 8000 Hz, 3 samples
    EXPECT_FALSE(state.append({1, 0}, 2));   // more samples than bytes
    EXPECT_FALSE(state.append({1, 0}, -1));  // negative count
    EXPECT_FALSE(state.setSampleRate(0));
    // Comparing the whole signature shows that the refused calls left the rate, the count and the
    // hashed audio alone.
    EXPECT_EQ(state.signature(), sig);

    ASXSignatureState other;
    other.setSampleRate(8000);
    // Rate and count equal those of the first state and only the third sample differs, so the
    // first twelve bytes match and the difference has to come from the part after them.
    other.append({1, 0, 2, 0, 4, 0}, 3);
    EXPECT_NE(other.signature(), sig);  // different audio, different hash
    state.reset();
    EXPECT_EQ(state.sampleCount(), 0u);
}

TEST_F(AcousticSignatureTest, AClientGetsTheSignatureOfWhatItAppendedOverTheService) {
    auto service = ASXSignatureService::start();
    ASSERT_TRUE(service);
    auto c = qpc::ObjectConnection::toService(kASXSignatureServiceName);
    c->setRemoteObjectInterface(ASXSignatureExtractingInterface());
    c->resume();
    auto proxy = c->remoteObjectProxy<ASXSignatureExtracting>();
    proxy.call<&ASXSignatureExtracting::setSampleRate>(int64_t(16000));
    proxy.call<&ASXSignatureExtracting::appendAcousticData>(plist::Bytes{9, 0, 8, 0}, int64_t(2));
    std::optional<plist::Bytes> answer;
    // The answer arrives through this callback, which writes to a local, so the test drains before
    // it looks at the result.
    proxy.call<&ASXSignatureExtracting::getSignature>([&](plist::Bytes b) { answer = std::move(b); });
    drain();
    ASSERT_TRUE(answer);
    // No rate is set on this state, yet its signature must equal that of a client that sent 16000.
    // The comparison therefore relies on 16000 being the rate a new state starts with.
    ASXSignatureState expected;
    expected.append({9, 0, 8, 0}, 2);
    EXPECT_EQ(*answer, expected.signature());
    // The service keeps its own tally of calls, which confirms that the two calls without an
    // answer arrived exactly once each.
    const auto counts = service->counts();
    EXPECT_EQ(counts.ratesSet, std::vector<int64_t>{16000});
    EXPECT_EQ(counts.appends, 1u);
    c->invalidate();
    service->stop();
    drain();
}

// A host serves for a long time: it keeps only the clients still connected, and ends them all
// when it stops, each client hearing of it.
TEST_F(AcousticSignatureTest, EndedClientsAreForgottenAndStoppingEndsTheRest) {
    auto service = ASXSignatureService::start();
    ASSERT_TRUE(service);
    auto connect = [] {
        auto c = qpc::ObjectConnection::toService(kASXSignatureServiceName);
        c->setRemoteObjectInterface(ASXSignatureExtractingInterface());
        c->resume();
        // Each client makes one call, so the service has heard from it by the time the test drains
        // and reads the count.
        c->remoteObjectProxy<ASXSignatureExtracting>().call<&ASXSignatureExtracting::reset>();
        return c;
    };
    auto first = connect();
    auto second = connect();
    drain();
    EXPECT_EQ(service->counts().clients, 2u);
    first->invalidate();
    drain();
    EXPECT_EQ(service->counts().clients, 1u);

    bool interrupted = false;
    // The handler writes to a local by reference, so the second connection is invalidated and
    // drained below while that local still exists.
    second->setInterruptionHandler([&] { interrupted = true; });
    service->stop();
    drain();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(service->counts().clients, 0u);
    second->invalidate();
    drain();
}

TEST_F(AcousticSignatureTest, VoiceTriggerSettingsAreOffUntilSet) {
    auto& vt = VTPreferences::sharedPreferences();
    EXPECT_FALSE(vt.voiceTriggerEnabled());
    EXPECT_FALSE(vt.voiceTriggerEnabledWhenChargerDisconnected());
    // Only the on-battery switch is set here. The main switch staying off shows that the two are
    // stored under separate keys.
    vt.setVoiceTriggerEnabledWhenChargerDisconnected(true);
    EXPECT_FALSE(vt.voiceTriggerEnabled());
    EXPECT_TRUE(vt.voiceTriggerEnabledWhenChargerDisconnected());
}

TEST_F(AcousticSignatureTest, SettingTheListeningSwitchPostsItsChange) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kVTEnabledChangedNotification, &token), notify::NOTIFY_STATUS_OK);
    int changed = 0;
    notify::notify_check(token, &changed);  // the first check reports a change
    notify::notify_check(token, &changed);
    // With the initial report used up by the first check, 0 here proves that nothing is pending,
    // so the 1 further down can only come from the setter.
    EXPECT_EQ(changed, 0);
    VTPreferences::sharedPreferences().setVoiceTriggerEnabled(true);
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(VTPreferences::sharedPreferences().voiceTriggerEnabled());
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace kestros::audio
