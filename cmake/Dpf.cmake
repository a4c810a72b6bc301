# DPF comes from the Debian package dpf-source. It is copied into the build tree at configure
# time and our patches are applied to that copy in the order listed below; the copy is made again
# whenever a patch or the source folder changes. Nothing of DPF lives in the repository.

set(WENOLA_DPF_SOURCE "/usr/share/dpf" CACHE PATH "pristine DPF source folder (Debian package dpf-source)")
set(WENOLA_DPF_PATCHES
  "${CMAKE_SOURCE_DIR}/patches/dpf-vst3-controllers.patch"
  "${CMAKE_SOURCE_DIR}/patches/dpf-vst3-latency.patch")
set(WENOLA_DPF_DIR "${CMAKE_BINARY_DIR}/dpf")
set(WENOLA_DPF_STAMP "${CMAKE_BINARY_DIR}/dpf.stamp")

if(NOT EXISTS "${WENOLA_DPF_SOURCE}/distrho/DistrhoPlugin.hpp")
  message(FATAL_ERROR "DPF not found in ${WENOLA_DPF_SOURCE}: run scripts/setup.sh (package dpf-source)")
endif()
find_program(WENOLA_PATCH_PROGRAM patch REQUIRED)

set(wenola_patch_hash "")
foreach(patch_file ${WENOLA_DPF_PATCHES})
  file(SHA256 "${patch_file}" one_patch_hash)
  string(APPEND wenola_patch_hash " ${one_patch_hash}")
endforeach()
file(SHA256 "${WENOLA_DPF_SOURCE}/distrho/src/DistrhoPluginVST3.cpp" wenola_dpf_hash)
set(wenola_dpf_wanted "${WENOLA_DPF_SOURCE} ${wenola_dpf_hash} ${wenola_patch_hash}")
set(wenola_dpf_current "")
if(EXISTS "${WENOLA_DPF_STAMP}")
  file(READ "${WENOLA_DPF_STAMP}" wenola_dpf_current)
endif()

if(NOT wenola_dpf_current STREQUAL wenola_dpf_wanted OR NOT EXISTS "${WENOLA_DPF_DIR}/CMakeLists.txt")
  message(STATUS "Copying DPF from ${WENOLA_DPF_SOURCE} and applying ${WENOLA_DPF_PATCHES}")
  file(REMOVE "${WENOLA_DPF_STAMP}")
  file(REMOVE_RECURSE "${WENOLA_DPF_DIR}")
  file(COPY "${WENOLA_DPF_SOURCE}/" DESTINATION "${WENOLA_DPF_DIR}")
  foreach(patch_file ${WENOLA_DPF_PATCHES})
    execute_process(
      COMMAND "${WENOLA_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch -i "${patch_file}"
      WORKING_DIRECTORY "${WENOLA_DPF_DIR}"
      RESULT_VARIABLE wenola_patch_result
      OUTPUT_VARIABLE wenola_patch_output
      ERROR_VARIABLE wenola_patch_output)
    if(NOT wenola_patch_result EQUAL 0)
      message(FATAL_ERROR "${patch_file} does not apply to ${WENOLA_DPF_SOURCE}:\n${wenola_patch_output}")
    endif()
  endforeach()
  file(WRITE "${WENOLA_DPF_STAMP}" "${wenola_dpf_wanted}")
endif()

# Editing a patch re-runs the configuration, which copies and patches again.
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WENOLA_DPF_PATCHES})

add_subdirectory("${WENOLA_DPF_DIR}" "${CMAKE_BINARY_DIR}/dpf-build" EXCLUDE_FROM_ALL)
