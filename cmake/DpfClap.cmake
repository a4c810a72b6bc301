# The CLAP plug-in of a DPF plug-in. DPF 1.6 carries a CLAP wrapper (distrho/src/DistrhoPluginCLAP.cpp,
# chosen by DistrhoPluginMain.cpp and DistrhoUIMain.cpp when DISTRHO_PLUGIN_TARGET_CLAP is set) but
# its CMake has no target for it, so this one is built here the way the framework builds its VST3
# module: the framework's two main files with the target's macro, the plug-in's DSP and editor
# libraries of dpf_add_plugin, and only the CLAP entry point exported. The sources are read from
# the patched copy of DPF in the build tree; nothing of them is kept here.
#
# wenola_add_clap(NAME): target NAME-clap, the file <build>/bin/NAME.clap (on Linux a CLAP plug-in
# is one shared object with that extension).
function(wenola_add_clap NAME)
  dpf__create_dummy_source_list(_no_srcs)
  dpf__add_module("${NAME}-clap" ${_no_srcs})
  dpf__add_plugin_main("${NAME}-clap" "clap")
  dpf__add_ui_main("${NAME}-clap" "clap" TRUE)
  dpf__set_module_export_list("${NAME}-clap" "clap")
  target_link_libraries("${NAME}-clap" PRIVATE "${NAME}-dsp" "${NAME}-ui")
  set_target_properties("${NAME}-clap" PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin/$<0:>"
    ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/obj/clap/$<0:>"
    OUTPUT_NAME "${NAME}"
    PREFIX ""
    SUFFIX ".clap")
endfunction()
