#pragma once

// The daemon's Wi-Fi controllers over the Wi-Fi manager client: installs the factory that makes,
// for each Wi-Fi controller, one client of the platform's Wi-Fi manager whose delegate is that
// controller and whose environment is the running policy manager, server and link-evaluation
// managers. Called once at start-up, before the service listens.

void CXN_InstallWiFiClientFactory();
