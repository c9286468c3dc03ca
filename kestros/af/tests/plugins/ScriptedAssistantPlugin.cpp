// The scriptable test plug-in: "ScriptedEcho" answers each command with a success that refers to
// it, "ScriptedStall" answers only after the seconds the command's "stallSeconds" gives (default
// 15), "ScriptedFailure" answers with an error, and "ScriptedSync" sends the anchors of its sync
// info's "count" as chunks of one object each.
#include <chrono>
#include <thread>

#include "kestros/af/AFAssistantPlugIn.h"
#include "kestros/base/ClassRegistry.h"

namespace {

using kestros::plist::Value;

// A command without an aceId still gets a success, with an empty refId.
Value success(const Value& command) {
    return Value::dictionary({{"class", Value("CommandSucceeded")},
                              {"group", Value("com.quillon.ace.system")},
                              {"refId", Value(command.getString("aceId").value_or(""))}});
}

class ScriptedEcho final : public kestros::af::AFAssistantPlugInCommandHandler {
public:
    // Reply takes the response first and the error second; an empty Value fills the side that does
    // not apply.
    void handleCommand(Value command, Reply reply) override { reply(success(command), Value()); }
};

class ScriptedStall final : public kestros::af::AFAssistantPlugInCommandHandler {
public:
    void handleCommand(Value command, Reply reply) override {
        const double seconds = command.getDouble("stallSeconds").value_or(15.0);
        // The wait runs on its own thread so that handleCommand returns at once. The thread is
        // detached and may outlive the handler, so it copies what it needs and does not capture
        // this.
        std::thread([command, reply, seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            reply(success(command), Value());
        }).detach();
    }
};

class ScriptedFailure final : public kestros::af::AFAssistantPlugInCommandHandler {
public:
    void handleCommand(Value, Reply reply) override {
        reply(Value(), Value::dictionary({{"domain", Value("com.example.scripted")}, {"code", Value(7)}}));
    }
};

class ScriptedSync final : public kestros::af::AFAssistantPlugInSyncHandler {
public:
    void beginSyncWithInfo(Value info, SendChunk sendChunk, std::function<void()> done) override {
        // A count of zero or less sends no chunk and goes straight to done.
        const int64_t count = info.getInt("count").value_or(1);
        sendNext(std::make_shared<SendChunk>(std::move(sendChunk)), 0, count, std::move(done));
    }

private:
    // Sends chunk i and goes on only from its callback, so one chunk is outstanding at a time.
    // With count 2 the anchors run "0" to "1" with scripted-0, then "1" to "2" with scripted-1,
    // and i = 2 calls done.
    static void sendNext(std::shared_ptr<SendChunk> send, int64_t i, int64_t count, std::function<void()> done) {
        if (i >= count) {
            done();
            return;
        }
        auto object = Value::array({Value::dictionary({{"identifier", Value("scripted-" + std::to_string(i))}})});
        (*send)(Value(std::to_string(i)), Value(std::to_string(i + 1)), object, Value::array({}), Value("scripted"),
                [send, i, count, done](bool stop) {
                    // A stop ends the sync early but still calls done, so the caller hears of the
                    // end on both paths.
                    if (stop) done();
                    else sendNext(send, i + 1, count, done);
                });
    }
};

}  // namespace

// C linkage and default visibility keep the symbol exported under this plain name, so it can be
// looked up in the loaded bundle.
extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<ScriptedEcho>("ScriptedEcho");
    registry.registerClass<ScriptedStall>("ScriptedStall");
    registry.registerClass<ScriptedFailure>("ScriptedFailure");
    registry.registerClass<ScriptedSync>("ScriptedSync");
}
