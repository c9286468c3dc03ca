# The app's stores: the smart goal store (per-type memory, workout counts, cached last workout),
# the last-workout observer, the workout recovery store, the statistics collector and the weather
# manager.
target_sources(Stridelo_lib PRIVATE
  Setup/SRLSmartGoalStore.cpp Setup/SRLSessionActivityLastWorkoutObserver.cpp
  Session/SRLSessionActivityRecoveryStore.cpp Session/SRLSessionStatisticsCollector.cpp
  Session/SRLSessionActivityWeatherManager.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::fitness kestros::weather kestros::wlx)

kestros_test(stridelo_store_tests
  SOURCES Setup/tests/StoreSmartGoalTests.cpp Setup/tests/StoreLastWorkoutObserverTests.cpp
    Session/tests/StoreRecoveryTests.cpp Session/tests/StoreStatisticsTests.cpp Session/tests/StoreWeatherTests.cpp
  DEPS Stridelo_lib)
if(TARGET stridelo_store_tests)
  target_compile_definitions(stridelo_store_tests PRIVATE
    STRIDELO_STORE_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Session/fuzz/corpus/stridelo_store_recovery_fuzz")
endif()

# Outside input read at launch: the recovery file, the delayed-summary data, the cached last workout.
kestros_fuzz(stridelo_store_recovery_fuzz SOURCES Session/fuzz/StoreRecoveryFuzz.cpp DEPS Stridelo_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Session/fuzz/corpus/stridelo_store_recovery_fuzz)

# Saving the recovery point of a 3-hour session: archive and atomic write (not part of the test run).
kestros_bench(stridelo_store_recovery_bench SOURCES Session/bench/StoreRecoveryBench.cpp DEPS Stridelo_lib)
