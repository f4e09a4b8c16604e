#pragma once
// Memory that can never be had, for the parts of the run that reserve what they need before
// they start (the tone queue, say): every request is counted and refused.

#include <cstddef>
#include <memory_resource>
#include <new>

namespace ulpurge::test_support {

class NoMemory final : public std::pmr::memory_resource {
 public:
  int requests = 0;

 private:
  void* do_allocate(std::size_t, std::size_t) override {
    ++requests;
    throw std::bad_alloc();
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace ulpurge::test_support
