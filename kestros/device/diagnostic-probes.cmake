# What the diagnostics probes read of the device: framebuffer canvas sizes and the system version.
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/DiagnosticProbes.cpp)
