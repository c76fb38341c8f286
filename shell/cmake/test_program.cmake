# The test programs check behaviour, not speed: their own sources build with little
# optimisation and line tables only, while the product's keep the build type's flags (the
# libraries the tests link are the product's own). The headers that every test source
# parses are precompiled once per test program. Most of a fresh build's time was the tests'.
# In a unity build a test program's sources go four to a unit (the libraries' eight): with
# the headers precompiled a smaller unit costs little more, and the test programs are the
# last of the sanitizer build, where more units keep more cores busy.
function(harbourfox_test_program target)
  target_compile_options(${target} PRIVATE -Og -g1)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 4)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> ${ARGN})
endfunction()
