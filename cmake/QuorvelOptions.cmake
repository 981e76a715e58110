# Project-wide compile settings, carried by one INTERFACE target that every target links.
add_library(quorvel_options INTERFACE)
target_compile_features(quorvel_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(quorvel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wnon-virtual-dtor -Wold-style-cast>)
target_compile_definitions(quorvel_options INTERFACE
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_DISABLE_DEPRECATED_UP_TO=0x060000)

# ---- build speed ----------------------------------------------------------------------------
# Developers keep full debug information; the test command builds without it, which takes
# about a third off the compile time of the Qt-heavy sources.
option(QUORVEL_DEBUG_INFO "Compile with full debug information" ON)
if(NOT QUORVEL_DEBUG_INFO)
  target_compile_options(quorvel_options INTERFACE -g0)
endif()

# lld links the large test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QUORVEL_HAVE_LLD)
if(QUORVEL_HAVE_LLD)
  target_link_options(quorvel_options INTERFACE -fuse-ld=lld)
endif()

# Test programs compiled in batches of sources (a unity build): a batch parses the Qt and
# GoogleTest headers and instantiates their templates once, which is most of the time of a
# test source. The test command turns it on; a build of your own keeps one object per
# source, so that changing one test recompiles one file.
option(QUORVEL_UNITY_TESTS "Compile the test programs as unity batches" OFF)
# The station's family libraries and the analyzer's modules likewise: a family of many small
# sources then parses Qt (or OpenCV and JSON) and the standard library, and instantiates
# their templates, once per batch instead of once per source. Also only for the test
# command: a build of your own keeps one object per source, so that changing one source
# recompiles one file.
option(QUORVEL_UNITY_LIBRARIES "Compile the station's family libraries and the analyzer's modules as unity batches" OFF)
# Sources per batch. Parsing the headers is most of a batch's time, so a folder of up to 16
# sources is parsed once; more would leave one long batch last on a two-core machine.
set(QUORVEL_UNITY_BATCH_SIZE 16)

# Fuzzing build (clang only): instrument everything, fuzz targets under tests/fuzz/.
option(QUORVEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  target_compile_options(quorvel_options INTERFACE -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()

# Sanitizer build: the project's own code with AddressSanitizer and UndefinedBehaviorSanitizer
# (the libraries it links stay as the system ships them). Any report ends the test that
# caused it; reports from third-party code are suppressed in tests/sanitize/*.supp, which
# the test programs name in their built-in sanitizer options.
option(QUORVEL_SANITIZE "Build the project's code with -fsanitize=address,undefined" OFF)
if(QUORVEL_SANITIZE)
  if(QUORVEL_FUZZ)
    message(FATAL_ERROR "QUORVEL_SANITIZE and QUORVEL_FUZZ are separate builds")
  endif()
  target_compile_options(quorvel_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()

# quorvel_add_fuzzer(<name> SOURCES ... LIBS ... [ALONE ...] [ALONE_IN ...] [INCLUDES ...]): a libFuzzer
# target, built only with QUORVEL_FUZZ. Every other build makes it a plain program, <name>_replay, with a
# small main that feeds it each file of its seeds (tests/fuzz/corpus/<name>/), and runs that as the test
# FuzzSeeds.<name>: an input that once broke a parser stays a test.
# ALONE names sources of a library that the fuzz build compiles on their own, without the rest of their
# library (windows, or code its clang cannot build); the replay links ALONE_IN, the libraries that hold
# them, instead of compiling them once more.
function(quorvel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ALONE;ALONE_IN;INCLUDES" ${ARGN})
  if(QUORVEL_FUZZ)
    set(_target ${name})
    add_executable(${_target} ${ARG_SOURCES} ${ARG_ALONE})
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  else()
    set(_target ${name}_replay)
    # The replay's main, compiled once for every target.
    if(NOT TARGET quorvel_fuzz_replay_main)
      add_library(quorvel_fuzz_replay_main OBJECT "${CMAKE_SOURCE_DIR}/tests/fuzz/ReplaySeeds.cpp")
      target_link_libraries(quorvel_fuzz_replay_main PRIVATE quorvel_options)
      if(QUORVEL_SANITIZE)
        # The suppressions of the test programs: a finding in our code fails the replay.
        target_sources(quorvel_fuzz_replay_main PRIVATE "${CMAKE_SOURCE_DIR}/tests/sanitize/SanitizerOptions.cpp")
        target_compile_definitions(quorvel_fuzz_replay_main PRIVATE
          QUORVEL_SANITIZE_DIR="${CMAKE_SOURCE_DIR}/tests/sanitize")
      endif()
    endif()
    add_executable(${_target} ${ARG_SOURCES} $<TARGET_OBJECTS:quorvel_fuzz_replay_main>)
    target_link_libraries(${_target} PRIVATE ${ARG_ALONE_IN})
    add_test(NAME FuzzSeeds.${name} COMMAND ${_target} "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}")
  endif()
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/analyzer ${ARG_INCLUDES})
  target_link_libraries(${_target} PRIVATE quorvel_options ${ARG_LIBS})
  set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()

# Numeric modules of the analyzer follow an exact order of operations: no contraction
# into fused multiply-adds, no fast-math.
add_library(quorvel_exact_fp INTERFACE)
target_compile_options(quorvel_exact_fp INTERFACE -ffp-contract=off -fno-fast-math)

# quorvel_add_gtest(<name> SOURCES ... LIBS ... [PROPERTIES ...])
# One test executable per library; CTest lists every case.
function(quorvel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(QUORVEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
    # A fixture in an anonymous namespace is fine in its own source; inside a batch GCC
    # takes the source for an included file and warns.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # The C locale, whatever the machine's (tests/support/TestLocale.cpp).
  target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/support/TestLocale.cpp")
  set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/support/TestLocale.cpp"
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${name} PRIVATE quorvel_options GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUORVEL_APP_DIR="${QUORVEL_APP_DIR}"
    QUORVEL_SYSTEM_PYTHON="/usr/bin/python3")
  if(QUORVEL_SANITIZE)
    # The sanitizers' options and suppressions are built into each test program, so that
    # the test discovery and a test run by hand use them too; the programs a test starts
    # get them through the environment, and their reports fail the test.
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/sanitize/SanitizerDefaults.cpp"
      "${CMAKE_SOURCE_DIR}/tests/sanitize/SanitizerOptions.cpp")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/sanitize/SanitizerDefaults.cpp"
      "${CMAKE_SOURCE_DIR}/tests/sanitize/SanitizerOptions.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_compile_definitions(${name} PRIVATE QUORVEL_SANITIZE_DIR="${CMAKE_SOURCE_DIR}/tests/sanitize")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
endfunction()

# quorvel_station_library(<name> [AUTOMOC] [PUBLIC ...] [PRIVATE ...]): the sources of the
# current folder as one static library of the station. Its includes are written from
# station/ ("ui/common/Dialogs.h"); it lists only the libraries below it, so that the
# link fails where a source reaches up (tools/layering/check_layers.py names the include).
function(quorvel_station_library name)
  cmake_parse_arguments(ARG "AUTOMOC" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${name} STATIC ${_sources})
  if(QUORVEL_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage) # as for the test batches
  endif()
  if(ARG_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/station)
  target_link_libraries(${name} PUBLIC quorvel_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt, in name order, so a new
# module or test folder needs no edit of its parent.
function(quorvel_add_subdirs)
  file(GLOB _entries LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _entries)
  foreach(_entry ${_entries})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_entry}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_entry}/CMakeLists.txt")
      add_subdirectory(${_entry})
    endif()
  endforeach()
endfunction()
