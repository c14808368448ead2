# TAMREL_BUILD_VERSION: the version that tamrel-class --version, the Windows
# zip and the Debian package say. The release's number, then the commits
# since the first one and the commit itself (1.0.0+git412.1a2b3c4d), so
# that a build of every commit is another version, newer than the one
# before; a tree without git (a package's own build, which passes it in)
# says the release's number. The version that a template and the tool
# check against each other stays PROJECT_VERSION. Written to version.txt
# in the build tree for the scripts that name what they make.
set(TAMREL_BUILD_VERSION "" CACHE STRING "The version the tool and the packages say (empty: from git)")
set(tamrel_build_version "${TAMREL_BUILD_VERSION}")
if(NOT tamrel_build_version)
  set(tamrel_build_version "${PROJECT_VERSION}")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE commits
                    RESULT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE commit
                    RESULT_VARIABLE named OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_dir
                    RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(counted EQUAL 0 AND named EQUAL 0)
      set(tamrel_build_version "${PROJECT_VERSION}+git${commits}.${commit}")
    endif()
    # A commit or a checkout moves HEAD's log: the build configures again.
    if(found EQUAL 0 AND EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/version.txt" CONTENT "${tamrel_build_version}\n")
