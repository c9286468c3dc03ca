#include "Telvane/Source/Daemon/TelvaneDaemon.h"

#include <csignal>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class TelvaneDaemonTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    bool logged(const std::string& text) {
        drain();
        return writer->mentions(text);
    }
    StartupOptions options;
    std::shared_ptr<RecordingWriter> writer;
};

TEST_F(TelvaneDaemonTest, TermStopsTheMainLoopThroughTheMainQueue) {
    TelvaneDaemon daemon(options);
    daemon.installSignalHandlers();
    std::raise(SIGTERM);
    daemon.runMainLoop();  // returns only once the signal's block ran on the main queue
    EXPECT_TRUE(daemon.stopRequested());
    EXPECT_TRUE(logged("QUIT/TERM received.  Stopping the main run loop"));
}

TEST_F(TelvaneDaemonTest, UserSignalsOnlyLog) {
    TelvaneDaemon daemon(options);
    daemon.installSignalHandlers();
    std::raise(SIGUSR1);
    std::raise(SIGUSR2);
    std::raise(SIGQUIT);
    daemon.runMainLoop();
    EXPECT_TRUE(logged("USR1 received.  Queueing up a toggle output"));
    EXPECT_TRUE(logged("USR2 received.  Queueing up a dump state"));
}

TEST_F(TelvaneDaemonTest, ReadyIsPostedUnderItsName) {
    int token = 0;
    ASSERT_EQ(kestros::notify::notify_register_check(kDaemonReadyNotification, &token), 0u);
    TelvaneDaemon daemon(options);
    daemon.postDaemonReady();
    int posted = 0;
    kestros::notify::notify_check(token, &posted);  // the first check reports the registration
    kestros::notify::notify_check(token, &posted);
    EXPECT_EQ(posted, 0);
    daemon.postDaemonReady();
    kestros::notify::notify_check(token, &posted);
    EXPECT_EQ(posted, 1);
}

TEST_F(TelvaneDaemonTest, BootstrapAndShutdownRunTheStagesAndRemoveTheMarker) {
    TelvaneDaemon daemon(options);
    daemon.checkShutdownMarker();
    daemon.createServiceManager();
    daemon.registerShutdownFunctors();
    daemon.bootstrapServices();
    EXPECT_TRUE(logged("Telvane Init: complete"));
    daemon.shutdownServices();
    EXPECT_TRUE(logged("---- Shutdown stage kShutdownBegin"));
    EXPECT_TRUE(logged("Power observer shutdown"));
    EXPECT_FALSE(std::filesystem::exists(kestros::root::path("/tmp/fnk.shutdown")));
}

}  // namespace
