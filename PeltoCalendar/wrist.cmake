# The wrist's calendar and reminders sections and the calendar section's test notification
# triggers (registered with the shell's UI-trigger service from this process).
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTVantleEventProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTVantleEventProvider+UITriggers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTVantleReminderProvider.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC kestros::calendar kestros::postrel kestros::wlx kestros::device)

kestros_test(peltocalendar_wrist_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/WristSectionTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/UITriggerTests.cpp
  DEPS PeltoCalendar_testsupport kestros::device)
if(TARGET peltocalendar_wrist_tests)
  # The trigger tests replay the dictionary harness's seeds.
  target_compile_definitions(peltocalendar_wrist_tests PRIVATE
    PELTOCALENDAR_UITRIGGER_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/PeltoCalendar_uitrigger_dictionary_fuzz")
endif()

# A trigger request's dictionary comes from another process through the shell: its reading and
# the notifications the triggers build from it.
kestros_fuzz(PeltoCalendar_uitrigger_dictionary_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/UITriggerDictionaryFuzz.cpp
  DEPS PeltoCalendar_lib kestros::device
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/PeltoCalendar_uitrigger_dictionary_fuzz)

# The triggers through the running shell: the shell and the notification server's host with the
# real plug-in under the launcher.
if(TARGET kestros-postrel-host AND TARGET Whirlex)
  kestros_test(peltocalendar_uitrigger_process_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/UITriggerProcessTests.cpp
    DEPS kestros::testing kestros::plist kestros::launch kestros::qpc kestros::wlx)
  if(TARGET peltocalendar_uitrigger_process_tests)
    target_compile_definitions(peltocalendar_uitrigger_process_tests PRIVATE
      KESTROS_POSTREL_HOST_BINARY="$<TARGET_FILE:kestros-postrel-host>"
      PELTOCALENDAR_PLUGIN="$<TARGET_FILE:PeltoCalendar>"
      PELTOCALENDAR_RESOURCES_DIR="${PELTOCALENDAR_RESOURCES_DIR}"
      KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>"
      WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>")
    add_dependencies(peltocalendar_uitrigger_process_tests kestros-postrel-host PeltoCalendar kestrosctl Whirlex)
  endif()
endif()
