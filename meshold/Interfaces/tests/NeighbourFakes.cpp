#include "NeighbourFakes.h"

#include <cstring>

#include "kestros/qpc/Api.h"


namespace neighbours {

State& state() {
    static auto* s = new State();
    return *s;
}

void reset() { state() = State(); }

void injectKernelEvent(uint32_t subclass, const void* bytes, size_t length) {
    const auto handlers = state().kernelHandlers[subclass];
    for (const auto& handler : handlers) handler(length, bytes);
}

}  // namespace neighbours

using neighbours::state;

int64_t meshold_privileged_set_opportunistic(const char* ifname, bool disable, uint64_t* inUse) {
    if (!ifname) return 0;
    state().helperCalls.push_back({ifname, disable});
    if (state().helperResult == 0 && disable && inUse) *inUse = state().helperInUse;
    return state().helperResult;
}

uint32_t interface_index_for_name(const char* name) {
    for (const auto& [index, n] : state().interfaces)
        if (name && n == name) return index;
    return 0;
}

char* interface_name_for_index(uint32_t index, char* buffer, size_t size) {
    if (size == 0) return nullptr;
    buffer[0] = 0;
    auto it = state().interfaces.find(index);
    if (it == state().interfaces.end()) return nullptr;
    std::strncpy(buffer, it->second.c_str(), size - 1);
    buffer[size - 1] = 0;
    return buffer;
}

namespace {
meshold_connections_change_function gChange;
meshold_client_transaction_function gBegin, gEnd;
}  // namespace

void meshold_connections_handle_change(const char* reason, int line) {
    state().changes.push_back(std::string(reason) + ":" + std::to_string(line));
    if (gChange) gChange(reason, line);
}

void meshold_connections_set_handlers(meshold_connections_change_function change,
                                      meshold_connections_agent_change_function) {
    gChange = std::move(change);
}

void kernel_watcher_register_network_event_handler(uint32_t subclass, kernel_event_handler_t handler) {
    if (handler)
        state().kernelHandlers[subclass].push_back(
            [handler](size_t length, const void* bytes) { handler(length, static_cast<const uint8_t*>(bytes)); });
}

uint32_t pvn_interface_get_last_delegate(uint32_t ifindex) {
    // Bounded like the real chain walk.
    uint32_t current = ifindex;
    for (int hops = 0; hops < 8; ++hops) {
        auto it = state().delegates.find(current);
        if (it == state().delegates.end() || it->second == 0 || it->second == current) break;
        current = it->second;
    }
    return current;
}

uint64_t pvn_interface_signature_hash(uint32_t ifindex) {
    auto it = state().signatures.find(ifindex);
    return it == state().signatures.end() ? 0 : it->second;
}

void meshold_client_set_transaction_functions(meshold_client_transaction_function begin,
                                              meshold_client_transaction_function end) {
    gBegin = std::move(begin);
    gEnd = std::move(end);
}

void meshold_client_transaction_begin(const std::shared_ptr<void>& client) {
    if (gBegin) gBegin(client);
}

void meshold_client_transaction_end(const std::shared_ptr<void>& client) {
    if (gEnd) gEnd(client);
}

bool meshold_should_idle_exit() { return state().idleExit; }

bool meshold_privileged_set_settings(const char* key, const kestros::qpc::qpc_object_t& value, const char* filePrefix) {
    if (!key) return false;
    state().settingsWrites.push_back(std::string(key) + "=" + (value ? kestros::qpc::qpc_copy_description(value) : "-") +
                                     "@" + (filePrefix ? filePrefix : ""));
    return state().settingsResult;
}
