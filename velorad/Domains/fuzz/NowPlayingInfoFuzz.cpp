// What the media-remote service answers about what plays: the now-playing information checked
// against its schema and turned into a queue state. Input: a property list
// {"info": <now-playing dictionary>, "state": <playback state>, "app": <application identifier>}.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Domains/VCOMPQueueStateVLDAdditions.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto input = plist::decode(std::span(data, size));
    if (!input || !input->isDictionary()) return 0;
    auto state = vco::VCOMPQueueState::create();
    if (const auto* app = input->get("app"); app && app->isString()) state->setApplicationIdentifier(app->stringValue());
    VLDQueueStateSetNowPlayingInfo(*state, (*input)["info"]);
    VLDQueueStateSetAppPlaybackState(*state, (*input)["state"].asInt64());
    VLDQueueStateValidateAndFinalize(*state);
    if (state->state() > 4) __builtin_trap();
    if (auto item = state->listeningToItem(); item && item->identifier() && !item->identifier()->starts_with("x-vcompmeditem://"))
        __builtin_trap();
    (void)state->serializedAceData();
    return 0;
}
