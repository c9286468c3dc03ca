// A client as its connection shows it: access levels from boolean entitlements only, the private
// fallback by signing identifier, proxy permissions by signing identifier (never the command
// name), and the name and bundle lookups.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "keyvard/Daemon/VRLClient.h"

namespace keyvard {
namespace {

namespace qpc = kestros::qpc;
namespace plist = kestros::plist;
namespace fs = std::filesystem;

struct Capture : qpc::ListenerDelegate {
    std::vector<qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        accepted.push_back(c);
        c->resume();
        return true;
    }
};

class VRLClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        listener_ = qpc::ObjectListener::forService("com.example.keyvard.clienttest");
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
    }
    void TearDown() override {
        VRLClient::setSigningIdentifierResolverForTesting(nullptr);
        for (auto& c : clients_) c->invalidate();
        clients_.clear();
        delegate_->accepted.clear();
        listener_.reset();
        DeviceTest::TearDown();
    }
    // A client process with this identity connects; the client as the daemon sees it.
    ClientPtr connect(plist::Value entitlements, std::string program = "fieldnotes", std::string exe = {},
                      int pid = ::getpid()) {
        qpc::PeerIdentity id;
        id.pid = pid;
        id.program = program;
        id.executablePath = exe.empty() ? "/usr/bin/" + program : exe;
        id.entitlements = std::move(entitlements);
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService("com.example.keyvard.clienttest");
        c->resume();
        // A message makes the listener see the connection.
        c->sendCall("ping", qpc::Object::array(), nullptr, false);
        clients_.push_back(c);
        drain();
        EXPECT_FALSE(delegate_->accepted.empty());
        return delegate_->accepted.empty() ? nullptr : VRLClient::initWithConnection(delegate_->accepted.back());
    }

    std::shared_ptr<Capture> delegate_ = std::make_shared<Capture>();
    qpc::ObjectListener::Ptr listener_;
    std::vector<qpc::ObjectConnection::Ptr> clients_;
};

TEST_F(VRLClientTest, AccessLevelsNeedABooleanTrue) {
    struct Case {
        const char* name;
        plist::Value value;
        bool granted;
    };
    const Case cases[] = {
        {"true", plist::Value(true), true},
        {"false", plist::Value(false), false},
        {"text true", plist::Value("true"), false},
        {"number 1", plist::Value(int64_t(1)), false},
        {"array", plist::Value::array({plist::Value(true)}), false},
    };
    for (const char* entitlement : {kVRLWriterEntitlement, kVRLInternalEntitlement, kVRLPublicEntitlement}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(entitlement) + " " + c.name);
            auto client = connect(plist::Value::dictionary({{entitlement, c.value}}));
            ASSERT_TRUE(client);
            const bool granted = entitlement == std::string(kVRLWriterEntitlement)     ? client->hasWriteAccess()
                                 : entitlement == std::string(kVRLInternalEntitlement) ? client->hasInternalAccess()
                                                                                       : client->hasPublicAccess();
            EXPECT_EQ(granted, c.granted);
        }
    }
    auto none = connect(plist::Value::dictionary({}));
    EXPECT_FALSE(none->hasWriteAccess() || none->hasInternalAccess() || none->hasPrivateAccess() || none->hasPublicAccess());
}

