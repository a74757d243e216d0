# Runs a copy of the QML test runner placed beside a licences folder, since the notices are
# read from the folder next to the running program. Variables: RUNNER (the runner), FIXTURE
# (the folder to copy in as "licenses"), INPUT (the QML test file), WORK (a scratch folder)
# and, when set, LARGE (a file name written into the copy one byte over the reader's limit).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${RUNNER}" DESTINATION "${WORK}")
file(COPY "${FIXTURE}/" DESTINATION "${WORK}/licenses")
if(LARGE)
  # 614,400 bytes is where the reader stops: 600 lines of 1,024 bytes, then one byte more.
  string(REPEAT "x" 1023 line)
  string(REPEAT "${line}\n" 600 body)
  file(WRITE "${WORK}/licenses/${LARGE}" "${body}!")
endif()
get_filename_component(name "${RUNNER}" NAME)
execute_process(COMMAND "${WORK}/${name}" -input "${INPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the notices tests beside ${FIXTURE} failed (${result})")
endif()
