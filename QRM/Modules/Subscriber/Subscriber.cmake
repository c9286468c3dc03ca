# The subscriber value types shared by the radio stack and the data path.
target_sources(Telvane_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SubscriberDefinitions.cpp)

kestros_test(Telvane_subscriber_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SubscriberDefinitionsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SubscriberUtilityTests.cpp
  DEPS Telvane_lib)
