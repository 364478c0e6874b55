# Run at install time: the backend's man page with the folders of this
# install in its FILES section, gzipped into the prefix's man5 folder.
# Given: SAVRIN_MAN_SOURCE, SAVRIN_MAN_WORK, SAVRIN_SANE_BACKEND_DIR,
# SAVRIN_SANE_CONFIG_DIR, SAVRIN_UDEV_RULES_DIR, SAVRIN_MAN_DIR (relative or absolute) and the
# install's CMAKE_INSTALL_PREFIX.
function(savrin_install_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

savrin_install_path(SANE_BACKEND_DIR "${SAVRIN_SANE_BACKEND_DIR}")
savrin_install_path(SANE_CONFIG_DIR "${SAVRIN_SANE_CONFIG_DIR}")
savrin_install_path(UDEV_RULES_DIR "${SAVRIN_UDEV_RULES_DIR}")
savrin_install_path(man_dir "${SAVRIN_MAN_DIR}")
# A folder of this install's own: installs of one build may run at once.
string(RANDOM LENGTH 16 tag)
set(work "${SAVRIN_MAN_WORK}/man-${tag}")
set(page "${work}/sane-savrin.5")
configure_file("${SAVRIN_MAN_SOURCE}" "${page}" @ONLY)
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot compress ${page}")
endif()
file(INSTALL "${page}.gz" DESTINATION "${man_dir}/man5")
file(REMOVE_RECURSE "${work}")
