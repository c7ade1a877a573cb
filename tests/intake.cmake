# The end-to-end tests of the service against the local broker (fixture "broker" of broker.cmake).
# Their queues are their own, but one of them stops and starts the broker's application (the
# program's port is fixed), so they run alone; one runs the built program.
if(TEST test_e2e)
  set_tests_properties(test_e2e PROPERTIES
    LABELS "gui;broker"
    FIXTURES_REQUIRED broker
    RESOURCE_LOCK slvpay_payments_queue
    RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SLVPAY_SOURCE_DIR=${PROJECT_SOURCE_DIR};${SLVPAY_BROKER_TEST_ENV}"
    TIMEOUT 300)
  add_dependencies(test_e2e slvPay)
endif()
# The intake in this process against the fixture broker: queues of its own, nothing stopped or
# restarted, so it runs beside other tests, but not while test_amqp closes every connection.
if(TEST test_intake_broker)
  set_tests_properties(test_intake_broker PROPERTIES
    LABELS "gui;broker"
    FIXTURES_REQUIRED broker
    RESOURCE_LOCK slvpay_broker_connections
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SLVPAY_SOURCE_DIR=${PROJECT_SOURCE_DIR};${SLVPAY_BROKER_TEST_ENV}"
    TIMEOUT 300)
endif()
