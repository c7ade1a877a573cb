# The local RabbitMQ as a CTest fixture named "broker".
#
# broker_start runs scripts/broker-start once per ctest run (FIXTURES_SETUP) and broker_stop ends it
# afterwards (FIXTURES_CLEANUP); both hold a lease named by this build folder, so a broker started
# by hand, or still used by another build's run, is left running. Each build folder keeps its broker
# in a private folder of its own, ${PROJECT_BINARY_DIR}/broker; the broker writes its settings to
# broker.env there (host, ports, user, password, queue, dead-letter queue, CA file).
#
# A test that needs the broker:
#   set_tests_properties(my_test PROPERTIES
#     FIXTURES_REQUIRED broker
#     ENVIRONMENT "${SLVPAY_BROKER_TEST_ENV}")   # append to, do not replace, its ENVIRONMENT
# and reads the settings with ReadBrokerEnv() (tools/AMQPPublisher.h), or in bash with
# broker_read_env of scripts/broker-lib.sh; broker.env is never sourced.
# Tests that consume from or purge the service's queue (SLVPAY_BROKER_QUEUE) also take
#   RESOURCE_LOCK slvpay_payments_queue
# Tests that only use queues of their own need no lock for that; but test_amqp closes every
# connection on the broker (rabbitmqctl close_all_connections) at one point, so tests whose
# connections must last take
#   RESOURCE_LOCK slvpay_broker_connections
# A plain variable: it also hides the shared /tmp folder that older build folders have in their cache.
set(SLVPAY_BROKER_DIR "${PROJECT_BINARY_DIR}/broker")
set(SLVPAY_BROKER_TEST_ENV
  "SLVPAY_BROKER_DIR=${SLVPAY_BROKER_DIR};SLVPAY_BROKER_ENV=${SLVPAY_BROKER_DIR}/broker.env")

add_test(NAME broker_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/broker-start --lease ${PROJECT_BINARY_DIR})
add_test(NAME broker_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/broker-stop --lease ${PROJECT_BINARY_DIR})
set_tests_properties(broker_start PROPERTIES FIXTURES_SETUP broker TIMEOUT 120 LABELS broker
  ENVIRONMENT "SLVPAY_BROKER_DIR=${SLVPAY_BROKER_DIR}")
set_tests_properties(broker_stop PROPERTIES FIXTURES_CLEANUP broker TIMEOUT 60 LABELS broker
  ENVIRONMENT "SLVPAY_BROKER_DIR=${SLVPAY_BROKER_DIR}")

if(TEST test_amqp)
  set_tests_properties(test_amqp PROPERTIES
    LABELS broker
    FIXTURES_REQUIRED broker
    RESOURCE_LOCK "slvpay_payments_queue;slvpay_broker_connections"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SLVPAY_SOURCE_DIR=${PROJECT_SOURCE_DIR};${SLVPAY_BROKER_TEST_ENV}"
    TIMEOUT 300)
endif()
