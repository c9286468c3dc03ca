# The daemon core: service manager, event framework and controller framework.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Events/RadioStackEventBridges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceManager/ServiceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Controllers/WirelessTechnologyList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Controllers/ModuleController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Controllers/SimpleController.cpp)

kestros_test(Telvane_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Events/tests/EventLoggerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Events/tests/EventSubscriberTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ServiceManager/tests/ServiceManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Controllers/tests/ControllerTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_events_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Events/bench/EventBench.cpp
  DEPS Telvane_lib)
