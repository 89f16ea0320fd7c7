# ORVO_SANITIZE builds every target of this project (the libraries, the
# tests, the extension modules) with the named sanitizers, for the checked
# builds of tools/sanitize.sh:
#
#   ""                   none (the default)
#   "address,undefined"  AddressSanitizer with LeakSanitizer, and UBSan
#   "thread"             ThreadSanitizer (cannot be combined with address)
#
# Any list GCC or Clang takes for -fsanitize= is accepted; it is tried on a
# small program first, so that a list the compiler rejects fails here, once,
# rather than at every compile.  UBSan findings are made fatal
# (-fno-sanitize-recover=all): a report that lets the test go on to pass
# would go unnoticed in a CTest run.
#
# Such a build is for testing: its libraries need the sanitizer runtime, so
# a consumer that links them must link with the same -fsanitize= flags, and
# the extension module needs the runtime preloaded into Python.
set(ORVO_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (\"address,undefined\", \"thread\"); empty for none")
set_property(CACHE ORVO_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(ORVO_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
    message(FATAL_ERROR "ORVO_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  set(_orvo_sanitize_compile
      -fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  set(_orvo_sanitize_link -fsanitize=${ORVO_SANITIZE})

  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)
  cmake_push_check_state(RESET)
  list(JOIN _orvo_sanitize_compile " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${_orvo_sanitize_link})
  set(CMAKE_REQUIRED_QUIET ON)
  # Named after the list, so that changing the option checks again.
  string(MAKE_C_IDENTIFIER "ORVO_SANITIZE_WORKS_${ORVO_SANITIZE}" _orvo_sanitize_works)
  check_cxx_source_compiles("int main() { return 0; }" ${_orvo_sanitize_works})
  cmake_pop_check_state()
  if(NOT ${_orvo_sanitize_works})
    message(FATAL_ERROR "ORVO_SANITIZE=${ORVO_SANITIZE}: ${CMAKE_CXX_COMPILER} cannot compile and "
                        "link with -fsanitize=${ORVO_SANITIZE} (is its runtime installed?)")
  endif()

  add_compile_options(${_orvo_sanitize_compile})
  add_link_options(${_orvo_sanitize_link})
  message(STATUS "Sanitizers: ${ORVO_SANITIZE}")
endif()
