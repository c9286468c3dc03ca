#pragma once

// The model numbers of connected external accessories (ExternalAccessory.h keeps name and dock
// type only): the simulator gives each connection its model number; a connection without one
// reports the empty text. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/device/ExternalAccessory.h"

namespace kestros::device {

class ExternalAccessoryModels {
public:
    static void setModelNumber(uint64_t connectionID, std::string modelNumber) {
        std::lock_guard l(state().m);
        state().models[connectionID] = std::move(modelNumber);
    }
    static std::string modelNumber(uint64_t connectionID) {
        std::lock_guard l(state().m);
        auto it = state().models.find(connectionID);
        return it == state().models.end() ? std::string() : it->second;
    }
    // The model numbers of all connected accessories, in the manager's order.
    static std::vector<std::string> connectedModelNumbers() {
        std::vector<std::string> out;
        for (const auto& a : ExternalAccessoryManager::shared().connectedAccessories())
            out.push_back(modelNumber(a.connectionID));
        return out;
    }

private:
    struct State {
        std::mutex m;
        std::map<uint64_t, std::string> models;
    };
    static State& state() {
        static State* s = [] {
            auto* made = new State;
            registerSingletonReset([made] {
                std::lock_guard l(made->m);
                made->models.clear();
            });
            return made;
        }();
        return *s;
    }
};

}  // namespace kestros::device
