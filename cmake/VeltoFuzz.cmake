# velto_fuzz_target(NAME SOURCES src... LIBS lib... CORPUS dir)
# The target's LLVMFuzzerTestOneInput is built twice: as a libFuzzer binary when
# VELTO_FUZZ is on (clang), and always as a replay program that runs every file of
# the regression corpus through it, registered as a test.
function(velto_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${FUZZ_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${FUZZ_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${FUZZ_CORPUS})
  if(VELTO_FUZZ)
    add_executable(${name} ${FUZZ_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  endif()
endfunction()
