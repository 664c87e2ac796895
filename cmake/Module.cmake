# docextract_module(NAME DEPS ... [UNITY_SKIP file.cc ...]): one static library per folder of
# src/, made of every .cc in it.
function(docextract_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;UNITY_SKIP" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(docextract_${name} STATIC ${sources})
  target_include_directories(docextract_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(docextract_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  docextract_unity_skip(${M_UNITY_SKIP})
endfunction()

# docextract_test_suite(NAME DEPS ... [UNITY_SKIP file.cc ...]): one GoogleTest executable per
# folder of tests/.
function(docextract_test_suite name)
  cmake_parse_arguments(T "" "" "DEPS;UNITY_SKIP" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} docextract_test_support GTest::gtest_main GTest::gmock)
  docextract_unity_skip(${T_UNITY_SKIP})
  docextract_discover_tests(test_${name})
endfunction()

# docextract_unity_skip(file.cc ...): files of the current folder that a unity build
# (-DCMAKE_UNITY_BUILD=ON, as scripts/test.sh and scripts/run.sh configure) compiles on their
# own, because their file-local names (anonymous namespaces, statics) clash with those of
# another file of the same target. Batching the others parses the heavy headers (JSON,
# GoogleTest) and instantiates their templates once per batch instead of once per file, which
# makes a cold build about twice as fast.
function(docextract_unity_skip)
  if(ARGN)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# docextract_discover_tests(TARGET): registers every GoogleTest case of TARGET with CTest, each
# run as a process of its own. Cases bind free ports (port 0) and run in parallel, except those
# whose name holds "FixedPort": they use the program's fixed ports 5000 and 8000, so CTest runs
# them one at a time.
function(docextract_discover_tests target)
  gtest_discover_tests(${target}
    TEST_LIST ${target}_cases
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # Read by CTest after the discovered list, hence a script rather than properties set here.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_fixed_ports.cmake)
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [[
foreach(name IN LISTS @target@_cases)
  if(name MATCHES "FixedPort")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "port_5000;port_8000")
  endif()
endforeach()
]])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# docextract_no_restrict_warning([DIRECTORY dir] file.cc ...): GCC 12 at -O3 (Release) warns
# -Wrestrict deep inside <string> where a literal is prepended to a temporary std::string
# ("." + name): a known false positive (GCC bugs 105329 and 105651). Silenced only in the files
# where it fires; each compiles on its own in a unity build.
function(docextract_no_restrict_warning)
  cmake_parse_arguments(W "" "DIRECTORY" "" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    if(W_DIRECTORY)
      set(where DIRECTORY ${W_DIRECTORY})
    endif()
    set_source_files_properties(${W_UNPARSED_ARGUMENTS} ${where} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
