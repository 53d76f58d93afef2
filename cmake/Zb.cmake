# zb_library(<name> SOURCES ... [DEPS ...] [PKG ...])
#   One static library per folder; <name> is the folder name, the target is zb_<name>.
#   PKG names pkg-config modules (linked privately unless listed in PUBLIC_PKG).
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

set(ZB_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(zb_pkg out)
  foreach(mod IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "zbpkg_${mod}" var)
    if(NOT TARGET PkgConfig::${var})
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${mod})
    endif()
    list(APPEND libs PkgConfig::${var})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

function(zb_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS;PKG;PUBLIC_PKG" ${ARGN})
  add_library(zb_${name} STATIC ${A_SOURCES})
  target_include_directories(zb_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(zb_${name} PRIVATE ${ZB_WARNINGS})
  zb_pkg(priv ${A_PKG})
  zb_pkg(pub ${A_PUBLIC_PKG})
  target_link_libraries(zb_${name} PUBLIC ${A_PUBLIC_DEPS} ${pub} PRIVATE ${A_DEPS} ${priv})
endfunction()

# zb_tests(<name> SOURCES ... [DEPS ...] [PKG ...])
#   One gtest program per folder; tests are discovered when ctest runs, not at build time.
function(zb_tests name)
  if(NOT ZB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_executable(zb_${name}_tests ${A_SOURCES})
  target_compile_options(zb_${name}_tests PRIVATE ${ZB_WARNINGS})
  zb_pkg(priv ${A_PKG})
  target_link_libraries(zb_${name}_tests PRIVATE ${A_DEPS} ${priv} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(zb_${name}_tests PRIVATE ZB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(zb_${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZB_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
