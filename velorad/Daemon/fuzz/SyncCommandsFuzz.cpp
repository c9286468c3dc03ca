// The server's sync commands (anchors, chunk answers, verification), read as ACE objects (a list
// of dictionary forms) and handed to the command centre after it asked for anchors. A refId of
// "$ANCHORS" names the pending get-anchors request and "$CHUNK" an outstanding chunk, so that the
// input reaches the paths a real answer takes. Whatever the objects hold, each is dispatched or
// dropped without a crash, and no identifier stays both outstanding and unknown to the dispatch.
#include "FuzzSupport.h"
#include <cstdio>
#include <cstdlib>

#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

using namespace kestros;
using namespace kestros::vco;

namespace {

// Syncs its key with two chunks of one domain object each.
class TwoChunkService : public VLDService {
public:
    std::string identifier() const override { return "com.example.fuzz.people"; }
    std::vector<std::string> syncAnchorKeys() const override { return {"com.example.people"}; }
    void beginSyncForInfo(const af::AFSyncInfo&, SyncChunkHandler handler) override { send(std::move(handler), 0); }
    static void send(SyncChunkHandler handler, int index) {
        if (index >= 2) {
            handler(nullptr, nullptr, std::nullopt);
            return;
        }
        auto chunk = std::make_shared<VLDSyncChunkInfo>();
        chunk->post = std::to_string(index + 1);
        chunk->toAdd = std::vector<plist::Value>{
            plist::Value::dictionary({{"class", plist::Value("DomainObject")}, {"group", plist::Value("com.quillon.ace.system")},
                                      {"properties", plist::Value::dictionary({{"identifier", plist::Value("x-fuzz://" + std::to_string(index))}})}})};
        handler(chunk, [handler, index](bool keepGoing) {
            if (keepGoing) send(handler, index + 1);
            else handler(nullptr, nullptr, std::nullopt);
        }, std::nullopt);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static vld_test::ScriptedAssistantServer quiet{false};
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value || !value->isArray()) return 0;

    auto& center = VLDCommandCenter::sharedCommandCenter();
    static const bool prepared = [&] {
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
        center.queue()->sync([&] { center._serviceManager()->addService(std::make_shared<TwoChunkService>()); });
        return true;
    }();
    (void)prepared;

    center.queue()->sync([&] {
        center._sync_syncAnchorKeysForceResetReason({"com.example.people"}, false, std::string("fuzz"));
        const auto& request = center._syncManager()->getAnchorsRequest();
        const std::optional<std::string> anchorsId = request ? request->aceId() : std::nullopt;
        for (size_t i = 0; i < value->size(); ++i) {
            auto made = AceObject::newAceObjectWithDictionary(*value->get(i));
            if (!made || !*made) continue;
            auto command = *made;
            if (command->refId() == "$ANCHORS") command->setRefId(anchorsId);
            if (command->refId() == "$CHUNK") {
                const auto& chunks = center._outstandingSyncChunks();
                command->setRefId(chunks && !chunks->empty() ? std::optional<std::string>(*chunks->begin()) : std::nullopt);
            }
            center.assistantSessionReceivedCommand(*center._session(), command);
        }
    });
    // Chunks and service replies hop back onto the queue; let them run, then drop the run.
    for (int i = 0; i < 6; ++i) center.queue()->sync([] {});
    center.queue()->sync([&] {
        if (const auto& chunks = center._outstandingSyncChunks())
            for (const auto& id : *chunks)
                if (!center._sync_hasCommandForRefId(id)) fuzz::fail("an outstanding chunk the dispatch does not know", id);
        center._resetSyncVerification();
        center._sync_reset();
        center._session()->cancel();
    });
    static const bool endsWithoutTearDown = [] {
        return std::atexit([] {
            std::fflush(nullptr);
            std::_Exit(0);
        }) == 0;
    }();
    (void)endsWithoutTearDown;
    return 0;
}
