# The power log service's registered queries ("BatteryQueryForCapacity", "SafeLogFile"), answered
# from the service's files under the device root.
target_sources(kestros_metrics PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/PowerLogQueries.cpp)
# The service's copy of the current power log is made with the installer's plain-file copy.
target_link_libraries(kestros_metrics PRIVATE kestros::install)
