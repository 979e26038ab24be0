// Turns the failure report into an exception for unit tests, so that a test can see which error
// number a step ends the run with instead of the process ending.
#pragma once

#include "platform/failure.h"

namespace bildfang::testing {

struct RunFailure {
    ErrorNumber number;
    FailurePlace place;
};

class FailureTrap {
  public:
    FailureTrap() { set_failure_handler(&FailureTrap::throw_failure); }
    ~FailureTrap() { set_failure_handler(nullptr); }
    FailureTrap(const FailureTrap&) = delete;
    FailureTrap& operator=(const FailureTrap&) = delete;

  private:
    [[noreturn]] static void throw_failure(ErrorNumber number, FailurePlace place) {
        throw RunFailure{number, place};
    }
};

// The error number a statement ends the run with, or 0 when it returns normally.
template <typename Statement>
int error_number_of(Statement&& statement) {
    FailureTrap trap;
    try {
        statement();
    } catch (const RunFailure& failure) {
        return static_cast<int>(failure.number);
    }
    return 0;
}

}  // namespace bildfang::testing
