/*
 * Opens the simulated driver for tests and records what its callbacks deliver. DriverTest owns the
 * handle and the Recorder: openAndLoad opens, fills all ten slots and loads, and TearDown unloads
 * and closes whatever handle is left. Callbacks receive the Recorder's address as their context
 * and run on the driver's thread, so the Recorder locks its list and has to outlive the open
 * driver. A test that closes the handle itself must set driver to nullptr, or TearDown closes it
 * again.
 */
#pragma once

// A driver opened the way the daemon opens it, with every callback slot recorded.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/nfc/Driver.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::nfc::testsupport {

// One callback as it was received, its arguments flattened to text so that tests can compare plain
// strings.
struct Fired {
    uint32_t slot;
    std::thread::id thread;
    bool onDriverThread;
    std::string detail;
};

struct Recorder {
    std::mutex m;
    std::vector<Fired> fired;
    // The device pointer from the latest slot 5 callback, which tests pass to the remote device
    // calls. Wait for delivery before reading it.
    void* lastReader = nullptr;

    // Takes the thread identity at the moment of the call, so it has to be called from inside the
    // callback.
    void add(uint32_t slot, std::string detail) {
        std::lock_guard l(m);
        fired.push_back({slot, std::this_thread::get_id(), DriverSimulator::onDriverThread(), std::move(detail)});
    }
    // Returns a copy, so the caller can walk it while further callbacks arrive.
    std::vector<Fired> all() {
        std::lock_guard l(m);
        return fired;
    }
};

// Keeps a missing pointer apart from data of length zero.
inline std::string hexOr(const NFData* d) {
    return d ? hexFromBytes({d->bytes, d->length}) : std::string("null");
}

// For slots without arguments. The callback is given nothing but its context, so the slot number
// has to be built into the function.
template <uint32_t Slot>
void plain(void* ctx) {
    static_cast<Recorder*>(ctx)->add(Slot, "");
}

// The casts erase each slot's own signature, so the parameter lists here must match what the
// driver passes to that slot. The unary plus turns a captureless lambda into the function pointer
// that reinterpret_cast needs. The slots are set in ascending order, which the trace test relies
// on.
inline void installAll(NFDriver* d, Recorder& r) {
    NFDriverSetCallback(d, 0, reinterpret_cast<NFDriverCallback>(&plain<0>), &r);
    NFDriverSetCallback(d, 1, reinterpret_cast<NFDriverCallback>(+[](void* c, uint32_t on) {
                            static_cast<Recorder*>(c)->add(1, std::to_string(on));
                        }), &r);
    NFDriverSetCallback(d, 2, reinterpret_cast<NFDriverCallback>(+[](void* c, const NFData* aid) {
                            static_cast<Recorder*>(c)->add(2, hexOr(aid));
                        }), &r);
    NFDriverSetCallback(d, 3, reinterpret_cast<NFDriverCallback>(+[](void* c, const NFData* aid, const NFData* p) {
                            static_cast<Recorder*>(c)->add(3, hexOr(aid) + " " + hexOr(p));
                        }), &r);
    NFDriverSetCallback(d, 4, reinterpret_cast<NFDriverCallback>(&plain<4>), &r);
    NFDriverSetCallback(d, 5, reinterpret_cast<NFDriverCallback>(+[](void* c, void* dev) {
                            auto* rec = static_cast<Recorder*>(c);
                            {
                                // This lock has to end before add is called, because add takes the
                                // same non-recursive mutex.
                                std::lock_guard l(rec->m);
                                rec->lastReader = dev;
                            }
                            rec->add(5, dev ? "device" : "null");
                        }), &r);
    NFDriverSetCallback(d, 6, reinterpret_cast<NFDriverCallback>(+[](void* c, uint8_t a, uint8_t b, uint8_t f,
                                                                     uint8_t v, const uint8_t* bytes, int32_t n) {
                            // The four small arguments are written side by side: 1, 0, 0, 1 with
                            // bytes 00000003 becomes "1001 00000003".
                            static_cast<Recorder*>(c)->add(
                                6, std::to_string(a) + std::to_string(b) + std::to_string(f) + std::to_string(v) +
                                       " " + (bytes ? hexFromBytes({bytes, size_t(n)}) : std::string("null")));
                        }), &r);
    NFDriverSetCallback(d, 7, reinterpret_cast<NFDriverCallback>(&plain<7>), &r);
    NFDriverSetCallback(d, 8, reinterpret_cast<NFDriverCallback>(&plain<8>), &r);
    NFDriverSetCallback(d, 9, reinterpret_cast<NFDriverCallback>(&plain<9>), &r);
}

// Meant for literals: the text must be valid hex, since the result is dereferenced without a
// check.
inline Bytes hex(std::string_view s) { return *bytesFromHex(s); }

// Sends one command to the secure element; the answer as hex, "null" when none.
inline std::string transceive(NFDriver* d, std::string_view command) {
    Bytes b = hex(command);
    NFData* c = NFDataCreateWithBytes(b.data(), uint32_t(b.size()));
    NFData* r = NFDriverSecureElementTransceive(d, c);
    // The command is released by the sender once the call is over, and the answer belongs to the
    // caller. A refused call leaves r null.
    NFDataRelease(c);
    std::string out = hexOr(r);
    NFDataRelease(r);
    return out;
}

class DriverTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // A test that closed its driver, or never opened one, leaves null here.
        if (driver) {
            NFDriverUnloadStack(driver);
            NFDriverClose(driver);
            driver = nullptr;
        }
        testing::DeviceTest::TearDown();
    }

    // Opens and loads the way the daemon does: open, ten callbacks in slot order, load.
    NFDriver* openAndLoad(int32_t flags = 0, NFDriverLogFunction log = nullptr) {
        NFDriverConfig config{"sim0", nullptr, log, flags};
        driver = NFDriverOpen(&config);
        if (!driver) return nullptr;
        installAll(driver, recorder);
        // A failed load closes the handle again, so the caller sees nullptr both for a failed open
        // and for a failed load, and TearDown has nothing left to close.
        if (!NFDriverLoadStack(driver)) {
            NFDriverClose(driver);
            driver = nullptr;
        }
        return driver;
    }

    // The simulator is shared by the whole process and is not tied to one driver handle.
    DriverSimulator& sim() { return DriverSimulator::shared(); }

    NFDriver* driver = nullptr;
    Recorder recorder;
};

}  // namespace kestros::nfc::testsupport
