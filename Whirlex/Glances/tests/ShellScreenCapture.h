#pragma once
// What the running shell's screen shows, as another program asks its screenshot service, and a
// bounded wait for a condition on it. The PNGs go to $WLX_STATUS_PNG_DIR when it is set. The test
// program must hold the service's entitlement, com.quillon.kestros.ui.screenshot (entitleSelf).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/ui/Surface.h"

namespace whirlextest {

inline std::optional<std::vector<uint8_t>> shellScreenshotPNG() {
    namespace qpc = kestros::qpc;
    auto c = qpc::qpc_connection_create_mach_service("com.quillon.kestros.ui.screenshot", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto shot = qpc::qpc_connection_send_message_with_reply_sync(c, qpc::qpc_dictionary_create());
    qpc::qpc_connection_cancel(c);
    if (!shot || qpc::qpc_get_type(shot) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
    size_t length = 0;
    const void* png = qpc::qpc_dictionary_get_data(shot, "png", &length);
    if (!png || length < 8) return std::nullopt;
    auto bytes = static_cast<const uint8_t*>(png);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// Polls the screen (at most timeout) until test answers true for it; the last PNG is saved under
// name when the environment asks for it. True when the condition held.
inline bool waitForScreen(const std::string& name, const std::function<bool(const kestros::ui::Surface&)>& test,
                          std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::vector<uint8_t>> last;
    bool ok = false;
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        last = shellScreenshotPNG();
        if (last) {
            auto surface = kestros::ui::decodePNG(*last);
            ok = surface && test(*surface);
        }
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the next poll of a bounded wait
    }
    if (const char* dir = std::getenv("WLX_STATUS_PNG_DIR"); dir && last) {
        std::filesystem::create_directories(dir);
        std::ofstream(std::filesystem::path(dir) / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(last->data()), std::streamsize(last->size()));
    }
    return ok;
}

// The pixel's colour channels (0xAARRGGBB) within tolerance of r, g, b (0-255).
inline bool pixelNear(uint32_t argb, int r, int g, int b, int tolerance = 12) {
    auto near = [tolerance](int a, int e) { return a >= e - tolerance && a <= e + tolerance; };
    return near(int((argb >> 16) & 0xff), r) && near(int((argb >> 8) & 0xff), g) && near(int(argb & 0xff), b);
}

}  // namespace whirlextest
