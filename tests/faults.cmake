# Fault tests against the fixture broker. Each uses a queue of its own. test_faults kills and
# restarts the shared broker (the program's port is fixed), so it runs alone; all need the
# built program and the demo-database script.
foreach(t test_faults test_faults_inprocess test_faults_lock test_program_intake)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES
      LABELS "fault;broker"
      FIXTURES_REQUIRED broker
      RESOURCE_LOCK slvpay_broker_connections
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SLVPAY_SOURCE_DIR=${PROJECT_SOURCE_DIR};${SLVPAY_BROKER_TEST_ENV}"
      TIMEOUT 240)
    add_dependencies(${t} slvPay)
  endif()
endforeach()
if(TEST test_faults)
  # With the broker restarted during a 60 s store lock (plain build only), about 4 minutes.
  set_tests_properties(test_faults PROPERTIES RUN_SERIAL TRUE TIMEOUT 420)
endif()
# The store locked for 25 s and for 60 s under a stream (plain build only): about 2 minutes.
if(TEST test_faults_lock)
  set_tests_properties(test_faults_lock PROPERTIES TIMEOUT 300)
endif()
# The in-process one runs the service window.
if(TEST test_faults_inprocess)
  set_property(TEST test_faults_inprocess APPEND PROPERTY LABELS gui)
endif()
