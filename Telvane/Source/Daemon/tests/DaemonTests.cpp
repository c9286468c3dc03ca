#include "Telvane/Source/Daemon/TelvaneDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// A service whose start-up stays outstanding until the daemon has acted on a quit signal, which
// it raises from inside its own bootstrap: the signal arrives while start-up waits for the stages.
class QuitDuringBootstrapService final : public ServiceManager::Service {
public:
    std::string getName() const override { return "QuitDuringBootstrap"; }
    std::vector<ShutdownStage> getShutdownStages() const override { return {kQpcServices}; }
    void bootstrap(kestros::dispatch::Group group) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            held_.emplace(group.token());
        }
        ::kill(::getpid(), SIGTERM);
    }
    void start() override { started_.store(true); }
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens&) override {
        std::lock_guard<std::mutex> lock(m_);
        stages_.push_back(stage);
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        held_.reset();
    }
    bool started() const { return started_.load(); }
    std::vector<ShutdownStage> stages() const {
        std::lock_guard<std::mutex> lock(m_);
        return stages_;
    }

private:
    mutable std::mutex m_;
    std::optional<ServiceManager::Token> held_;
    std::vector<ShutdownStage> stages_;
    std::atomic<bool> started_{false};
};

// Records the lines and tells when the quit was logged, which the daemon does on its main queue
// just before it sets the stop flag.
class QuitWatchingWriter final : public RecordingWriter {
public:
    bool waitForQuit(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, [this] { return quit_; });
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        RecordingWriter::writeMessage(m);
        if (m.text != "QUIT/TERM received.  Stopping the main run loop") return;
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
};

class TelvaneDaemonQuitTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        writer = std::make_shared<QuitWatchingWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    // The daemon's own lines ("misc"), in order.
    std::vector<std::string> miscLines() const {
        std::vector<std::string> out;
        for (const auto& line : writer->lines())
            if (line.name == "misc") out.push_back(line.text);
        return out;
    }
    StartupOptions options;
    std::shared_ptr<QuitWatchingWriter> writer;
};

TEST_F(TelvaneDaemonQuitTest, ATerminationSignalWhileTheServicesBootFinishesStartUpThenShutsDownWithoutTheMainLoop) {
    TelvaneDaemon daemon(options);
    daemon.checkShutdownMarker();
    daemon.createServiceManager();
    auto service = std::make_unique<QuitDuringBootstrapService>();
    QuitDuringBootstrapService* held = service.get();
    ServiceManager::instance()->addService(std::move(service));
    daemon.installSignalHandlers();

    // The service's start-up ends once the quit was acted on, or, bounding the test when it never
    // is, after a minute; the checks below then fail instead of the test waiting for ever.
    std::thread releaser([held, w = writer] {
        // Not this thread, which the daemon does not have: a thread-checking build holds a signal
        // for a thread in a timed wait until the wait ends.
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGTERM);
        sigaddset(&quit, SIGQUIT);
        pthread_sigmask(SIG_BLOCK, &quit, nullptr);
        (void)w->waitForQuit(std::chrono::seconds(60));
        held->release();
    });
    daemon.bootstrapServices();
    releaser.join();
    EXPECT_TRUE(held->started()) << "start-up goes on to start every service";
    EXPECT_FALSE(writer->mentions("TIME-OUT"));
    // Without the stop flag the main loop would wait for ever.
    ASSERT_TRUE(daemon.stopRequested()) << "the quit is served while start-up waits for the services";
    daemon.runMainLoop();
    daemon.shutdownServices();

    EXPECT_EQ(held->stages(), (std::vector<ShutdownStage>{kQpcServices}));
    EXPECT_FALSE(std::filesystem::exists(kestros::root::path("/tmp/fnk.shutdown"))) << "a clean shutdown";
    EXPECT_TRUE(logs().contains("Telvane shutdown."));
    const std::vector<std::string> lines = miscLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"Telvane Init: starting services",
                                               "QUIT/TERM received.  Stopping the main run loop",
                                               "Telvane Init: complete", "Telvane Shutdown: stopping services"}));
}

}  // namespace
