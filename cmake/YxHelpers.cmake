# Build helpers shared by every folder.

if(YX_SANITIZE)
  add_compile_options(-fsanitize=${YX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${YX_SANITIZE})
endif()

# Warnings as errors on our own code (never on generated code).
option(YX_WERROR "Treat warnings in our code as errors" ON)
function(yx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(YX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false uninitialised reads, overlaps and out-of-bounds copies
    # inside the standard library (std::variant, std::string) depending on what it
    # inlines; they stay visible as warnings.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized -Wno-error=restrict
                                             -Wno-error=array-bounds)
  endif()
  if(YX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis reports uninitialised reads inside the standard library
    # (std::function in <regex>, std::variant) once sanitizers instrument it.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# The shipped code names its files from the source folder's root, as the
# log's call sites print them: no path of the build machine stays in it.
function(yx_no_build_paths target)
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                                           "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endfunction()

# yx_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per source folder; every one of them is also part of the
# combined SDK libraries (yxsdk static set, yxsdk_shared).
function(yx_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  # src/ headers are for the folders above and this build tree's tests, benchmarks,
  # tools and fuzzers; an installed host sees only include/.
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/yxsdk>)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  yx_no_build_paths(${name})
  yx_warnings(${name})
  yx_unity(${name})
  set_property(GLOBAL APPEND PROPERTY YX_SDK_LIBS ${name})
endfunction()

# Libraries and test programs compile their sources in batches (unity builds):
# most of a file's compile time goes to the headers it shares with its
# neighbours (the standard library, protobuf, GoogleTest, the SDK's own), and a
# batch pays for them once. So names in anonymous namespaces must be distinct
# within a folder.
set(YX_UNITY_BATCH 8 CACHE STRING "Sources compiled as one unit (1: each alone)")
function(yx_unity target)
  if(YX_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${YX_UNITY_BATCH})
    # A class of one file holding a type from that file's anonymous namespace is
    # no fault; GCC warns about it only when the file is included, as in a batch.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# A program the tests start, often hundreds of times (each test case is a
# process of its own): compiled in batches, and linked at a fixed address, which
# spares the loader half a million relocations at every start of a sanitizer
# build's program. It names only the shared libraries it calls: the SDK's
# libraries bring the media stack's fifty along to programs that never touch
# it, and loading them is a quarter of a sanitizer build's start.
function(yx_test_program target)
  yx_unity(${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -no-pie LINKER:--as-needed)
  endif()
endfunction()

# Flags for the code of tests and benchmarks only (the SDK's libraries keep the
# build's), for the folder that calls this and those below it: the sanitizer
# build compiles that code unoptimised, where clang spends a third of the time
# its -O1 takes, while the SDK's code runs optimised under the same sanitizers.
set(YX_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own code")
macro(yx_test_code_options)
  separate_arguments(yx_test_code_flags UNIX_COMMAND "${YX_TEST_CODE_FLAGS}")
  add_compile_options(${yx_test_code_flags})
endmacro()

# yx_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...])
# Every test case becomes its own CTest test (and so its own process), so shared
# instances never leak from one test into the next.
function(yx_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} yx_test_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  yx_warnings(${name})
  yx_test_program(${name})
  # Programs with "Concurrency" suites are what the ThreadSanitizer run builds.
  foreach(src ${A_SOURCES})
    file(STRINGS ${src} hits REGEX "Concurrency" LIMIT_COUNT 1)
    if(hits AND TARGET yx_concurrency_tests)
      add_dependencies(yx_concurrency_tests ${name})
      break()
    endif()
  endforeach()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  yx_discover_tests(${name} "${labels}")
endfunction()

# yx_discover_tests(<program> <labels>): every test case of a GoogleTest program
# as a CTest test of its own. A case that skips (its service could not start)
# is reported skipped, not passed: GoogleTest exits 0 either way, so CTest reads
# the skip from the output.
function(yx_discover_tests program labels)
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# yx_add_bench(<name> SOURCES ... LIBS ...)
function(yx_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  yx_warnings(${name})
  yx_test_program(${name})
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in the given order.
macro(yx_add_subdirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# yx_area_library(<name> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): the folder's library from
# every .cpp in the folder.
function(yx_area_library name)
  cmake_parse_arguments(A "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A folder whose code has not landed yet still gives its target.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  yx_add_library(${name} SOURCES ${srcs} PUBLIC_LIBS ${A_PUBLIC_LIBS} PRIVATE_LIBS ${A_PRIVATE_LIBS})
endfunction()

# yx_area_tests(<name> LIBS ...): one test program from every *Test.cpp in the folder.
# Suites whose name contains "Concurrency" also run under ThreadSanitizer in CI.
function(yx_area_tests name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  if(YX_SANITIZE STREQUAL "thread")
    # The ThreadSanitizer build runs only the "Concurrency" suites, so it
    # compiles only the files that hold one.
    set(kept)
    foreach(src ${srcs})
      file(STRINGS ${src} hits REGEX "Concurrency" LIMIT_COUNT 1)
      if(hits)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  set(libs ${A_LIBS})
  if(TARGET yx_test_support)
    list(APPEND libs yx_test_support)
  endif()
  yx_add_gtest(${name} SOURCES ${srcs} LIBS ${libs})
endfunction()

# A child program that an area's tests run (for example to check that a process
# exits cleanly while it works): built beside the test program, which finds it
# through the compile definition DEFINE.
#   yx_test_child(<tests> <child> SOURCE <file> DEFINE <macro> LIBS <libs...>)
function(yx_test_child tests child)
  cmake_parse_arguments(A "" "SOURCE;DEFINE" "LIBS" ${ARGN})
  if(NOT TARGET ${tests})
    return()
  endif()
  add_executable(${child} ${A_SOURCE})
  target_link_libraries(${child} PRIVATE ${A_LIBS})
  yx_warnings(${child})
  add_dependencies(${tests} ${child})
  target_compile_definitions(${tests} PRIVATE ${A_DEFINE}="$<TARGET_FILE:${child}>")
endfunction()
