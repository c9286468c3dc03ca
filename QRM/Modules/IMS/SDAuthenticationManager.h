#pragma once
// Answers the authentication challenges that data contexts raise for IMS. A device without a
// baseband brings up no such context, so no challenge ever reaches it; it lives and dies with the
// system-determination manager.
class SDAuthenticationManager {
public:
    SDAuthenticationManager() = default;
    SDAuthenticationManager(const SDAuthenticationManager&) = delete;
    SDAuthenticationManager& operator=(const SDAuthenticationManager&) = delete;
};
