# RovodaroResource.cmake
#
# rovodaro_add_resource(<target> <number> <file>)
#
# Compiles <file> into <target> as module resource <number>, which
# rovodaro::FindModuleResource finds on the target's module handle.
#
# Windows: an .rc file names <file> as an RCDATA resource (type 10) of that
# number, which the resource compiler puts into the module; the number must
# be 1 to 65535 there. FindResourceW finds it.
#
# Elsewhere, at build time the file is turned into a source that defines two
# exported C symbols:
#
#   const unsigned char rovodaro_resource_<number>[];      the bytes
#   const unsigned int  rovodaro_resource_<number>_size;   their count
#
# The file is read when the target is built, so it may itself be the output
# of another custom command of the project (name it by its full path in the
# build tree). A relative <file> is taken from the current source directory.
#
# Call it in the directory that defines <target>, which is a shared
# library, a module library or an executable of the project. An
# executable gets ENABLE_EXPORTS, since its resources are found through
# dlopen(nullptr) and dlsym. A static library is refused: nothing would
# pull the data object out of the archive.
#
#   add_library(settings_defaults SHARED defaults.cpp)
#   rovodaro_add_resource(settings_defaults 101 ${CMAKE_CURRENT_SOURCE_DIR}/defaults.kdr)

# The embedding script lies beside this file, in the source tree and in an
# installed package alike. A global property, so that the function finds it
# from every directory, whichever directory included this file.
set_property(GLOBAL PROPERTY ROVODARO_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/rovodaro_embed.cmake")

function(rovodaro_add_resource target number file)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "rovodaro_add_resource: '${target}' is not a target")
  endif()
  if(NOT number MATCHES "^[0-9]+$" OR number GREATER 4294967295)
    message(FATAL_ERROR "rovodaro_add_resource: resource number '${number}' is not an unsigned 32-bit decimal")
  endif()
  # "007" and "7" name one symbol.
  math(EXPR number "${number}")

  get_target_property(imported ${target} IMPORTED)
  get_target_property(home ${target} SOURCE_DIR)
  if(imported OR NOT home STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    # The generated source is the output of a custom command, which only a
    # target of the same directory can build.
    message(FATAL_ERROR "rovodaro_add_resource: call it in the directory that defines '${target}'")
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY"
     OR type STREQUAL "INTERFACE_LIBRARY")
    message(FATAL_ERROR "rovodaro_add_resource: '${target}' is a ${type}; resources "
                        "belong to a shared library, a module or an executable")
  endif()
  if(type STREQUAL "EXECUTABLE" AND NOT WIN32)
    set_property(TARGET ${target} PROPERTY ENABLE_EXPORTS ON)
  endif()

  get_filename_component(input "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  get_property(taken TARGET ${target} PROPERTY ROVODARO_RESOURCE_NUMBERS)
  if(number IN_LIST taken)
    message(FATAL_ERROR "rovodaro_add_resource: '${target}' already has resource ${number}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY ROVODARO_RESOURCE_NUMBERS ${number})

  if(WIN32)
    if(number LESS 1 OR number GREATER 65535)
      message(FATAL_ERROR "rovodaro_add_resource: a Windows resource number is 1 to 65535, not ${number}")
    endif()
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "RC" IN_LIST languages)
      message(FATAL_ERROR "rovodaro_add_resource: enable the RC language (enable_language(RC))")
    endif()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/rovodaro_resources/${target}_${number}.rc")
    string(REPLACE "\\" "/" rc_input "${input}")
    file(WRITE "${output}.in" "${number} RCDATA \"${rc_input}\"\n")
    # Rewritten only when it changes, so that a new configure run does not
    # rebuild the module.
    configure_file("${output}.in" "${output}" COPYONLY)
    target_sources(${target} PRIVATE "${output}")
    # The resource compiler reads the file: its changes rebuild the module.
    set_source_files_properties("${output}" PROPERTIES OBJECT_DEPENDS "${input}")
    return()
  endif()

  # A C++ source where the project compiles C++, else a C source: the text
  # of the generated file is valid as both.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("CXX" IN_LIST languages)
    set(extension cpp)
  elseif("C" IN_LIST languages)
    set(extension c)
  else()
    message(FATAL_ERROR "rovodaro_add_resource: the project enables neither C nor C++")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/rovodaro_resources/${target}_${number}.${extension}")

  get_property(script GLOBAL PROPERTY ROVODARO_EMBED_SCRIPT)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DNUMBER=${number}"
            -P "${script}"
    DEPENDS "${input}" "${script}"
    COMMENT "Embedding ${file} as resource ${number} of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  # Every module names its resource N alike, so an AddressSanitizer build
  # would take two modules with one number for an ODR violation. The bytes
  # are constant data and need no instrumentation.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties("${output}" PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
  endif()
endfunction()
