// A fault beneath the poll tick must not stop the ticks: the built slvPay with "AUTO", nobody at
// its window (every dialog it opens stays open), a stream of 30 valid messages a second on its
// queue, and the store's write lock held by another connection to the same database far longer
// than a poll tick (5 s) and than the store's busy time-out (5 s). Each delivery meanwhile fails
// busy, goes back to the queue and opens its dialog inside a tick, a delivery or another dialog;
// the ticks must keep coming beneath them, so that the intake resumes on its own once the lock
// is gone. The proof with a broker restart during the lock is in test_faults (it restarts the
// shared broker).
#include "faults_env.h"

using namespace faults;

namespace {

TEST_F(StoreLockedUnderStream, StoreLockedFor25sUnderAStreamThenEveryMessageIsStoredOnceInOrder) {
  if (kSanitizerBuild) GTEST_SKIP() << "a timing proof: it runs in the plain build";
  runScenario("L25", 25000, "store locked 25 s under 30 msg/s");
}

// Every other payment carries a byte that is not UTF-8: its delivery raises an error event, whose
// log line dispatches, before its message event. No other delivery may run inside it.
TEST_F(StoreLockedUnderStream, StoreLockedFor25sUnderAStreamOfStrayBytesThenEveryMessageIsStoredOnceInOrder) {
  if (kSanitizerBuild) GTEST_SKIP() << "a timing proof: it runs in the plain build";
  bodies = paymentBodyStrayEveryOther;
  runScenario("LSB", 25000, "store locked 25 s under 30 msg/s, every other payment with a stray byte");
}

TEST_F(StoreLockedUnderStream, StoreLockedFor60sUnderAStreamThenEveryMessageIsStoredOnceInOrder) {
  if (kSanitizerBuild) GTEST_SKIP() << "a timing proof: it runs in the plain build";
  runScenario("L60", 60000, "store locked 60 s under 30 msg/s");
}

} // namespace
