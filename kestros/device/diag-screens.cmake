# The crown's scroll events (the crown test reads them).
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/HIDCrownScroll.cpp)
