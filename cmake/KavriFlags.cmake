# Compiler flags of the whole project. The floating-point order is part of
# the library's contract: no contraction into fused multiply-adds (std::fma
# is called where a fused operation is meant) and never -ffast-math.
# -Wno-psabi: the batch type passes 32-byte vectors between our own functions,
# all compiled with the same flags, so the ABI note does not apply.
set(KAVRI_WARNINGS -Wall -Wextra -Wno-psabi)
add_compile_options(-ffp-contract=off -fno-math-errno)
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_compile_options(-O2)
endif()

# Instruction set: the highest of x86-64-v4 (AVX-512 F, BW, CD, DQ, VL) and
# x86-64-v3 (AVX2, FMA, BMI2) that the build machine has. The library's
# vectors stay four doubles wide either way; AVX-512 gives the compiler 32
# vector registers instead of 16 and its masked forms, and every operation
# still rounds as the same IEEE operation, so the results are the same bits
# (the baseline sanitizer build checks the exact expected values). Valgrind
# does not decode AVX-512: instruction counts are taken from an x86-64-v3
# build (-DKAVRI_ARCH=x86-64-v3).

# Sets `var` when code built with -march=`arch` runs here and the machine
# has every one of `features` (names of __builtin_cpu_supports).
function(kavri_check_arch arch var)
  set(test "")
  foreach(f IN LISTS ARGN)
    string(APPEND test "__builtin_cpu_supports(\"${f}\") && ")
  endforeach()
  set(CMAKE_REQUIRED_FLAGS "-march=${arch}")
  check_cxx_source_runs("int main() { __builtin_cpu_init(); return (${test}1) ? 0 : 1; }" ${var})
endfunction()
if(KAVRI_ARCH STREQUAL "auto")
  include(CheckCXXSourceRuns)
  kavri_check_arch(x86-64-v4 KAVRI_HAVE_X86_64_V4 avx2 fma bmi2 avx512f avx512bw avx512cd avx512dq avx512vl)
  kavri_check_arch(x86-64-v3 KAVRI_HAVE_X86_64_V3 avx2 fma bmi2)
  if(KAVRI_HAVE_X86_64_V4)
    set(KAVRI_ARCH_RESOLVED "x86-64-v4")
  elseif(KAVRI_HAVE_X86_64_V3)
    set(KAVRI_ARCH_RESOLVED "x86-64-v3")
  else()
    set(KAVRI_ARCH_RESOLVED "baseline")
  endif()
else()
  set(KAVRI_ARCH_RESOLVED "${KAVRI_ARCH}")
endif()
if(KAVRI_ARCH_RESOLVED STREQUAL "x86-64-v4" OR KAVRI_ARCH_RESOLVED STREQUAL "x86-64-v3")
  add_compile_options(-march=${KAVRI_ARCH_RESOLVED})
elseif(NOT KAVRI_ARCH_RESOLVED STREQUAL "baseline")
  message(FATAL_ERROR "KAVRI_ARCH: unknown value '${KAVRI_ARCH}' (auto, x86-64-v4, x86-64-v3 or baseline)")
endif()
message(STATUS "kavri: instruction set ${KAVRI_ARCH_RESOLVED}")

# Sanitizer builds: line tables (-g1) keep file:line in every report and
# backtrace without the full debug information. They stay at -O0: the
# instrumented job rasterizer members take three to four times as long to
# compile at -O1, far more than the tests gain.
# At -O0 the compiler still inlines every always_inline routine and
# everything a flatten routine calls: the walks and solvers then become a few
# huge functions, whose register allocation takes about half of their
# instrumented compile time. The two attributes only steer inlining (the
# values stay the same), so these builds turn them into "unused": the
# routines stay separate calls, as everything else at -O0.
# KAVRI_SANITIZE_FLAGS overrides all of these (e.g. "-O0;-g" for a debugging
# session).
set(KAVRI_NO_FORCED_INLINING -Dalways_inline=unused -Dflatten=unused)
set(KAVRI_SANITIZE_FLAGS "-O0;-g1;${KAVRI_NO_FORCED_INLINING}" CACHE STRING
    "Optimisation, debug-information and inlining flags of a sanitizer build")
if(KAVRI_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                      ${KAVRI_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
elseif(KAVRI_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${KAVRI_SANITIZE_FLAGS})
  add_link_options(-fsanitize=thread)
elseif(NOT KAVRI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KAVRI_SANITIZE: unknown value '${KAVRI_SANITIZE}'")
endif()

# The sanitizer and fuzzing builds compile the library's smaller units in a
# few batches (a unity build): most of such a unit's time is the parsing of
# the headers it shares with the others. The job rasterizer members and the
# textured kernels stay units of their own (they are most of the build, and
# several units build in parallel). The release build keeps one unit per
# file, so that its code is what the files compile to on their own.
set(KAVRI_UNITY_BATCH 16 CACHE STRING "Library files per unit in sanitizer and fuzzing builds (0: one unit)")
function(kavri_unity_library target)
  if(KAVRI_SANITIZE STREQUAL "" AND NOT KAVRI_FUZZ)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KAVRI_UNITY_BATCH})
  file(GLOB alone ${CMAKE_SOURCE_DIR}/src/raster/job_member_*.cpp ${CMAKE_SOURCE_DIR}/src/shading/textured_kernels.cpp)
  set_source_files_properties(${alone} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
