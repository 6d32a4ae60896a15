# The web app compiled into the program.
#
#   vt_add_web_assets(<target> <web_dir>)
#
# Defines the STATIC library <target> holding every file under <web_dir>, Brotli-compressed at
# build time by tools/embed/embed_web.cpp, and exposing src/shell/embedded_files.h. Adding or
# removing a file re-runs CMake (CONFIGURE_DEPENDS) and then the embedding step; editing a file
# re-runs the embedding step, which compresses again only the files whose content changed.

get_filename_component(_VT_EMBED_REPO_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(vt_add_web_assets target web_dir)
    get_filename_component(web_dir "${web_dir}" ABSOLUTE)
    if(NOT IS_DIRECTORY "${web_dir}")
        message(FATAL_ERROR "vt_add_web_assets: the web folder ${web_dir} does not exist")
    endif()

    # The host tool, built once however many asset libraries there are.
    if(NOT TARGET vt_embed_web)
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(VT_EMBED_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
        add_executable(vt_embed_web "${_VT_EMBED_REPO_DIR}/tools/embed/embed_web.cpp")
        target_compile_features(vt_embed_web PRIVATE cxx_std_23)
        target_link_libraries(vt_embed_web PRIVATE PkgConfig::VT_EMBED_BROTLI)
    endif()

    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")

    # The tool lists the folder itself, so every file is embedded whatever its name. CMake,
    # though, cannot track every name: it splits one holding ';', turns '\' into '/', and
    # writes '"' and '$' unescaped into the script that re-checks a CONFIGURE_DEPENDS glob.
    # With such a name present the embedding step simply runs on every build instead (it only
    # compresses files whose content changed, and rewrites its outputs only when they change).
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${web_dir}/*")
    set(trackable TRUE)
    foreach(f IN LISTS files web_dir)
        if(NOT IS_ABSOLUTE "${f}" OR NOT EXISTS "${f}" OR "${f}" MATCHES "[\"\\$]")
            set(trackable FALSE)
        endif()
    endforeach()

    set(asm "${out_dir}/web_files.S")
    set(index "${out_dir}/web_files.cpp")
    set(embed vt_embed_web --web-dir "${web_dir}" --out-dir "${out_dir}" --name "${target}")
    set(comment "Compressing the web app in ${web_dir}")
    if(trackable)
        # Adding or removing a file re-runs CMake, which rewrites this list of files. The list
        # is a dependency, so a removal (which leaves no newer input behind) re-runs the step.
        file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${web_dir}/*")
        set(manifest "${out_dir}/inputs.txt")
        string(REPLACE ";" "\n" manifest_text "${files}")
        set(old_text "-")
        if(EXISTS "${manifest}")
            file(READ "${manifest}" old_text)
        endif()
        if(NOT old_text STREQUAL manifest_text)
            file(WRITE "${manifest}" "${manifest_text}")
        endif()
        # The stamp keeps an output newer than the inputs when the sources come out unchanged.
        set(stamp "${out_dir}/embed.stamp")
        add_custom_command(
            OUTPUT "${stamp}" "${asm}" "${index}"
            COMMAND ${embed}
            COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
            DEPENDS vt_embed_web "${manifest}" ${files}
            COMMENT "${comment}"
            VERBATIM)
    else()
        message(STATUS "${web_dir} holds file names CMake cannot track; "
                       "${target} checks the folder on every build")
        add_custom_target(${target}_embed
            COMMAND ${embed}
            BYPRODUCTS "${asm}" "${index}"
            COMMENT "${comment}"
            VERBATIM)
    endif()

    add_library(${target} STATIC
        "${asm}" "${index}" "${_VT_EMBED_REPO_DIR}/src/shell/embedded_files.h")
    target_include_directories(${target} PUBLIC "${_VT_EMBED_REPO_DIR}/src")
    target_compile_features(${target} PUBLIC cxx_std_23)
    if(NOT trackable)
        add_dependencies(${target} ${target}_embed)
    endif()
endfunction()
