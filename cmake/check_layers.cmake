# Checks that the code's libraries form layers with one-way arrows.
#
#   cmake -DLAYERS=<build>/layers.cmake -P cmake/check_layers.cmake
#
# LAYERS is written by ombrel_layers() at configure time (or by a test of
# this check, for a tree of its own). It sets
#   LAYER_SOURCE      the source tree's root
#   LAYER_ROOTS       the folders quoted includes are looked up in, after the
#                     including file's own folder
#   LAYER_BINARY, LAYER_BINARY_ROOTS  the build folder and the folders of
#                     headers made there, relative to it; a made header's
#                     owner is the library whose folder its path lies in
#   LAYER_COMPONENTS  every library's name (base, desktop_prefs, ...)
#   DIR_<c>           the folder holding the library's sources, relative to
#                     LAYER_SOURCE
#   DEPS_<c>          the libraries it links, among LAYER_COMPONENTS
#   LAYER_TIERS, TIER_<c>  tier names from lowest to highest, and a library's
#                     tier where it has one: it may link only libraries of
#                     its own tier or a lower one
#   LAYER_ARROWS      "from|to" folder prefixes: nothing under `from` may link
#                     anything under `to` (an empty `to` forbids everything)
# The check fails (a FATAL_ERROR, so a non-zero exit) when
#   - a library is on a cycle of the declared graph (it prints the cycle),
#   - a library links one the arrows forbid, or one of a higher tier, or
#   - a library's own .h or .cpp (tests/ folders excluded) includes a header
#     of another library it does not link directly. Linking more than it
#     includes is allowed: a symbol can come through a template or macro.
# An include belongs to the library whose folder holds the file (the deepest
# folder wins, so framework/acl/x.h is framework_acl's, not framework's).
# Anything else ("gtest/gtest.h", <...> headers) is not ours and is skipped.
cmake_minimum_required(VERSION 3.25)
include(${LAYERS})
set(problems "")

foreach(c IN LISTS LAYER_COMPONENTS)
  set(OWNER_AT_${DIR_${c}} ${c})
endforeach()

# The library that owns `path` (relative to LAYER_SOURCE): the nearest folder
# up from the file that some library's sources live in.
function(_owner path out)
  get_filename_component(dir "${path}" DIRECTORY)
  while(dir)
    if(DEFINED OWNER_AT_${dir})
      set(${out} ${OWNER_AT_${dir}} PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The line number of `line` in file `src`, for the report.
function(_line_of src line out)
  file(READ ${LAYER_SOURCE}/${src} text)
  string(FIND "${text}" "${line}" pos)
  string(SUBSTRING "${text}" 0 ${pos} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# 1. No cycle. Breadth-first from each library's dependencies; `via_<x>`
#    remembers how x was reached, so a cycle can be printed.
foreach(m IN LISTS LAYER_COMPONENTS)
  set(queue ${DEPS_${m}})
  set(seen ${DEPS_${m}})
  foreach(d IN LISTS DEPS_${m})
    set(via_${d} ${m})
  endforeach()
  while(queue)
    list(POP_FRONT queue x)
    if(x STREQUAL m)
      break()
    endif()
    foreach(d IN LISTS DEPS_${x})
      if(NOT d IN_LIST seen)
        list(APPEND seen ${d})
        list(APPEND queue ${d})
        set(via_${d} ${x})
      endif()
    endforeach()
  endwhile()
  if(m IN_LIST seen)
    set(path ${m})
    set(x ${via_${m}})
    while(NOT x STREQUAL m)
      list(PREPEND path ${x})
      set(x ${via_${x}})
    endwhile()
    list(PREPEND path ${m})
    list(JOIN path " -> " text)
    string(APPEND problems "  ${m} is on a cycle: ${text}\n")
  endif()
  foreach(d IN LISTS seen)
    unset(via_${d})
  endforeach()
endforeach()

# 2. The arrows between folders.
foreach(m IN LISTS LAYER_COMPONENTS)
  foreach(arrow IN LISTS LAYER_ARROWS)
    string(REPLACE "|" ";" ends "${arrow}")
    list(GET ends 0 from)
    list(LENGTH ends n)
    set(to "")
    if(n GREATER 1)
      list(GET ends 1 to)
    endif()
    string(FIND "${DIR_${m}}/" "${from}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    foreach(d IN LISTS DEPS_${m})
      string(FIND "${DIR_${d}}/" "${to}" at)
      if(at EQUAL 0)
        string(APPEND problems "  ${m} (${DIR_${m}}) links ${d} (${DIR_${d}}): nothing under ${from} may use ${to}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

# 3. The tiers: nothing uses a library of a higher tier.
foreach(m IN LISTS LAYER_COMPONENTS)
  if(NOT DEFINED TIER_${m})
    continue()
  endif()
  list(FIND LAYER_TIERS ${TIER_${m}} mine)
  foreach(d IN LISTS DEPS_${m})
    if(DEFINED TIER_${d})
      list(FIND LAYER_TIERS ${TIER_${d}} theirs)
      if(theirs GREATER mine)
        string(APPEND problems "  ${m} (${TIER_${m}}) links ${d} (${TIER_${d}}), a higher tier\n")
      endif()
    endif()
  endforeach()
endforeach()

# 4. Every include of another library's header is of a library it links.
foreach(m IN LISTS LAYER_COMPONENTS)
  file(GLOB_RECURSE sources RELATIVE ${LAYER_SOURCE}
       ${LAYER_SOURCE}/${DIR_${m}}/*.h ${LAYER_SOURCE}/${DIR_${m}}/*.cpp)
  foreach(src IN LISTS sources)
    if(src MATCHES "(^|/)tests/")
      continue()
    endif()
    _owner("${src}" own)
    if(NOT own STREQUAL m)   # a nested library's file (framework/acl inside framework)
      continue()
    endif()
    get_filename_component(here "${src}" DIRECTORY)
    # As the compiler looks: the file's own folder, then the include roots of
    # its own tree (the deepest first), then the rest.
    set(own_roots "")
    set(other_roots "")
    foreach(root IN LISTS LAYER_ROOTS)
      if(root STREQUAL "." OR NOT "${src}" MATCHES "^${root}/")
        list(APPEND other_roots ${root})
      else()
        list(APPEND own_roots ${root})
      endif()
    endforeach()
    list(SORT own_roots ORDER DESCENDING)
    file(STRINGS ${LAYER_SOURCE}/${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
      set(to "")
      foreach(root IN ITEMS "${here}" ${own_roots} ${other_roots})
        if(root STREQUAL ".")
          set(candidate "${path}")
        else()
          set(candidate "${root}/${path}")
        endif()
        if(EXISTS ${LAYER_SOURCE}/${candidate})
          file(RELATIVE_PATH candidate ${LAYER_SOURCE} ${LAYER_SOURCE}/${candidate})
          _owner("${candidate}" to)
          break()
        endif()
      endforeach()
      if(NOT to)
        foreach(root IN LISTS LAYER_BINARY_ROOTS)
          if(EXISTS ${LAYER_BINARY}/${root}/${path})
            _owner("${root}/${path}" to)
            break()
          endif()
        endforeach()
      endif()
      if(NOT to OR to STREQUAL m)
        continue()
      endif()
      if(NOT to IN_LIST DEPS_${m})
        _line_of("${src}" "${line}" at)
        string(APPEND problems "  ${src}:${at} includes \"${path}\" of ${to}, which ${m} does not link\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "layers:\n${problems}")
endif()
list(LENGTH LAYER_COMPONENTS count)
message(STATUS "layers: ${count} libraries, no cycle, every include declared")
