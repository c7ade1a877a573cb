# The scripts' own checks (state folder refusals, broker.env reading, setup's choices); no broker.
add_test(NAME scripts_state_folder COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts_state_folder.sh)
set_tests_properties(scripts_state_folder PROPERTIES
  LABELS unit
  ENVIRONMENT "SLVPAY_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  TIMEOUT 120)
