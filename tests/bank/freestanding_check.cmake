# Compiles the bank core and the tool's logic as the DOS build does (16-bit,
# freestanding, no C++ runtime) and fails when they call anything from the C
# library beyond memcpy, memmove, memset and memcmp.
# Run as: cmake -DCOMPILER=... -DSOURCE_DIR=... -DWORK_DIR=... -P freestanding_check.cmake
set(flags -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
          -fno-threadsafe-statics -fno-pic -Os -Wall -Wextra -Werror -I${SOURCE_DIR})
set(sources bank/bank_records.cpp bank/bank_ops.cpp bank/instrument_file.cpp tonekit/tonekit.cpp)
file(MAKE_DIRECTORY ${WORK_DIR})
set(objects)
foreach(source ${sources})
  get_filename_component(stem ${source} NAME_WE)
  set(object ${WORK_DIR}/${stem}.o)
  execute_process(COMMAND ${COMPILER} ${flags} -c ${SOURCE_DIR}/${source} -o ${object}
                  RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "${source} does not build freestanding:\n${errors}")
  endif()
  list(APPEND objects ${object})
endforeach()
execute_process(COMMAND nm -u ${objects} OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "U [A-Za-z_][A-Za-z0-9_]*" calls "${undefined}")
foreach(call ${calls})
  string(SUBSTRING ${call} 2 -1 symbol)
  # C++ names are the project's own functions; plain C names must be the four allowed.
  if(NOT symbol MATCHES "^_Z" AND NOT symbol MATCHES "^(memcpy|memmove|memset|memcmp)$")
    message(FATAL_ERROR "the core calls ${symbol}, which the DOS build does not have")
  endif()
endforeach()
message(STATUS "bank core builds freestanding")