TEST_F(VRLClientTest, PrivateAccessFallsBackToTheSigningIdentifierOnlyWithoutANumber) {
    const std::string listed = VRLClient::privateAccessSigningIdentifiers().front();
    struct Case {
        const char* name;
        std::optional<plist::Value> value;
        std::string signer;
        bool granted;
    };
    const Case cases[] = {
        {"true, unlisted", plist::Value(true), "com.example.other", true},
        {"false number, listed", plist::Value(false), listed, false},
        // A number that is not a boolean decides alone too, and grants nothing.
        {"number 1, listed", plist::Value::integer(int64_t(1)), listed, false},
        {"absent, listed", std::nullopt, listed, true},
        {"text, listed", plist::Value("true"), listed, true},
        {"absent, unlisted", std::nullopt, "com.example.other", false},
        {"absent, unsigned", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VRLClient::setSigningIdentifierResolverForTesting([&](const qpc::AuditToken&) -> std::optional<std::string> {
            if (c.signer.empty()) return std::nullopt;
            return c.signer;
        });
        auto client = connect(c.value ? plist::Value::dictionary({{kVRLPrivateEntitlement, *c.value}})
                                      : plist::Value::dictionary({}));
        EXPECT_EQ(client->hasPrivateAccess(), c.granted);
    }
}

TEST_F(VRLClientTest, ProxyPermissionsGoBySigningIdentifierNeverByCommandName) {
    // A process that names its executable like a permitted program gains nothing.
    VRLClient::setSigningIdentifierResolverForTesting([](const qpc::AuditToken&) { return std::optional<std::string>(); });
    auto impostor = connect(plist::Value::dictionary({}), "mediastored");
    EXPECT_FALSE(impostor->isPermittedToProxy());
    EXPECT_FALSE(impostor->isPermittedToProxyInitialAuth());

    const std::string initial = VRLClient::initialAuthProxySigningIdentifiers().front();
    VRLClient::setSigningIdentifierResolverForTesting([&](const qpc::AuditToken&) { return std::optional<std::string>(initial); });
    auto media = connect(plist::Value::dictionary({}), "whatever");
    EXPECT_TRUE(media->isPermittedToProxy());
    EXPECT_TRUE(media->isPermittedToProxyInitialAuth());

    std::string settingsOnly;
    for (const auto& id : VRLClient::proxySigningIdentifiers())
        if (std::find(VRLClient::initialAuthProxySigningIdentifiers().begin(),
                      VRLClient::initialAuthProxySigningIdentifiers().end(), id) ==
            VRLClient::initialAuthProxySigningIdentifiers().end())
            settingsOnly = id;
    VRLClient::setSigningIdentifierResolverForTesting([&](const qpc::AuditToken&) { return std::optional<std::string>(settingsOnly); });
    auto other = connect(plist::Value::dictionary({}), "whatever2");
    EXPECT_TRUE(other->isPermittedToProxy());
    EXPECT_FALSE(other->isPermittedToProxyInitialAuth());
}

TEST_F(VRLClientTest, NameComesFromTheProcessAndAGoneProcessStillHasOne) {
    auto self = connect(plist::Value::dictionary({}));
    std::ifstream comm("/proc/self/comm");
    std::string expected;
    std::getline(comm, expected);
    EXPECT_EQ(self->name(), expected.substr(0, 15));
    EXPECT_EQ(self->description(), expected.substr(0, 15) + " (" + std::to_string(::getpid()) + ")");

    auto gone = connect(plist::Value::dictionary({}), "ghost", {}, 0x3ffffff0);
    EXPECT_EQ(gone->name(), "?");

    // A process that is there but reports no command name (as one on its way out does).
    char saved[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, saved), 0);
    auto nameless = connect(plist::Value::dictionary({}));
    ASSERT_EQ(::prctl(PR_SET_NAME, ""), 0);
    const std::string name = nameless->name();
    const std::string description = nameless->description();
    ::prctl(PR_SET_NAME, saved);
    EXPECT_EQ(name, "exited?");
    EXPECT_EQ(description, "exited? (" + std::to_string(::getpid()) + ")");
    // Kept once computed.
    EXPECT_EQ(nameless->name(), "exited?");
}

TEST_F(VRLClientTest, BundleIdentifierFromTheContainingBundleElseFromTheExecutable) {
    const fs::path app = root() / "Applications" / "FieldNotes.app";
    fs::create_directories(app);
    auto info = plist::encodeXml(plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.example.fieldnotes")}}));
    ASSERT_TRUE(info);
    std::ofstream(app / "Info.plist") << *info;
    std::ofstream(app / "FieldNotes") << "not really a program";
    EXPECT_EQ(connect(plist::Value::dictionary({}), "FieldNotes", (app / "FieldNotes").string())->bundleID(),
              "com.example.fieldnotes");

    // Outside any bundle: the information section of the executable itself.
    const fs::path tool = root() / "usr" / "bin" / "notetool";
    fs::create_directories(tool.parent_path());
    fs::copy_file(fs::path(KEYVARD_TEST_ELF_WITH_INFO), tool);
    EXPECT_EQ(connect(plist::Value::dictionary({}), "notetool", tool.string())->bundleID(), "com.example.fieldnotes");

    // Neither: empty, and it stays empty.
    auto bare = connect(plist::Value::dictionary({}), "bare", (root() / "usr" / "bin" / "bare").string());
    EXPECT_EQ(bare->bundleID(), "");
    EXPECT_EQ(bare->bundleID(), "");
}

}  // namespace
}  // namespace keyvard
