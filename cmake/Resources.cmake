# qm_add_resources(TARGET <target> MODULE <Program|Fatforge> ENTRIES <type> <id> <file> ...)
#
# Embeds files into <target> at build time as carried data, looked up at run time by module,
# resource type and id (platform/resource.h). The bytes are pulled in with .incbin, so large
# files cost nothing at compile time; a file may be the output of a custom command.
function(qm_add_resources)
  cmake_parse_arguments(R "" "TARGET;MODULE" "ENTRIES" ${ARGN})
  list(LENGTH R_ENTRIES n)
  math(EXPR rem "${n} % 3")
  if(NOT rem EQUAL 0 OR n EQUAL 0)
    message(FATAL_ERROR "qm_add_resources: ENTRIES take triples: type id file")
  endif()
  set(prefix "qm_res_${R_TARGET}")
  string(MAKE_C_IDENTIFIER "${prefix}" prefix)
  set(asm "# Generated: carried data of ${R_TARGET}\n.section .rodata\n")
  set(decls "")
  set(rows "")
  set(files "")
  math(EXPR last "${n} / 3 - 1")
  foreach(i RANGE ${last})
    math(EXPR t "${i} * 3")
    math(EXPR d "${i} * 3 + 1")
    math(EXPR f "${i} * 3 + 2")
    list(GET R_ENTRIES ${t} type)
    list(GET R_ENTRIES ${d} id)
    list(GET R_ENTRIES ${f} file)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files "${file}")
    set(sym "${prefix}_${i}")
    string(APPEND asm ".globl ${sym}\n.hidden ${sym}\n.balign 16\n${sym}:\n.incbin \"${file}\"\n"
                      ".globl ${sym}_end\n.hidden ${sym}_end\n${sym}_end:\n.byte 0\n")
    string(APPEND decls "extern \"C\" const unsigned char ${sym}[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
    string(APPEND rows "    {\"${type}\", ${id}, ${sym}, static_cast<std::size_t>(${sym}_end - ${sym})},\n")
  endforeach()
  string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}_resources")
  file(MAKE_DIRECTORY "${out_dir}")
  file(GENERATE OUTPUT "${out_dir}/data.S" CONTENT "${asm}")
  file(GENERATE OUTPUT "${out_dir}/table.cpp" CONTENT
"// Generated: resource table of ${R_TARGET}
#include <cstddef>
#include \"platform/resource.h\"
${decls}
namespace {
const platform::ResourceEntry kEntries[] = {
${rows}};
const bool kRegistered = platform::RegisterResources(
    platform::ResourceModule::k${R_MODULE}, kEntries, sizeof kEntries / sizeof kEntries[0]);
}  // namespace
")
  set_source_files_properties("${out_dir}/data.S" PROPERTIES OBJECT_DEPENDS "${files}" GENERATED TRUE)
  set_source_files_properties("${out_dir}/table.cpp" PROPERTIES GENERATED TRUE)
  target_sources(${R_TARGET} PRIVATE "${out_dir}/data.S" "${out_dir}/table.cpp")
  target_link_libraries(${R_TARGET} PRIVATE platform)
endfunction()
