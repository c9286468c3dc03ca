#pragma once

// One Seamlo peer of a feature object: the link in either role and the framed data channel's
// send and receive state. Main queue only.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/bt/Bluetooth.h"

namespace nearbeld {

// Completed messages held until the link is reported: at most this many, each kept whole.
inline constexpr size_t kSeamloMaxHeldMessages = 8;

class SeamloPeer {
public:
    SeamloPeer() = default;
    // Stops the platform reporting the peripheral's events to the feature object.
    ~SeamloPeer();
    SeamloPeer(const SeamloPeer&) = delete;
    SeamloPeer& operator=(const SeamloPeer&) = delete;

    bool firstReceivedPacket = true;
    bool didConnectSent = false;
    bool centralConnected = false;
    std::shared_ptr<kestros::bt::RemotePeripheral> peripheral;
    std::shared_ptr<kestros::bt::RemoteCharacteristic> seamloCharacteristic;
    std::shared_ptr<kestros::bt::RemoteCentral> central;
    std::vector<uint8_t> dataToSend;
    uint32_t dataSendSize = 0;
    // Length of the chunk written and not yet confirmed: the confirmation removes exactly it,
    // whatever the chunk size is by then.
    uint32_t inFlightChunkSize = 0;
    std::optional<std::vector<uint8_t>> receivedData;
    uint32_t receivedDataSize = 0;
    // The message in flight to this peer: its success or failure event names it.
    std::optional<std::vector<uint8_t>> sendDataPayload;
    // Messages completed before the link was reported, each delivered on its own.
    std::deque<std::vector<uint8_t>> heldMessages;
};

}  // namespace nearbeld
