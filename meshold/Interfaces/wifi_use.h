#pragma once

// Counts the connections that use Wi-Fi and sets the type of the daemon's Wi-Fi manager client
// from it (background while any connection uses Wi-Fi, else normal); keeps the list of attached
// Wi-Fi devices. Main queue only.

#include <cstdint>

void wifi_use_increment();
void wifi_use_decrement();
// Whether the interface, or the last interface it delegates to, is an attached Wi-Fi device.
bool wifi_is_wifi_interface(int32_t ifindex);
// "-- WiFi --" and its lines for the daemon information (malloc'd), or null.
char* wifi_copy_info_dump();

// Tests: drops the manager client, the devices and the count.
void wifi_reset_for_testing();
int64_t wifi_use_count();
