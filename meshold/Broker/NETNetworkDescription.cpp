/*
 * Turns a client's dictionary into one network requirement and decides, path by path, whether it
 * is met. createFromDictionary() validates the keys once; after that updateStateWithPath() derives
 * the state from the path and from the state it had, while the monitor writes probe outcomes in
 * through setState(). A probe outcome lasts until a path misses the criteria or the monitor resets
 * the state.
 */
#include "meshold/Broker/NETNetworkDescription.h"

#include "kestros/net/HttpReadStream.h"

using namespace kestros::qpc;

std::shared_ptr<NETNetworkDescription> NETNetworkDescription::createFromDictionary(const qpc_object_t& dictionary) {
    if (!dictionary || qpc_get_type(dictionary) != QPC_TYPE_DICTIONARY) return nullptr;
    // A missing key passes, so every key is optional; only a present value of the wrong type
    // rejects the dictionary.
    auto typed = [&](const char* key, qpc_type_t type) {
        auto value = qpc_dictionary_get_value(dictionary, key);
        return !value || qpc_get_type(value) == type;
    };
    if (!typed("interface_index", QPC_TYPE_UINT64) || !typed("prohibit_expensive", QPC_TYPE_BOOL) ||
        !typed("power_attached", QPC_TYPE_UINT64) || !typed("probe_url", QPC_TYPE_STRING))
        return nullptr;
    auto description = std::make_shared<NETNetworkDescription>();
    const uint64_t index = qpc_dictionary_get_uint64(dictionary, "interface_index");
    // Checked before narrowing: 4294967297 would otherwise be stored as interface 1.
    if (index > UINT32_MAX) return nullptr;
    description->interfaceIndex_ = uint32_t(index);
    description->prohibitExpensive_ = qpc_dictionary_get_bool(dictionary, "prohibit_expensive");
    description->powerAttached_ = qpc_dictionary_get_uint64(dictionary, "power_attached");
    if (const char* url = qpc_dictionary_get_string(dictionary, "probe_url")) {
        if (!kestros::net::Url::parse(url)) return nullptr;
        description->probeURL_ = url;
    }
    return description;
}

void NETNetworkDescription::updateStateWithPath(const kestros::net::nw_path_t& path) {
    const bool meets = path && kestros::net::nw_path_get_status(path) == kestros::net::kPathStatusSatisfied &&
                       (interfaceIndex_ == 0 || kestros::net::nw_path_get_interface_index(path) == interfaceIndex_) &&
                       !(prohibitExpensive_ && kestros::net::nw_path_is_expensive(path)) &&
                       (powerAttached_ == 0 || path->hasPower);
    // Missing the criteria also forgets a probe's outcome, so the URL must answer again once a
    // path meets them.
    if (!meets) {
        state_ = kStateUnknown;
        return;
    }
    if (!probeURL_) {
        state_ = kStateSatisfied;
        return;
    }
    if (state_ == kStateSatisfied || state_ == kStateProbeFailed) return;
    state_ = kStateMustProbe;
}

std::string NETNetworkDescription::description() const {
    std::string text = "<NETNetworkDescription interface " + std::to_string(interfaceIndex_);
    if (prohibitExpensive_) text += " not expensive";
    if (powerAttached_) text += " power attached";
    if (probeURL_) text += " probe " + *probeURL_;
    text += " state " + std::to_string(state_) + ">";
    return text;
}
