# QM_VERSION: the version every program reports and the Debian package carries. The project's
# version, followed in a git checkout by the count of commits and the commit it was built from
# ("2.0+git412.g4e735e2"), so a later commit of the branch is a higher Debian version. Given
# outright with -DQM_VERSION=... (the package build, which runs in a copy without git).
#
# Script mode prints it: cmake -DQM_SOURCE_DIR=<tree> -P cmake/Version.cmake
function(qm_compute_version source_dir base out)
  find_program(QM_GIT git)
  set(version "${base}")
  if(QM_GIT AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND ${QM_GIT} -C "${source_dir}" rev-list --count HEAD
                    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE count_rc ERROR_QUIET)
    execute_process(COMMAND ${QM_GIT} -C "${source_dir}" rev-parse --short=7 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE commit_rc ERROR_QUIET)
    if(count_rc EQUAL 0 AND commit_rc EQUAL 0)
      set(version "${base}+git${count}.g${commit}")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${QM_SOURCE_DIR}/CMakeLists.txt" project_line REGEX "^project\\(qm7140 VERSION ")
  string(REGEX REPLACE ".* VERSION ([0-9.]+).*" "\\1" base "${project_line}")
  qm_compute_version("${QM_SOURCE_DIR}" "${base}" version)
  message("${version}")
elseif(NOT QM_VERSION)
  qm_compute_version("${CMAKE_SOURCE_DIR}" "${PROJECT_VERSION}" QM_VERSION)
endif()
