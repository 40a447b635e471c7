# The harness's pass rule cannot regress silently: runs the probes of tests/support/verdict/ through
# ctest, one with its parent check failing on purpose after its staged child passed, one whose
# staged child ends with exit code 0 in the middle of its test, and passes only when ctest calls
# both failed for those reasons.
#   cmake -DCTEST=... -DPROBE_DIR=... -P verdict_self_test.cmake
set(ENV{LAUNCHER_VERDICT_PROBE} 1)
execute_process(COMMAND ${CTEST} --test-dir ${PROBE_DIR} --output-on-failure
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "ctest passed a test whose own check failed: the pass rule lets a child's "
    "output decide")
endif()
if(NOT output MATCHES "TestVerdict\\.ParentCheckAfterAPassingStagedChild[ .]*\\*+Failed")
  message(FATAL_ERROR "the probe did not fail as its own verdict (see its output above)")
endif()
if(NOT output MATCHES "\\[  child passed  \\] 1 test")
  message(FATAL_ERROR "the probe's staged child did not pass, so the rule was not put to the test")
endif()
if(NOT output MATCHES "the parent's check fails on purpose")
  message(FATAL_ERROR "the probe failed for another reason than its deliberate check")
endif()
if(NOT output MATCHES "TestVerdict\\.StagedChildThatEndsBeforeItsSummary[ .]*\\*+Failed")
  message(FATAL_ERROR "a staged child that ended with code 0 before its test's end passed its test")
endif()
if(NOT output MATCHES "ended with code 0 before GoogleTest's summary")
  message(FATAL_ERROR "the early end failed its test for another reason (see the output above)")
endif()
