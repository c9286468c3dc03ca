/*
 * Each check compares the buffer's byte count with the last one stored.
 */
#include "QRM/Source/Common/ConnectionAlivePolicy.h"

void ConnectionAlivePolicy::check(uint32_t bytesInBuffer) {
    if (!trickle_) {
        trickle_ = true;
        int64_t next = timeout_ + step_;
        if (next < limit_) {
            bytesBefore_ = bytesNow_;
            bytesNow_ = bytesInBuffer;
            timeout_ = next;
        } else {
            alive_ = false;
        }
        return;
    }
    if (bytesInBuffer == bytesNow_) {
        // The limit is tested before the addition: with step 5 and limit 12, the time-out goes 10,
        // then 15.
        if (timeout_ < limit_) timeout_ += step_;
        else alive_ = false;
        return;
    }
    bytesBefore_ = bytesNow_;
    bytesNow_ = bytesInBuffer;
}
