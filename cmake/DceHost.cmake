# Build conventions shared by every part of the tree.

set(DCEHOST_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(DCEHOST_WERROR)
  list(APPEND DCEHOST_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${DCEHOST_WARNINGS}>")

if(DCEHOST_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(DCEHOST_SANITIZED=1)
elseif(DCEHOST_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(DCEHOST_SANITIZED=1 DCEHOST_TSAN=1)
elseif(NOT DCEHOST_SANITIZE STREQUAL "")
  message(FATAL_ERROR "DCEHOST_SANITIZE must be address, thread or empty")
endif()

# A shared library or module lists every library it needs (-Wl,--no-undefined): link with
# ${DCEHOST_NO_UNDEFINED}. Not under clang's sanitizers, whose runtime only the loading
# program carries.
set(DCEHOST_NO_UNDEFINED -Wl,--no-undefined)
if(NOT DCEHOST_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(DCEHOST_NO_UNDEFINED "")
endif()

# Debug information. Working builds keep the build type's (-g); CI asks for line tables
# only (-g1: function names and lines, enough for sanitizer reports and backtraces, about a
# quarter less compile time), and sanitizer builds default to that.
if(DCEHOST_SANITIZE STREQUAL "")
  set(_dcehost_debug_default full)
else()
  set(_dcehost_debug_default lines)
endif()
set(DCEHOST_DEBUG_INFO ${_dcehost_debug_default} CACHE STRING "debug information: full (-g), lines (-g1) or none (-g0)")
if(DCEHOST_DEBUG_INFO STREQUAL "lines")
  set(_dcehost_g -g1)
elseif(DCEHOST_DEBUG_INFO STREQUAL "none")
  set(_dcehost_g -g0)
elseif(NOT DCEHOST_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "DCEHOST_DEBUG_INFO must be full, lines or none")
endif()
if(_dcehost_g)
  foreach(lang C CXX)
    foreach(cfg RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g[0-9]?( |$)" "\\1${_dcehost_g}\\2" CMAKE_${lang}_FLAGS_${cfg} "${CMAKE_${lang}_FLAGS_${cfg}}")
    endforeach()
  endforeach()
endif()

# Unity builds of the libraries and programs (-DDCEHOST_UNITY=ON; CI turns it on): each
# target's sources are compiled in batches of 8 per translation unit, so the standard and
# project headers are parsed once per batch instead of once per source. Off by default: in
# a working build, editing one source then recompiles that source alone. A source whose
# file-local names (static functions, anonymous namespaces, macros) clash with another's
# in its target sets SKIP_UNITY_BUILD_INCLUSION beside the target, with the reason.
option(DCEHOST_UNITY "compile libraries and programs as unity builds" OFF)
if(DCEHOST_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_MODE BATCH)
endif()

# Programs are installed (and found by tests) under one prefix in the build tree,
# laid out like an installation: bin/, lib/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH ${CMAKE_BINARY_DIR}/lib)
set(DCEHOST_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${DCEHOST_GENERATED_DIR})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself, for the tests that start it: a launcher script in front of it (a
# version manager's shim on PATH) costs seconds per start on a loaded machine.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE DCEHOST_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _python_rc)
if(NOT _python_rc EQUAL 0 OR NOT EXISTS "${DCEHOST_PYTHON}")
  set(DCEHOST_PYTHON ${Python3_EXECUTABLE})
endif()

# dcehost_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>]
#                  [DEPENDS <targets...>] [TIMEOUT <s>])
# One GoogleTest program; its cases are registered with CTest one by one, each run in a
# process of its own. Calling it again with the same <name> adds the sources to that
# program (and its LIBS and DEPENDS to the program's): test sources are grouped into one
# program per directory and label set, so that each group links once and, as a unity
# build, instantiates the test framework's templates once per batch of sources. A group
# keeps one set of labels and one timeout (a call with others is an error); a source that
# replaces or fakes symbols (its own operator new, a fake of a library's function) or
# changes process-wide state when it loads stays in a program of its own. A source whose
# names clash with another's in the unity build sets SKIP_UNITY_BUILD_INCLUSION.
# Test code finds the tree through DCEHOST_SOURCE_DIR and DCEHOST_BINARY_DIR.
# DEPENDS names the programs (or other targets) the test starts or reads: they are built
# before it, also where only some tests are built (the ThreadSanitizer stage builds only the
# `threaded` tests and what they depend on; add_dependencies on the test target works too).
# Test programs share one precompiled header (cmake/test_pch.h), built once by the target
# dcehost_test_pch with the flags every test program has; -DDCEHOST_TEST_PCH=OFF turns it off.
# A source that must not see it sets SKIP_PRECOMPILE_HEADERS. Off by default under ccache,
# which caches no compilation that reads a precompiled header unless its sloppiness
# allows it (CCACHE_SLOPPINESS=pch_defines,time_macros).
# Test sources are compiled with less optimisation than the code they test (-O0; -O1 in
# clang's sanitizer builds, which run slowly unoptimised, but not GCC's: GCC 12 at -O1 warns
# falsely about a test's own operator delete): most of a test source's compile time went to
# optimising test bodies that run once. Libraries and programs keep the build type's.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(_dcehost_test_pch_default OFF)
else()
  set(_dcehost_test_pch_default ON)
endif()
option(DCEHOST_TEST_PCH "test programs share a precompiled header" ${_dcehost_test_pch_default})
if(NOT DCEHOST_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(DCEHOST_TEST_OPTIMIZE -O1)
else()
  set(DCEHOST_TEST_OPTIMIZE -O0)
endif()
# Test sources may carry less debug information than the rest (CI builds them with none: a
# failing test reports its file and line through GoogleTest, not through debug information).
set(DCEHOST_TEST_DEBUG_INFO ${DCEHOST_DEBUG_INFO} CACHE STRING "debug information of test sources: full, lines or none")
if(DCEHOST_TEST_DEBUG_INFO STREQUAL "none")
  list(APPEND DCEHOST_TEST_OPTIMIZE -g0)
elseif(DCEHOST_TEST_DEBUG_INFO STREQUAL "lines")
  list(APPEND DCEHOST_TEST_OPTIMIZE -g1)
elseif(DCEHOST_TEST_DEBUG_INFO STREQUAL "full")
  list(APPEND DCEHOST_TEST_OPTIMIZE -g)
else()
  message(FATAL_ERROR "DCEHOST_TEST_DEBUG_INFO must be full, lines or none")
endif()
function(_dcehost_test_pch_target)
  if(TARGET dcehost_test_pch)
    return()
  endif()
  add_executable(dcehost_test_pch ${CMAKE_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_compile_options(dcehost_test_pch PRIVATE ${DCEHOST_TEST_OPTIMIZE})
  target_link_libraries(dcehost_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(dcehost_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/test_pch.h>")
  set_target_properties(dcehost_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

option(DCEHOST_TEST_UNITY "compile the sources of a grouped test program as a unity build" ON)

function(dcehost_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # only the test sources are merged into the unity build: sources of the code under test
  # that a program compiles itself keep their own translation unit
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(src_name ${src} NAME)
    if(NOT src_name MATCHES "^test_")
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(TARGET ${name})
    get_target_property(group_labels ${name} DCEHOST_TEST_LABELS)
    get_target_property(group_timeout ${name} DCEHOST_TEST_TIMEOUT)
    if(NOT "${group_labels}" STREQUAL "${T_LABELS}" OR NOT group_timeout EQUAL T_TIMEOUT)
      message(FATAL_ERROR "test program ${name}: labels '${T_LABELS}' and timeout ${T_TIMEOUT} "
                          "differ from the group's ('${group_labels}', ${group_timeout})")
    endif()
    target_sources(${name} PRIVATE ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    if(T_DEPENDS)
      add_dependencies(${name} ${T_DEPENDS})
    endif()
    if(DCEHOST_TEST_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH)
    endif()
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES DCEHOST_TEST_LABELS "${T_LABELS}" DCEHOST_TEST_TIMEOUT ${T_TIMEOUT})
  list(LENGTH T_SOURCES source_count)
  if(DCEHOST_TEST_UNITY AND source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH)
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)  # DCEHOST_TEST_UNITY decides
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${DCEHOST_TEST_OPTIMIZE})
  if(DCEHOST_TEST_PCH)
    _dcehost_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM dcehost_test_pch)
  endif()
  target_compile_definitions(${name} PRIVATE
    DCEHOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DCEHOST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    DCEHOST_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props TIMEOUT ${T_TIMEOUT})
  list(LENGTH T_LABELS label_count)
  if(label_count EQUAL 1)
    list(APPEND props LABELS "${T_LABELS}")
  elseif(label_count GREATER 1)
    # gtest_discover_tests flattens a list-valued property (the second label would become
    # a property name), so several labels are set once the tests are known
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endforeach()\n")
  endif()
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY DCEHOST_THREADED_TESTS ${name})
  endif()
  # the listing runs when ctest starts the program's first test: a sanitizer build on a
  # loaded machine takes more than the default 5 s to list, and a listing that times out
  # ends the whole ctest run
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props}
    ENVIRONMENT "DCEHOST_BINARY_DIR=${CMAKE_BINARY_DIR};DCEHOST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(label_count GREATER 1)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# dcehost_threaded_tests: builds the test programs labelled `threaded` and what they depend on,
# and nothing else; the ThreadSanitizer stage of scripts/test.sh builds only this target.
# Defined once every part has added its tests.
function(_dcehost_threaded_target)
  get_property(tests GLOBAL PROPERTY DCEHOST_THREADED_TESTS)
  add_custom_target(dcehost_threaded_tests)
  if(tests)
    add_dependencies(dcehost_threaded_tests ${tests})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _dcehost_threaded_target)

# dcehost_glob_tests(LIBS <libs...> [LABELS <labels...>] [DEPENDS <targets...>])
# Every tests/test_*.cpp beside the calling CMakeLists.txt goes into one test program
# named <dir>_tests (<dir> the directory's path with _ for /), so adding a test file needs
# no build edit.
function(dcehost_glob_tests)
  cmake_parse_arguments(G "" "PREFIX;TIMEOUT" "LIBS;LABELS;DEPENDS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  if(NOT G_PREFIX)
    file(RELATIVE_PATH G_PREFIX ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" G_PREFIX "${G_PREFIX}")
  endif()
  if(files)
    dcehost_add_test(${G_PREFIX}_tests SOURCES ${files} LIBS ${G_LIBS} LABELS ${G_LABELS}
                     DEPENDS ${G_DEPENDS} TIMEOUT ${G_TIMEOUT})
  endif()
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# dcehost_add_fuzz(<name> SOURCES <files...> [LIBS <libs...>] [SEEDS <dir>])
# A libFuzzer target for a parser of outside input, built with clang and
# -DDCEHOST_FUZZ=ON. Its seeds are replayed once as a test, so the target stays
# buildable and its seeds readable; fuzz with build/<variant>/fuzz/<name> <corpus>.
# The AddressSanitizer build (any compiler) builds the target with a replay driver in
# place of libFuzzer and replays its seeds as a test, so CI checks every target and its
# seeds without a build of its own.
option(DCEHOST_FUZZ "build the libFuzzer targets (clang only)" OFF)
# libFuzzer's coverage (counters, comparison tracing) goes only into the code a fuzz target
# runs: the target's own sources (-fsanitize=fuzzer) and every library of the tree it links,
# directly or through another library. Test programs and the other programs and libraries
# are compiled without it: there it only costs compile time and run time in the tests.
function(_dcehost_fuzz_coverage)
  get_property(pending GLOBAL PROPERTY DCEHOST_FUZZ_TARGETS)
  set(done "")
  while(pending)
    list(POP_FRONT pending t)
    get_target_property(libs ${t} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT TARGET "${lib}")
        continue()
      endif()
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        set(lib ${aliased})
      endif()
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(type ${lib} TYPE)
      if(imported OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR lib IN_LIST done)
        continue()
      endif()
      list(APPEND done ${lib})
      list(APPEND pending ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endwhile()
endfunction()
if(DCEHOST_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _dcehost_fuzz_coverage)
endif()
# In the libFuzzer build every library of the tree precompiles cmake/fuzz_pch.h: most of
# a source's compile time there goes to parsing the standard headers, and CI builds the
# libraries of the fuzz targets once more for them. Called once every part is added. Not
# in a unity build, which parses those headers once per batch already: there the 54
# precompilations cost more than they save.
function(dcehost_fuzz_precompile_headers)
  if(NOT DCEHOST_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR DCEHOST_UNITY)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        target_precompile_headers(${t} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/fuzz_pch.h>")
      endif()
    endforeach()
  endwhile()
endfunction()

function(dcehost_add_fuzz name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT DCEHOST_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(DCEHOST_SANITIZE STREQUAL "address" AND F_SEEDS)
      add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
      target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake)  # fuzz_workdir.h
      target_link_libraries(${name} PRIVATE ${F_LIBS})
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
      add_test(NAME ${name}_seeds COMMAND ${name} ${F_SEEDS})
      set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz TIMEOUT 120)
    endif()
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake)  # fuzz_workdir.h
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(F_SEEDS)
    add_test(NAME ${name}_seeds COMMAND ${name} -runs=0 ${F_SEEDS})
  endif()
  # scripts/fuzz.sh builds fuzz_all and runs every target listed in fuzz/targets.txt
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
  endif()
  add_dependencies(fuzz_all ${name})
  set_property(GLOBAL APPEND PROPERTY DCEHOST_FUZZ_TARGETS ${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${F_SEEDS}\n")
endfunction()
