// Operations of the relay connection that other parts of the relay define are kept here as
// stand-ins until they are in the tree; each is deleted here when defined there. (None now: the
// trust, health-check and upgrade operations live in NETPipenelTrust.cpp.)
