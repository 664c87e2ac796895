# docextract_module(NAME DEPS ... [UNITY_SKIP file.cc ...]): one static library per folder of
# src/, made of every .cc in it.
function(docextract_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;UNITY_SKIP" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(docextract_${name} STATIC ${sources})
  target_include_directories(docextract_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(docextract_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  docextract_unity(docextract_${name} ${M_UNITY_SKIP})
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
  docextract_unity(test_${name} ${T_UNITY_SKIP})
  docextract_discover_tests(test_${name})
endfunction()

# docextract_unity(TARGET [file.cc ...]): with DOCEXTRACT_UNITY, TARGET compiles as a few large
# translation units instead of one per source file, which parses the heavy headers (JSON,
# GoogleTest) and instantiates their templates once per batch: a cold build takes about half
# the time. Files named here stay on their own: those whose file-local names (anonymous
# namespaces, statics) clash with another file's of the same target.
function(docextract_unity target)
  if(NOT DOCEXTRACT_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(file IN LISTS ARGN)
    set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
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
