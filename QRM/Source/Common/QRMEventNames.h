#pragma once

// The printable name of an event::QRMEvent identifier (0..213); "???" for any other.
const char* getQRMNotificationName(int identifier);
