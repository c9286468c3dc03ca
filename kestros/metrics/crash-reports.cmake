# The crash-report library's list of logs awaiting submission (files under the device root).
target_sources(kestros_metrics PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/CrashReports.cpp)
