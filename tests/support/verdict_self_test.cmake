# The harness's pass rule cannot regress silently: runs the probe of tests/support/verdict/ through
# ctest with its parent check failing on purpose after its staged child passed, and passes only
# when ctest calls that test failed while the child's passing summary is in its output.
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
