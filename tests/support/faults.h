#pragma once
// Faults in tests: what an operation raised, as a number to compare.

#include <functional>

#include "fault/fault.h"

namespace ulpurge::test_support {

// The number of the fault `operation` raised, or 0 when it raised none.
inline int fault_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const fault::Fault& fault) {
    return fault.number;
  }
  return 0;
}

}  // namespace ulpurge::test_support
