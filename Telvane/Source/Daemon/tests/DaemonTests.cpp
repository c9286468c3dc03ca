#include "Telvane/Source/Daemon/TelvaneDaemon.h"


#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMLog.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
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

TEST_F(TelvaneDaemonTest, ReadyIsPostedUnderTheNameItsClientsRegisterFor) {
    int token = 0;
    ASSERT_EQ(kestros::notify::notify_register_check(kestros::telephony::kFNKDaemonReadyNotification, &token), 0u);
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

}  // namespace

TEST_F(TelvaneDaemonTest, Usr1FlipsGlobalLoggingOnlyWithARadioModule) {
    TelvaneDaemon daemon(options);
    QRMLog& log = QRMLog::instance();
    log.setGlobalLogging(true, false, 0);
    clearRadioModelMask();
    daemon.handleUser1();
    EXPECT_TRUE(logged("USR1 received.  Queueing up a toggle output"));
    EXPECT_FALSE(log.isGlobalLogging());
    setRadioModelMask(0x1040200);
    daemon.handleUser1();
    EXPECT_TRUE(log.isGlobalLogging());
    daemon.handleUser1();
    EXPECT_FALSE(log.isGlobalLogging());
    clearRadioModelMask();
}
