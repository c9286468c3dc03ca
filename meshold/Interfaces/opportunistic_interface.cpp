/*
 * Tracks which clients hold an interface's opportunistic mode off and switches the mode through
 * the privileged helper. A record exists from an interface's first client to its last; between
 * calls no record is without clients. Two kinds of transaction follow from this: one for each
 * client in each record, and a single one for the process while there are records. After a
 * successful switch the client connections are told to evaluate again. The state is static and has
 * no lock.
 */
#include "meshold/Interfaces/opportunistic_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"

namespace {

// The name is resolved once, when the record is made, because the helper takes a name while
// callers pass an index.
struct Record {
    std::string name;
    int32_t ifindex = 0;
    // Not retained: a client leaves the lists when it goes away (remove_client).
    std::vector<std::weak_ptr<NETClient>> clients;
};

// Newest first.
std::list<Record>& records() {
    static auto* list = new std::list<Record>();
    return *list;
}

// True exactly while records() is not empty, which keeps the begin and end of the process
// transaction paired however many interfaces are involved.
bool gTransactionOpen = false;

Record* findRecord(int32_t ifindex) {
    for (auto& record : records())
        if (record.ifindex == ifindex) return &record;
    return nullptr;
}

// The user count is requested only when disabling. Connections are told of a change only after
// success; a failure is logged with the result read as an errno value.
bool switchMode(const Record& record, bool disable, uint64_t* inUse) {
    const int64_t result = meshold_privileged_set_opportunistic(record.name.c_str(), disable, disable ? inUse : nullptr);
    if (result == 0) {
        meshold_connections_handle_change("opportunistic_interface_ioctl", 57);
        return true;
    }
    trelvo_log_backtrace(TRELVO_LOG_ERR, "%s SIOCSIFOPPORTUNISTIC failed: [%d] %s", "opportunistic_interface_ioctl",
                         int(result), strerror(int(result)));
    return false;
}

// Frees the record, so a caller's pointer to it must not be used afterwards. Removing the last one
// closes the process transaction.
void removeRecord(int32_t ifindex) {
    records().remove_if([&](const Record& r) { return r.ifindex == ifindex; });
    if (records().empty() && gTransactionOpen) {
        trelvo_log(TRELVO_LOG_INFO, "%s vproc_transaction_end", "opportunistic_interface_remove");
        gTransactionOpen = false;
        kestros::qpc::qpc_transaction_end();
    }
}

// Two pointers belong to the same client when neither orders before the other by owner. Unlike a
// comparison through lock(), this also works for a listed client that has already expired.
std::vector<std::weak_ptr<NETClient>>::iterator findClient(Record& record, const std::shared_ptr<NETClient>& client) {
    return std::find_if(record.clients.begin(), record.clients.end(), [&](const std::weak_ptr<NETClient>& listed) {
        return !listed.owner_before(client) && !client.owner_before(listed);
    });
}

// Drops the client's entry and its transaction; switches the mode back when switchBack and no
// client is left. Answers whether the client was listed.
bool dropClient(Record& record, const std::shared_ptr<NETClient>& client, bool switchBack) {
    auto it = findClient(record, client);
    if (it == record.clients.end()) return false;
    // The entry goes first, so that the emptiness test below sees the remaining clients. The
    // client's transaction ends whether or not switching back succeeds.
    record.clients.erase(it);
    meshold_client_transaction_end(client);
    if (record.clients.empty() && switchBack) switchMode(record, false, nullptr);
    return true;
}

}  // namespace

bool opportunistic_interface_add(const std::shared_ptr<NETClient>& client, int32_t ifindex, bool disable,
                                 uint64_t* inUse) {
    if (inUse) *inUse = 0;
    Record* record = findRecord(ifindex);
    // Dropping answers true even if the client was not listed. With clients A and B listed,
    // dropping A leaves the mode off; dropping B then switches it back and removes the record.
    if (record && !disable) {
        dropClient(*record, client, true);
        if (record->clients.empty()) removeRecord(ifindex);
        return true;
    }
    if (!record && !disable) return true;
    if (!record) {
        char name[17] = {};
        // An unknown index fails before a record or transaction exists, so there is nothing to
        // undo.
        if (!interface_name_for_index(uint32_t(ifindex), name, sizeof(name))) {
            trelvo_log(TRELVO_LOG_ERR, "%s invalid interface: %d", __func__, ifindex);
            return false;
        }
        records().push_front(Record{name, ifindex, {}});
        record = &records().front();
        if (!gTransactionOpen) {
            trelvo_log(TRELVO_LOG_INFO, "%s vproc_transaction_begin", __func__);
            gTransactionOpen = true;
            kestros::qpc::qpc_transaction_begin();
        }
    }
    // Remembers whether this call listed the client. Asking twice keeps one entry and one
    // transaction, and a failed switch undoes only what this call added.
    const bool added = findClient(*record, client) == record->clients.end();
    if (added) {
        record->clients.push_back(client);
        meshold_client_transaction_begin(client);
    }
    // Asked every time a client is added: the helper answers the kernel's current user count.
    if (switchMode(*record, true, inUse)) return true;
    // A client whose switch failed is not counted as holding the mode off, so that neither its
    // session nor the daemon's stays open for it; one that already held it keeps its place.
    if (added) {
        // No switch back here: the switch did not succeed, and other clients still listed need the
        // mode to stay off.
        dropClient(*record, client, false);
        if (record->clients.empty()) removeRecord(ifindex);
    }
    return false;
}

void opportunistic_interface_remove_client(const std::shared_ptr<NETClient>& client) {
    // Empty records are collected and removed after the loop, because erasing a record during the
    // walk would invalidate the loop's iterator.
    std::vector<int32_t> emptied;
    for (auto& record : records()) {
        dropClient(record, client, true);
        if (record.clients.empty()) emptied.push_back(record.ifindex);
    }
    for (int32_t ifindex : emptied) removeRecord(ifindex);
}

bool opportunistic_interface_in_use(int32_t ifindex) {
    if (ifindex == 0) return !records().empty();
    const Record* record = findRecord(ifindex);
    return record && !record->clients.empty();
}

void opportunistic_interface_restore_all() {
    // Records and transactions stay as they are; only the mode is switched back.
    for (const auto& record : records())
        if (!record.clients.empty()) switchMode(record, false, nullptr);
}

void opportunistic_interface_reset_for_testing() {
    records().clear();
    if (gTransactionOpen) kestros::qpc::qpc_transaction_end();
    gTransactionOpen = false;
}
