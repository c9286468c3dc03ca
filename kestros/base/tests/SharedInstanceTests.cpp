#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestros/base/SharedInstance.h"

namespace kestros {
namespace {

struct Counted {
    static inline std::atomic<int> made{0};
    Counted() { ++made; }
};

// One instance however many threads ask at once; the singleton reset drops it and the next use
// makes a new one.
TEST(SharedInstance, OneInstanceUntilTheResetThenANewOne) {
    resetSingletonsForTests();
    Counted::made = 0;
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &SharedInstance<Counted>::get([] { return new Counted; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::made, 1);
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    resetSingletonsForTests();
    SharedInstance<Counted>::get([] { return new Counted; });
    EXPECT_EQ(Counted::made, 2);
}

}  // namespace
}  // namespace kestros
