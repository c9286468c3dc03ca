# The radio module and registration controller of a device without a baseband, and the
# subscriber helpers they build on.
include(${CMAKE_CURRENT_LIST_DIR}/../Subscriber/Subscriber.cmake)
