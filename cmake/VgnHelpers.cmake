# vgn_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [POSTGRES] [LABELS <labels...>])
#
# Builds a GoogleTest executable on the shared test main and registers every
# test case with CTest. POSTGRES ties the cases to the throwaway PostgreSQL
# cluster that the test tree starts once per run.
function(vgn_add_gtest name)
  cmake_parse_arguments(ARG "POSTGRES" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vgn_test_support ${ARG_LIBS})
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  set(labels unit ${ARG_LABELS})
  if(ARG_POSTGRES)
    list(APPEND props FIXTURES_REQUIRED postgres)
    list(APPEND labels postgres)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  # The discovery script flattens list-valued properties (LABELS a;b would
  # become LABELS a plus a stray property b), so the labels are set by a
  # second script that runs after the discovered tests are known.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# vgn_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
function(vgn_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vgn_bench_support ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY VGN_BENCHMARKS ${name})
endfunction()
