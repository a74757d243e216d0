# km_add_library(<area> DEPS <libs...>)
# Builds the static library km_<area> from every .cpp in the calling folder (and the
# extra SOURCE_DIRS given), with precompiled Qt headers when it has more than one source.
# EXCLUDE names files of the calling folder that are not part of it.
function(km_add_library area)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCE_DIRS;PCH;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${more})
  endforeach()
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(km_${area} STATIC ${sources})
  target_include_directories(km_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(km_${area} PUBLIC ${ARG_DEPS})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources source_count)
  if(source_count LESS 2)
    return() # a precompiled header would cost more than it saves
  elseif(ARG_PCH)
    target_precompile_headers(km_${area} PRIVATE ${ARG_PCH})
  else()
    target_precompile_headers(km_${area} PRIVATE <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QObject>)
  endif()
endfunction()

# km_add_test_program(<area> LIBS <libs...>)
# One test program per area: every tst_*.cpp in tests/<area> is linked into km_test_<area>,
# and each file becomes its own CTest case, run as `km_test_<area> <file stem>`.
# DEPENDS names programs the tests run (built before the tests). SPLIT names long test
# functions, as <file stem>:<function>, that get a CTest case each so that `ctest -j`
# overlaps them; the file's case then runs what is left. LAUNCHER is a command that every case
# runs under (km_display_launcher's for tests that draw).
function(km_add_test_program area)
  cmake_parse_arguments(ARG "" "" "LIBS;ENVIRONMENT;LABELS;DEPENDS;SPLIT;LAUNCHER" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT test_sources)
    return()
  endif()
  add_executable(km_test_${area} ${test_sources} ${helper_sources})
  target_link_libraries(km_test_${area} PRIVATE km_testsupport ${ARG_LIBS})
  target_precompile_headers(km_test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/testwait.h)
  # No folder of this build in the test sources' command lines (the support library answers
  # where things are), so ccache hits from a fresh build folder.
  set_target_properties(km_test_${area} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    QT_TESTCASE_BUILDDIR ".")
  if(ARG_DEPENDS)
    add_dependencies(km_test_${area} ${ARG_DEPENDS})
  endif()
  set(cases)
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    set(split_functions)
    foreach(entry IN LISTS ARG_SPLIT)
      if(entry MATCHES "^${stem}:(.+)$")
        list(APPEND split_functions ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(split_functions)
      foreach(function IN LISTS split_functions)
        add_test(NAME ${area}.${stem}.${function} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:km_test_${area}> ${stem} ${function})
        list(APPEND cases ${area}.${stem}.${function})
      endforeach()
      list(JOIN split_functions "," skipped)
      add_test(NAME ${area}.${stem} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:km_test_${area}> ${stem} --except ${skipped})
    else()
      add_test(NAME ${area}.${stem} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:km_test_${area}> ${stem})
    endif()
    list(APPEND cases ${area}.${stem})
  endforeach()
  set_tests_properties(${cases} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}"
    LABELS "${area};${ARG_LABELS}" TIMEOUT 300)
endfunction()

# km_add_tour(<test name> <script> [ARGS <argument>...] [WALKS <walk>...] [OUT]
#             [LAUNCHER <prefix>...] [LABELS <label>...] [TIMEOUT s] [COST s] [PROCESSORS n])
# Every script that drives a real peer (tests/peers, tests/remote) is registered here, one way:
# a .py under /usr/bin/python3 (Debian's modules), a .sh under sh, with ARGS after it, exit 77
# a skip. With WALKS, one case per walk, <test name>.<walk>, run as
# `<script> ARGS <out folder>/<walk> <walk>`: the walks are independent (each starts its own
# players on a display and in a namespace of its own), so `ctest -j` runs them side by side.
# Without WALKS, one case; OUT appends its out folder to ARGS. LAUNCHER runs the script under a
# prefix (km_display_launcher's display). TIMEOUT is 900 s unless given, PROCESSORS 1.
function(km_add_tour name script)
  cmake_parse_arguments(ARG "OUT" "TIMEOUT;COST;PROCESSORS" "ARGS;WALKS;LABELS;LAUNCHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(script MATCHES "\\.sh$")
    set(runner sh)
  else()
    set(runner /usr/bin/python3)
  endif()
  get_filename_component(stem ${script} NAME_WE)
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  set(tests)
  if(ARG_WALKS)
    foreach(walk IN LISTS ARG_WALKS)
      add_test(NAME ${name}.${walk}
        COMMAND ${ARG_LAUNCHER} ${runner} ${PROJECT_SOURCE_DIR}/${script} ${ARG_ARGS}
          ${CMAKE_CURRENT_BINARY_DIR}/${stem}/${walk} ${walk})
      list(APPEND tests ${name}.${walk})
    endforeach()
  else()
    set(out)
    if(ARG_OUT)
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem})
    endif()
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} ${runner} ${PROJECT_SOURCE_DIR}/${script} ${ARG_ARGS} ${out})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
    PROCESSORS ${ARG_PROCESSORS} COST ${ARG_COST})
endfunction()

# km_display_launcher(<variable> <width>x<height>)
# Sets <variable> to a command prefix that runs a test on a virtual X display of its own
# (tests/peers/own_display.py: Xvfb picks a free display itself, so tests that draw run side by
# side without racing for a number), or to nothing where Xvfb is not installed.
function(km_display_launcher variable size)
  find_program(KM_XVFB Xvfb)
  if(KM_XVFB)
    set(${variable} /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/peers/own_display.py ${size} PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()

# km_start_wide_tests_first()
# Called at the end of an area's tests: its tests that take several slots of a parallel run start
# first, the widest first. ctest fills the slots in order of cost and passes over a test that does
# not fit in what is free, so a three-slot test waits until three slots are free at once: left
# among the others, that is the end of the run, where it runs nearly alone on an idle machine.
# Ahead of every narrower test, it takes the slots of the wide test before it as they come free.
function(km_start_wide_tests_first)
  get_property(area_tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS area_tests)
    get_test_property(${test} PROCESSORS slots)
    if(slots AND slots GREATER 1)
      get_test_property(${test} COST cost)
      if(NOT cost)
        set(cost 0)
      endif()
      math(EXPR cost "${cost} + 500 * (${slots} - 1)")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
