# vgn_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [POSTGRES | BOTH_DATABASES] [LABELS <labels...>])
#
# Builds a GoogleTest executable on the shared test main and registers every
# test case with CTest. POSTGRES ties the cases to the throwaway PostgreSQL
# cluster that the test tree starts once per run. BOTH_DATABASES is for suites
# parameterised by database (tests/support/backends.h): only the cases whose
# parameter is PostgreSQL ("Suite.Case/PostgreSQL", "Suite.Case/Other_PostgreSQL"
# where the database is combined with other parameters, "Suite.Case<...PostgreSQL>"
# for a typed suite) are tied to the cluster, so that the SQLite cases still
# run where no cluster can start.
function(vgn_add_gtest name)
  cmake_parse_arguments(ARG "POSTGRES;BOTH_DATABASES" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vgn_test_support ${ARG_LIBS})
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  set(labels unit ${ARG_LABELS})
  if(ARG_POSTGRES)
    list(APPEND props FIXTURES_REQUIRED postgres)
    list(APPEND labels postgres)
  endif()
  # A parameterised case is named by its instance alone ("Suite.Case/PostgreSQL",
  # "Cases/Suite.Case/3"), never by the bytes of its parameter, which would
  # name it anew with every build.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${props})
  # The discovery script flattens list-valued properties (LABELS a;b would
  # become LABELS a plus a stray property b), so the labels are set by a
  # second script that runs after the discovered tests are known.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  if(ARG_BOTH_DATABASES)
    set(pg_labels ${labels} postgres)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(t MATCHES \"[/:_]PostgreSQL>?$\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${pg_labels}\" FIXTURES_REQUIRED postgres)\n"
      "  else()\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
      "  endif()\n"
      "endforeach()\n")
  else()
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# vgn_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
function(vgn_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vgn_bench_support ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY VGN_BENCHMARKS ${name})
endfunction()
