# The layers check on a small tree of its own: it passes on a clean graph and
# fails, naming what is wrong, on an upward include, a cycle, a forbidden
# arrow and a link to a higher tier.
#
#   cmake -DCHECK=cmake/check_layers.cmake -DWORK=<scratch folder> -P layers_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
file(WRITE ${tree}/libs/low/low.h "#pragma once\nint low();\n")
file(WRITE ${tree}/libs/low/low.cpp "#include \"low/low.h\"\nint low() { return 1; }\n")
file(WRITE ${tree}/apps/high/high.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${tree}/apps/high/tests/high_test.cpp "#include \"mid/mid.h\"\n")  # tests are leaves
file(WRITE ${tree}/apps/mid/mid.h "#pragma once\n")

set(failures "")

# Runs the check on `deps` (a list of "name:dep,dep") with `extra` lines in
# the layers file; `expect` is "pass" or a regular expression the failure
# must print.
function(run_case name deps extra expect)
  set(text "set(LAYER_SOURCE \"${tree}\")\nset(LAYER_ROOTS libs apps)\n")
  string(APPEND text "set(LAYER_COMPONENTS low high mid)\n")
  string(APPEND text "set(DIR_low libs/low)\nset(DIR_high apps/high)\nset(DIR_mid apps/mid)\n")
  foreach(entry IN LISTS deps)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 who)
    list(LENGTH parts n)
    set(list "")
    if(n GREATER 1)
      list(GET parts 1 list)
      string(REPLACE "," " " list "${list}")
    endif()
    string(APPEND text "set(DEPS_${who} ${list})\n")
  endforeach()
  string(APPEND text "${extra}\n")
  file(WRITE ${WORK}/${name}.cmake "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYERS=${WORK}/${name}.cmake -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(expect STREQUAL "pass")
    if(NOT rc EQUAL 0)
      set(failures "${failures}${name}: expected to pass, got:\n${all}\n" PARENT_SCOPE)
    endif()
  elseif(rc EQUAL 0 OR NOT all MATCHES "${expect}")
    set(failures "${failures}${name}: expected a failure matching '${expect}', got (${rc}):\n${all}\n" PARENT_SCOPE)
  endif()
endfunction()

run_case(clean "low;high:low;mid" "" pass)
run_case(undeclared "low;high;mid" ""
         "apps/high/high.h:2 includes \"low/low.h\" of low, which high does not link")

# A lower library gains an include of a higher one: undeclared, the include
# is named; declared, the cycle is.
file(WRITE ${tree}/libs/low/up.h "#pragma once\n\n#include \"high/high.h\"\n")
run_case(upward "low;high:low;mid" "" "libs/low/up.h:3 includes \"high/high.h\" of high, which low does not link")
run_case(cycle "low:high;high:low;mid" "" "low is on a cycle: low -> high -> low")
file(REMOVE ${tree}/libs/low/up.h)
run_case(arrow "low:mid;high:low;mid" "set(LAYER_ARROWS \"libs/|apps/\")"
         "low \\(libs/low\\) links mid \\(apps/mid\\): nothing under libs/ may use apps/")

run_case(tier "low;high:low;mid:high" "set(LAYER_TIERS base top)\nset(TIER_mid base)\nset(TIER_high top)"
         "mid \\(base\\) links high \\(top\\), a higher tier")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
