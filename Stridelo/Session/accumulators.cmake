# The session's metric accumulators (energy, distance, time, heart rate, pace), the last-workout
# query, the on-screen elapsed time source and the reactivation retry timer.
target_sources(Stridelo_lib PRIVATE
  Session/SRLSessionActivityDataAccumulator.cpp
  Session/SRLSessionActivityEnergyBurnAccumulator.cpp
  Session/SRLSessionActivityDistanceAccumulator.cpp
  Session/SRLSessionActivityTimeAccumulator.cpp
  Session/SRLSessionActivityHeartRateAccumulator.cpp
  Session/SRLSessionActivityPaceAccumulator.cpp
  Session/SRLSessionActivitySupport.cpp
  Session/SRLSessionElapsedTimeSource.cpp
  Session/SRLSessionRetryTimer.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::fitness kestros::motion kestros::wlx)

kestros_test(stridelo_accumulators_tests
  SOURCES
    Session/tests/AccumulatorsBaseTests.cpp
    Session/tests/AccumulatorsHeartRateTests.cpp
    Session/tests/AccumulatorsPaceTests.cpp
    Session/tests/AccumulatorsLastWorkoutTests.cpp
    Session/tests/TimersRetryTimerTests.cpp
    Session/tests/TimersElapsedTimeSourceTests.cpp
  DEPS Stridelo_lib)
