# zv_add_snapshot(<name> TOOL <tool target> [MODULE <specifier>=<file>]...
#                 [DEPENDS <generated files>...])
# Asks the snapshot tool for its extensions' manifest, bundles their
# JavaScript with esbuild as the manifest says (MODULE puts another file under
# a specifier), runs the tool over the bundle at build time and embeds the
# blob in the static library <name>, which defines zv::snapshots::<name>().
# DEPENDS names files that extensions declare and the build generates.
get_filename_component(ZV_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(ZV_RUNTIME_DIR ${ZV_RUNTIME_DIR} CACHE INTERNAL "the runtime layer's folder")
function(zv_add_snapshot name)
  cmake_parse_arguments(S "" "TOOL" "MODULE;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(module_args)
  foreach(m IN LISTS S_MODULE)
    list(APPEND module_args --module ${m})
  endforeach()
  add_custom_command(
    OUTPUT ${out}.manifest.json
    COMMAND $<TARGET_FILE:${S_TOOL}> manifest ${out}.manifest.json
    DEPENDS ${S_TOOL}
    COMMENT "Listing the extensions of ${name}"
    VERBATIM)
  # The depfile names every JavaScript file that went into the bundle.
  add_custom_command(
    OUTPUT ${out}.bundle.js
    COMMAND node ${ZV_RUNTIME_DIR}/js/build.mjs --manifest ${out}.manifest.json --out ${out}.bundle.js
            --depfile ${out}.bundle.d ${module_args}
    DEPENDS ${out}.manifest.json ${ZV_RUNTIME_DIR}/js/build.mjs ${ZV_RUNTIME_DIR}/js/realm-bundle.mjs ${CMAKE_SOURCE_DIR}/package-lock.json ${S_DEPENDS}
    DEPFILE ${out}.bundle.d
    COMMENT "Bundling the JavaScript of ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}.blob
    COMMAND $<TARGET_FILE:${S_TOOL}> ${out}.bundle.js ${out}.blob
    DEPENDS ${out}.bundle.js ${S_TOOL}
    COMMENT "Building the startup snapshot ${name}"
    VERBATIM)
  # The blob goes into .rodata with .incbin, followed by the bundle text that
  # its realm was compiled from (which sessions share); the object is rebuilt
  # when the blob changes.
  file(WRITE ${out}.cc.in
    "#include \"zv/runtime/runtime.h\"\n"
    "__asm__(\".section .rodata\\n.balign 64\\n.global zv_blob_${name}\\nzv_blob_${name}:\\n\"\n"
    "        \".incbin \\\"${out}.blob\\\"\\n.global zv_blob_${name}_end\\nzv_blob_${name}_end:\\n\"\n"
    "        \".incbin \\\"${out}.bundle.js\\\"\\n.global zv_source_${name}_end\\nzv_source_${name}_end:\\n.previous\\n\");\n"
    "extern \"C\" const char zv_blob_${name}[];\nextern \"C\" const char zv_blob_${name}_end[];\n"
    "extern \"C\" const char zv_source_${name}_end[];\n"
    "namespace zv::snapshots {\nconst v8::StartupData* ${name}() {\n"
    "  static const v8::StartupData blob{zv_blob_${name}, static_cast<int>(zv_blob_${name}_end - zv_blob_${name})};\n"
    "  static const bool noted = (zv::runtime::set_snapshot_source(\n"
    "      &blob, {zv_blob_${name}_end, static_cast<std::size_t>(zv_source_${name}_end - zv_blob_${name}_end)}), true);\n"
    "  (void)noted;\n"
    "  return &blob;\n}\n}  // namespace zv::snapshots\n")
  configure_file(${out}.cc.in ${out}.cc COPYONLY)
  set_source_files_properties(${out}.cc PROPERTIES OBJECT_DEPENDS "${out}.blob;${out}.bundle.js")
  add_library(${name} STATIC ${out}.cc)
  target_link_libraries(${name} PUBLIC zv_runtime)
endfunction()
