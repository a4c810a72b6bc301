# DPF comes from the Debian package dpf-source. It is copied into the build tree at configure
# time and our patches are applied to that copy in the order of patches/series (each patch says
# what it changes, why, and whether it is a framework fault or this product's behaviour). The
# copy is made afresh whenever a patch, the series or a framework file that a patch touches
# changes. Nothing of DPF lives in the repository.

set(WENOLA_DPF_SOURCE "/usr/share/dpf" CACHE PATH "pristine DPF source folder (Debian package dpf-source)")
set(WENOLA_DPF_PATCHES "${CMAKE_SOURCE_DIR}/patches")
set(WENOLA_DPF_SERIES "${WENOLA_DPF_PATCHES}/series")
set(WENOLA_DPF_DIR "${CMAKE_BINARY_DIR}/dpf")
set(WENOLA_DPF_STAMP "${CMAKE_BINARY_DIR}/dpf.stamp")

if(NOT EXISTS "${WENOLA_DPF_SOURCE}/distrho/DistrhoPlugin.hpp")
  message(FATAL_ERROR "DPF not found in ${WENOLA_DPF_SOURCE}: run scripts/setup.sh (package dpf-source)")
endif()
find_program(WENOLA_PATCH_PROGRAM patch REQUIRED)

# The series: one patch file name a line; empty lines and lines starting with # are skipped.
file(STRINGS "${WENOLA_DPF_SERIES}" wenola_series_lines)
set(wenola_dpf_patches "")
foreach(line IN LISTS wenola_series_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT EXISTS "${WENOLA_DPF_PATCHES}/${line}")
    message(FATAL_ERROR "patches/series names ${line}, which is not in patches/")
  endif()
  list(APPEND wenola_dpf_patches "${WENOLA_DPF_PATCHES}/${line}")
endforeach()

# What the copy depends on: the series, every patch, and every framework file a patch touches
# (named on its "+++ b/" lines), each by content.
file(SHA256 "${WENOLA_DPF_SERIES}" wenola_hash)
set(wenola_dpf_wanted "${WENOLA_DPF_SOURCE} series ${wenola_hash}")
set(wenola_dpf_touched "")
foreach(patch IN LISTS wenola_dpf_patches)
  file(SHA256 "${patch}" wenola_hash)
  get_filename_component(name "${patch}" NAME)
  string(APPEND wenola_dpf_wanted "\n${name} ${wenola_hash}")
  file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
  foreach(target IN LISTS targets)
    string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*$" "\\1" target "${target}")
    list(APPEND wenola_dpf_touched "${target}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES wenola_dpf_touched)
list(SORT wenola_dpf_touched)
foreach(target IN LISTS wenola_dpf_touched)
  set(wenola_hash "absent")
  if(EXISTS "${WENOLA_DPF_SOURCE}/${target}")
    file(SHA256 "${WENOLA_DPF_SOURCE}/${target}" wenola_hash)
  endif()
  string(APPEND wenola_dpf_wanted "\n${target} ${wenola_hash}")
endforeach()

set(wenola_dpf_current "")
if(EXISTS "${WENOLA_DPF_STAMP}")
  file(READ "${WENOLA_DPF_STAMP}" wenola_dpf_current)
endif()

if(NOT wenola_dpf_current STREQUAL wenola_dpf_wanted OR NOT EXISTS "${WENOLA_DPF_DIR}/CMakeLists.txt")
  message(STATUS "Copying DPF from ${WENOLA_DPF_SOURCE} and applying the patches of ${WENOLA_DPF_SERIES}")
  file(REMOVE "${WENOLA_DPF_STAMP}")
  file(REMOVE_RECURSE "${WENOLA_DPF_DIR}")
  file(COPY "${WENOLA_DPF_SOURCE}/" DESTINATION "${WENOLA_DPF_DIR}")
  foreach(patch IN LISTS wenola_dpf_patches)
    execute_process(
      COMMAND "${WENOLA_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch -i "${patch}"
      WORKING_DIRECTORY "${WENOLA_DPF_DIR}"
      RESULT_VARIABLE wenola_patch_result
      OUTPUT_VARIABLE wenola_patch_output
      ERROR_VARIABLE wenola_patch_output)
    if(NOT wenola_patch_result EQUAL 0)
      message(FATAL_ERROR "The DPF patch ${patch} does not apply to ${WENOLA_DPF_SOURCE}:\n${wenola_patch_output}")
    endif()
  endforeach()
  file(WRITE "${WENOLA_DPF_STAMP}" "${wenola_dpf_wanted}")
endif()

# Editing the series, a patch or a patched framework file re-runs the configuration, which
# copies and patches again.
set(wenola_dpf_watched "${WENOLA_DPF_SERIES}" ${wenola_dpf_patches})
foreach(target IN LISTS wenola_dpf_touched)
  if(EXISTS "${WENOLA_DPF_SOURCE}/${target}")
    list(APPEND wenola_dpf_watched "${WENOLA_DPF_SOURCE}/${target}")
  endif()
endforeach()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wenola_dpf_watched})

add_subdirectory("${WENOLA_DPF_DIR}" "${CMAKE_BINARY_DIR}/dpf-build" EXCLUDE_FROM_ALL)

# The desktop's own file chooser: the framework asks the XDG desktop portal over D-Bus for it
# when built with HAVE_DBUS and libdbus (its Makefile build does so wherever pkg-config finds
# dbus-1; its CMake build never does). Without a session bus or portal the framework's own X11
# dialog still opens. The definitions target reaches every part of the framework that holds the
# dialog code, the library every module that links it.
if(NOT WIN32 AND NOT APPLE)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(WENOLA_DBUS IMPORTED_TARGET dbus-1)
  endif()
  if(WENOLA_DBUS_FOUND)
    dpf__add_dgl_system_libs()
    target_compile_definitions(dgl-system-libs-definitions INTERFACE HAVE_DBUS)
    target_link_libraries(dgl-system-libs-definitions INTERFACE PkgConfig::WENOLA_DBUS)
  else()
    message(WARNING "libdbus (dbus-1) not found: the editor opens the framework's own file dialog, never the desktop's")
  endif()
endif()
