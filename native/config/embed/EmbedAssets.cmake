# The embed step: a web build output folder becomes a static library holding its Brotli-compressed
# files and the script hashes, as a `qvn::shell::AssetTable`.
#
#   qvn_embed_assets(<target> DIST <dir> NAMESPACE <ns> FUNCTION <fn>)
#
# defines `const qvn::shell::AssetTable& <ns>::<fn>()` in the STATIC library <target>. The table
# is regenerated when a file under DIST changes, appears or goes, and when the tool changes. An
# empty or missing DIST gives an empty table and a warning, so the native build works before the
# web build exists.
include_guard(GLOBAL)

if(NOT TARGET qvn_embed)
  # A host tool of this build; it shares the slot hash with the lookup through shell/asset_hash.h.
  add_executable(qvn_embed "${CMAKE_CURRENT_LIST_DIR}/qvn_embed.cpp")
  target_include_directories(qvn_embed PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../../src")
  target_link_libraries(qvn_embed PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)
endif()

function(qvn_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIST;NAMESPACE;FUNCTION" "")
  if(NOT arg_DIST OR NOT arg_NAMESPACE OR NOT arg_FUNCTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qvn_embed_assets(<target> DIST <dir> NAMESPACE <ns> FUNCTION <fn>)")
  endif()
  get_filename_component(dist "${arg_DIST}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")

  # The glob is checked again at every build, so a new or removed file reconfigures.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${dist}/*")
  list(SORT inputs)
  if(NOT inputs)
    message(WARNING "qvn_embed_assets(${target}): no files in ${dist}; the asset table is empty. "
                    "Build the web application first to embed it.")
  endif()
  # The file list as an input of its own: a removed or renamed file changes no remaining input's
  # time, but it changes this list, which reruns the tool.
  string(REPLACE ";" "\n" listing "${inputs}")
  set(old_listing "-")
  if(EXISTS "${out}/inputs.txt")
    file(READ "${out}/inputs.txt" old_listing)
  endif()
  if(NOT "${old_listing}" STREQUAL "${listing}")
    file(WRITE "${out}/inputs.txt" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${out}/assets.S" "${out}/assets.cpp"
    COMMAND qvn_embed "${dist}" "${arg_NAMESPACE}" "${arg_FUNCTION}" "${out}"
    DEPENDS qvn_embed "${out}/inputs.txt" ${inputs}
    COMMENT "Compressing ${dist} into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${out}/assets.S" "${out}/assets.cpp")
  target_link_libraries(${target} PUBLIC qvn_shell)
endfunction()
