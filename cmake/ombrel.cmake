# Shared build helpers for every component.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# add_subdirectory for each immediate sub-folder of the given folders that has
# a CMakeLists.txt, in name order.
function(ombrel_add_components)
  foreach(top IN LISTS ARGN)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/*)
    list(SORT children)
    foreach(child IN LISTS children)
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_SOURCE_DIR}/${child}/CMakeLists.txt)
        add_subdirectory(${CMAKE_SOURCE_DIR}/${child} ${CMAKE_BINARY_DIR}/${child})
      endif()
    endforeach()
  endforeach()
endfunction()

set(OMBREL_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${OMBREL_TEST_HOME})

# The tests' main(), shared by every test binary.
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
add_library(ombrel_test_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(ombrel_test_main PUBLIC GTest::gtest GTest::gmock nlohmann_json::nlohmann_json fmt::fmt)
# The headers nearly every test parses, compiled once; each test binary
# reuses them (ombrel_test) and parses only its own.
target_precompile_headers(ombrel_test_main PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream> <functional>
  <future> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)

# One GoogleTest binary per test folder: every *_test.cpp in the calling folder.
#   ombrel_test(NAME base_tests LIBS base [TIMEOUT 120] [ENV "A=1;B=2"])
function(ombrel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LIBS;ENV;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${T_NAME} ${srcs} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ombrel_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(${T_NAME} REUSE_FROM ombrel_test_main)
  # A binary's test files compile together, a few to a unit, which halves the
  # tests' compile time: the shared headers' templates are instantiated once
  # per unit instead of once per file. So the file-local names of one binary's
  # test files must differ.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A file that includes Xlib compiles alone: its macros (None, Status, Bool,
  # ...) would reach the files after it.
  foreach(s IN LISTS srcs T_SOURCES)
    get_filename_component(s ${s} ABSOLUTE)
    file(STRINGS ${s} xlib REGEX "#include <(X11/|gdk/gdkx)")
    if(xlib)
      set_source_files_properties(${s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # GCC takes the files after the first of a unit for headers, and warns of
  # a test class whose fixture lies in the file's anonymous namespace.
  target_compile_options(${T_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment reaches each test through `cmake -E env` run as the
  # test's launcher: a list in the ENVIRONMENT property would be split apart
  # by the discovery step.
  # A folder's own launcher (CMAKE_CROSSCOMPILING_EMULATOR, such as a private
  # X server) runs inside that environment.
  # HOME is a folder of the build's own, so shells the tests start never read
  # the person's start-up files (which may wait on locks of their own).
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env "HOME=${OMBREL_TEST_HOME}" "OMBREL_BUILD_DIR=${CMAKE_BINARY_DIR}" "OMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV}
    ${CMAKE_CROSSCOMPILING_EMULATOR})
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# A libFuzzer target. With -DOMBREL_FUZZ=ON (and clang) it is the fuzzer; in
# the normal build the same source runs once over its seeds (corpus/<name>
# beside it) as a test, so a target that stops building or crashes on a seed
# shows in every test run.
#   ombrel_fuzzer(NAME vt_parser_fuzz SOURCES parser_fuzz.cpp LIBS vt)
function(ombrel_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  if(OMBREL_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT TARGET ombrel_fuzz_replay)
      add_library(ombrel_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ombrel_fuzz_replay)
    set(seeds "")
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
      set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
    endif()
    add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} ${seeds})
  endif()
  add_dependencies(fuzzers ${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# A Google Benchmark binary, built only with -DOMBREL_BENCH=ON.
#   ombrel_bench(NAME vt_bench SOURCES vt_bench.cpp LIBS vt)
function(ombrel_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  ombrel_bench_part(${B_NAME})
  # `make bench` runs the binaries of this list; the others under bench/ take
  # arguments and run through their scripts.
  set_property(GLOBAL APPEND PROPERTY OMBREL_BENCHES ${B_NAME})
  get_property(listed GLOBAL PROPERTY OMBREL_BENCH_LIST)
  if(NOT listed)
    set_property(GLOBAL PROPERTY OMBREL_BENCH_LIST TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ombrel_write_bench_list)
  endif()
endfunction()

function(ombrel_write_bench_list)
  get_property(names GLOBAL PROPERTY OMBREL_BENCHES)
  list(JOIN names "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/benchmarks.txt "${text}\n")
endfunction()

# Adds targets to `benchmarks`, the one `make bench` builds (not the tests).
function(ombrel_bench_part)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${ARGN})
endfunction()

# One module of the desktop app under apps/desktop/src/<name>/: every *.cpp of
# the folder becomes the library desktop_<name>, which ombrel-desktop links.
#   ombrel_desktop_module(NAME prefs TIER foundation DEPS identity server LIBS base)
# TIER is the module's place in the app, one of OMBREL_DESKTOP_TIERS: a module
# uses only modules of its own tier or a lower one. DEPS names the desktop
# modules it uses, by their short names: their headers are the only ones of
# apps/desktop/src it may include, and it links each of them (the layers check
# proves both). LIBS is everything else it links.
set(OMBREL_DESKTOP_TIERS
  foundation  # what knows no app record: log, homes, HTTP, prefs, the helper keeper, ...
  record      # the record app::App and what it holds, with the ports the shell fills
  service     # the services over the record: the gate, windows, kept terminals, ...
  shell       # app_shell: what the app does with them
  view        # the tray and the menu, over the shell
  program)    # main and the self-test
# The headers most modules parse (JSON, fmt and the standard library),
# compiled once; every module reuses them.
add_library(ombrel_module_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/lib_pch.cpp)
target_link_libraries(ombrel_module_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(ombrel_module_pch PRIVATE
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <string> <string_view> <thread> <vector>)
function(ombrel_desktop_module)
  cmake_parse_arguments(M "" "NAME;TIER" "DEPS;LIBS" ${ARGN})
  if(NOT M_TIER IN_LIST OMBREL_DESKTOP_TIERS)
    message(FATAL_ERROR "desktop module ${M_NAME}: TIER must be one of ${OMBREL_DESKTOP_TIERS}")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(desktop_${M_NAME} STATIC ${srcs})
  target_precompile_headers(desktop_${M_NAME} REUSE_FROM ombrel_module_pch)
  # The shared header is only taken where the compile's macros match its own.
  target_link_libraries(desktop_${M_NAME} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  set_property(TARGET desktop_${M_NAME} PROPERTY OMBREL_TIER ${M_TIER})
  target_include_directories(desktop_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/apps/desktop/src)
  list(TRANSFORM M_DEPS PREPEND desktop_ OUTPUT_VARIABLE dep_targets)
  target_link_libraries(desktop_${M_NAME} PUBLIC ${dep_targets} ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY OMBREL_DESKTOP_MODULES desktop_${M_NAME})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

# Every static library of the folders below, for the layers check.
set(OMBREL_LAYER_FOLDERS libs platform programs apps/desktop)
function(_ombrel_layer_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _ombrel_layer_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

option(OMBREL_LAYER_LINK_CHECK "Link every library alone, whole archive, to prove its links" ON)

# Once, after every component (end of the top CMakeLists.txt): writes the
# declared graph of the libraries to the build folder, checks it against the
# sources now (configuring fails on a cycle, a forbidden arrow or an include
# of a library not linked), and adds the test `layers`, which checks again at
# every test run, so an include added since configuring is caught. A
# library's folder is the one its sources share; its dependencies are the
# libraries it links.
function(ombrel_layers)
  _ombrel_layer_targets(${CMAKE_SOURCE_DIR} all)
  set(names "")
  set(roots "")
  set(bin_roots "")
  set(text "")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    get_target_property(tdir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${tdir})
    set(covered FALSE)
    foreach(top IN LISTS OMBREL_LAYER_FOLDERS)
      if(rel MATCHES "^${top}(/|$)" AND NOT rel MATCHES "(^|/)tests(/|$)")
        set(covered TRUE)
      endif()
    endforeach()
    if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT covered)
      continue()
    endif()
    # The deepest folder that holds every source of the library's own.
    get_target_property(sources ${t} SOURCES)
    set(common "")
    foreach(s IN LISTS sources)
      if(NOT IS_ABSOLUTE ${s})
        set(s ${tdir}/${s})
      endif()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${s}" generated)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${s}" ours)
      if(generated OR NOT ours)
        continue()   # made in the build folder
      endif()
      file(RELATIVE_PATH s ${CMAKE_SOURCE_DIR} ${s})
      get_filename_component(d ${s} DIRECTORY)
      if(NOT common)
        set(common ${d})
      endif()
      while(common AND NOT "${d}/" MATCHES "^${common}/")
        get_filename_component(common "${common}" DIRECTORY)
      endwhile()
    endforeach()
    if(NOT common)
      continue()
    endif()
    list(APPEND names ${t})
    set(dir_${t} ${common})
    get_target_property(links ${t} LINK_LIBRARIES)
    set(links_${t} ${links})
    # Where its headers are found: folders of the sources, and folders of
    # headers made in the build (whose owner the same path tells).
    get_target_property(includes ${t} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(i IN LISTS includes)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" i "${i}")
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${i}" made)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${i}" ours)
      if(made)
        file(RELATIVE_PATH i ${CMAKE_BINARY_DIR} ${i})
        list(APPEND bin_roots ${i})
      elseif(ours)
        file(RELATIVE_PATH i ${CMAKE_SOURCE_DIR} ${i})
        if(NOT i)
          set(i ".")
        endif()
        list(APPEND roots ${i})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(REMOVE_DUPLICATES bin_roots)
  foreach(t IN LISTS names)
    set(deps "")
    foreach(l IN LISTS links_${t})
      if(l IN_LIST names)
        list(APPEND deps ${l})
      endif()
    endforeach()
    string(APPEND text "set(DIR_${t} \"${dir_${t}}\")\nset(DEPS_${t} ${deps})\n")
    get_target_property(tier ${t} OMBREL_TIER)
    if(tier)
      string(APPEND text "set(TIER_${t} ${tier})\n")
    endif()
  endforeach()
  set(head "set(LAYER_SOURCE \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND head "set(LAYER_ROOTS ${roots})\n")
  string(APPEND head "set(LAYER_BINARY \"${CMAKE_BINARY_DIR}\")\nset(LAYER_BINARY_ROOTS ${bin_roots})\n")
  string(APPEND head "set(LAYER_COMPONENTS ${names})\n")
  string(APPEND head "set(LAYER_TIERS ${OMBREL_DESKTOP_TIERS})\n")
  string(APPEND head "set(LAYER_ARROWS \"${OMBREL_LAYER_ARROWS}\")\n")
  set(layers ${CMAKE_BINARY_DIR}/layers.cmake)
  file(CONFIGURE OUTPUT ${layers} CONTENT "${head}${text}")
  set(check ${CMAKE_COMMAND} -DLAYERS=${layers} -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
  execute_process(COMMAND ${check} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The libraries' layering is broken; see above.")
  endif()
  add_test(NAME layers COMMAND ${check})
  if(OMBREL_LAYER_LINK_CHECK)
    # Each library linked alone with every one of its objects kept: a symbol
    # it takes from a library it does not reach through its own links fails
    # that link, so the declared graph is the one the code really has.
    foreach(t IN LISTS names)
      add_executable(layer_link_${t} ${CMAKE_SOURCE_DIR}/cmake/layer_link_main.cpp)
      target_link_libraries(layer_link_${t} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${t}>")
      set_target_properties(layer_link_${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-links)
    endforeach()
  endif()
  add_test(NAME layers_check COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
           -DWORK=${CMAKE_BINARY_DIR}/layers-check -P ${CMAKE_SOURCE_DIR}/cmake/tests/layers_test.cmake)
endfunction()
