#include "kestros/net/PathPoolState.h"

#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::net {
namespace {

struct PoolHelper {
    std::mutex m;
    std::shared_ptr<const nw_path_helper_pool_block_t> block;
};

PoolHelper& poolHelper() {
    static PoolHelper* h = [] {
        auto* made = new PoolHelper;
        registerSingletonReset([made] {
            std::shared_ptr<const nw_path_helper_pool_block_t> gone;
            std::lock_guard l(made->m);
            gone.swap(made->block);
        });
        return made;
    }();
    return *h;
}

}  // namespace

void nw_path_register_helper_pool_block(nw_path_helper_pool_block_t block) {
    auto made = block ? std::make_shared<const nw_path_helper_pool_block_t>(std::move(block)) : nullptr;
    auto& h = poolHelper();
    std::lock_guard l(h.m);
    h.block = std::move(made);
}

bool nw_path_has_helper_pool_block() {
    auto& h = poolHelper();
    std::lock_guard l(h.m);
    return h.block != nullptr;
}

int32_t nw_path_query_pool_state(const nw_path_t& path) {
    if (!path || !path->parameters || !path->parameters->poolName) return kPathPoolStateNone;
    std::shared_ptr<const nw_path_helper_pool_block_t> block;
    {
        auto& h = poolHelper();
        std::lock_guard l(h.m);
        block = h.block;
    }
    return block ? (*block)(path) : kPathPoolStateNone;
}

}  // namespace kestros::net
