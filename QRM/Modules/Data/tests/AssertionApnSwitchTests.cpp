// An assertion update of a connection whose application type prefers the other transport, whose
// settings use another APN: once nobody asserts it, it leaves the shared context (which stays up
// for the others) instead of holding it up, and takes it down only when it was its last user.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataConnection.h"
#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Modules/Data/tests/StubConnectionOwner.h"

namespace dctxtest {
namespace {

class BasebandSettings final : public DataSettings {
public:
    explicit BasebandSettings(DataContextInterface* context) : DataSettings(context, "bb", 2) {}
    DataContextType getDataContextType() const override { return kDataContextBB; }
    uint32_t getTypeMask() const override { return kDataConnectionMaskAll; }
};

// Records what the settings ask of it; a tear-down is reported at once.
class RecordingContext final : public TechDataContext {
public:
    explicit RecordingContext(int32_t pdp) : TechDataContext(pdp, 2) {
        Transport t;
        t.bringUp = [this](TechDataContext&, int32_t) { calls.push_back("up"); };
        t.tearDown = [this](TechDataContext& c) {
            calls.push_back("down");
            c.reportDeactivated();
        };
        t.check = [](const TechDataContext&, const DataSettings*) { return 0; };
        t.suspend = [this] { calls.push_back("suspend"); };
        t.resume = [this] { calls.push_back("resume"); };
        setTransport(std::move(t));
    }
    bool did(const char* call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    std::vector<std::string> calls;
};

// A connection whose link preference the test sets (the coexistence service's advice).
class PreferringConnection final : public DataConnection {
public:
    using DataConnection::DataConnection;
    DataContextType getPreferredLinkType() const override { return preferred; }
    DataContextType preferred = kDataContextUnknown;
};

APNInfo apnNamed(const char* name) {
    APNInfo apn;
    apn.name = name;
    apn.typeMask = apn.techTypeMask = kDataConnectionMaskAll;
    return apn;
}

class AssertionApnSwitchTest : public DataContextsTest {
protected:
    void TearDown() override {
        release();
        DataContextsTest::TearDown();
    }
    void release() {
        mover.reset();
        stayer.reset();
        tech.reset();
        bb.reset();
        techContext.reset();
        bbContext.reset();
    }
    // The mover (both transports) and, when asked, the stayer (baseband only) up on the baseband.
    void bringUp(bool withStayer, bool samePdp) {
        release();
        bbContext = std::make_unique<RecordingContext>(0);
        techContext = std::make_unique<RecordingContext>(samePdp ? 0 : 1);
        bb = std::make_shared<BasebandSettings>(bbContext.get());
        bb->refreshDataSettings(apnNamed("cell.apn"), bbContext.get());
        tech = TechDataSettings::create(apnNamed("wifi.apn"), techContext.get(), "tech", 2);
        bool changed = false;
        mover = std::make_unique<PreferringConnection>(&owner, "Mover", kDataConnectionPushEmail);
        mover->setDataSettings(kDataContextTech, tech, changed);
        mover->setDataSettings(kDataContextBB, bb, changed);
        mover->setConnectionAsserted(true);
        mover->activateConnection(kDataProtocolFamilyIPv4, "test", "me");  // no advice yet: baseband
        if (withStayer) {
            stayer = std::make_unique<DataConnection>(&owner, "Stayer", kDataConnectionMetrix);
            stayer->setDataSettings(kDataContextBB, bb, changed);
            stayer->setConnectionAsserted(true);
            stayer->activateConnection(kDataProtocolFamilyIPv4, "test", "me");
        }
        bbContext->reportActivated(kDataProtocolFamilyIPv4);
        drain();
    }

    StubConnectionOwner owner{2};
    std::unique_ptr<RecordingContext> bbContext, techContext;
    std::shared_ptr<DataSettings> bb, tech;
    std::unique_ptr<PreferringConnection> mover;
    std::unique_ptr<DataConnection> stayer;
};

TEST_F(AssertionApnSwitchTest, AnUnassertedConnectionMovesOffASharedContextTowardsItsPreferredApn) {
    struct Case {
        const char* what;
        DataContextType preferred;
        bool moverKeepsAssertion;
        bool withStayer;
        bool samePdp;
        bool moverLeaves;
        bool contextSuspended;  // the settings moved the mover alone, keeping the context up
        bool contextDown;
    };
    const Case cases[] = {
        {"preference is the current transport", kDataContextBB, false, true, false, false, false, false},
        {"no preference", kDataContextUnknown, false, true, false, false, false, false},
        {"still asserted", kDataContextTech, true, true, false, false, false, false},
        {"both transports on one PDP", kDataContextTech, false, true, true, false, false, false},
        {"shared context", kDataContextTech, false, true, false, true, true, false},
        {"last user", kDataContextTech, false, false, false, true, false, true},
        {"last user without preference goes down as before", kDataContextBB, false, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bringUp(c.withStayer, c.samePdp);
        ASSERT_EQ(mover->getCurrentDataContextType(), kDataContextBB);
        ASSERT_TRUE(bb->isActive());
        mover->preferred = c.preferred;
        if (c.moverKeepsAssertion) {
            mover->updateAssertionState(false);
        } else {
            mover->setConnectionAsserted(false);
        }
        drain();
        EXPECT_EQ(mover->getCurrentDataContextType(), c.moverLeaves ? kDataContextUnknown : kDataContextBB);
        EXPECT_EQ(bbContext->did("suspend"), c.contextSuspended);
        EXPECT_EQ(bbContext->did("resume"), c.contextSuspended);
        EXPECT_EQ(bbContext->did("down"), c.contextDown);
        if (stayer) {
            EXPECT_EQ(stayer->getCurrentDataContextType(), kDataContextBB) << "the stayer keeps its context";
        }
        EXPECT_FALSE(techContext->did("up")) << "nothing comes up without an assertion";
    }
    EXPECT_TRUE(logged("need to switch APN from cell.apn to wifi.apn"));
    EXPECT_TRUE(logged("(Connection:Mover, )"));
    EXPECT_TRUE(logged("All connections are going to switch to other APN, deactiavte context"));
    EXPECT_TRUE(logged("has data assertion, should not switch APN"));
}

TEST_F(AssertionApnSwitchTest, AForcedTransportKeepsTheConnectionOnItsApn) {
    bringUp(true, false);
    mover->setForceContextType(true, kDataContextBB, false);
    mover->preferred = kDataContextTech;
    mover->setConnectionAsserted(false);
    drain();
    EXPECT_EQ(mover->getCurrentDataContextType(), kDataContextBB);
    EXPECT_FALSE(bbContext->did("suspend"));
    EXPECT_TRUE(logged("on Forced Context Type kDataContextBB right now, should not switch APN"));
}

}  // namespace
}  // namespace dctxtest
