// Low descriptor numbers held for the pipe ends that a starting child takes as its standard input,
// output and error (POSIX).
//
// A child started with a copy of the server's descriptor table pays for every descriptor in it: each
// one is copied by the clone and closed again before the program runs, so with thousands of open
// connections a start costs milliseconds. A child that shares the table instead can make itself a
// private one that holds only the descriptors below a given number (close_range with
// CLOSE_RANGE_UNSHARE), which is cheap while that number is small. So the ends a child needs are first
// duplicated onto numbers reserved for this low in the table, while the process is young.
//
// An unused slot holds the null device. A lease is held only while a child starts (from before the
// clone until the child has executed its program or failed), so a few leases serve many threads: a
// thread that finds them all taken waits for one, which is far shorter than starting with a copy of a
// large table. Only when no lease can be had at all (the slots could not be reserved) does the caller
// start its child with a copy of the table.
#pragma once

namespace platform {

class LaunchSlots {
 public:
  static constexpr int kSlotsPerLease = 3;

  // Reserves the slots now; later calls do nothing. Best called before the process opens its sockets.
  static void reserve();

  // Three slots of their own, once one is free; an empty lease when there are none.
  class Lease {
   public:
    Lease() = default;
    ~Lease();
    Lease(Lease&& other) noexcept : index_(other.index_), placed_(other.placed_) { other.index_ = -1; }
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return index_ >= 0; }
    // Makes slot `i` (0 to 2) a duplicate of `fd` and returns its number; -1 when that fails.
    int place(int i, int fd);
    // One more than the highest descriptor number of this lease.
    int end() const;

   private:
    friend class LaunchSlots;
    explicit Lease(int index) : index_(index) {}
    int index_ = -1;
    unsigned placed_ = 0;  // bit i: slot i holds a placed descriptor
  };

  static Lease take();
};

}  // namespace platform
