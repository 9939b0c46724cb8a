#include "platform/launch_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Starts overlap only while children execute their programs, a fraction of a millisecond each.
constexpr int kLeases = 16;

struct SlotTable {
  std::mutex mu;
  std::condition_variable leaseFreed;
  bool reserved = false;
  int leases = 0;               // leases that exist, taken or not
  int nullFd = -1;              // the null device, copied onto a slot that is given back
  std::vector<int> slots;       // kSlotsPerLease numbers per lease
  std::vector<int> freeLeases;  // indexes of the leases not taken
};

SlotTable& table() {
  static SlotTable* instance = new SlotTable;  // never destroyed: children may start while exiting
  return *instance;
}

int duplicateOnto(int from, int to) {
  int r;
  do r = ::dup3(from, to, O_CLOEXEC);
  while (r < 0 && errno == EINTR);
  return r;
}

void reserveLocked(SlotTable& t) {
  if (t.reserved) return;
  t.reserved = true;
  t.nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (t.nullFd < 0) return;
  for (int i = 0; i < kLeases * LaunchSlots::kSlotsPerLease; ++i) {
    int fd = ::fcntl(t.nullFd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) break;
    t.slots.push_back(fd);
  }
  t.leases = static_cast<int>(t.slots.size()) / LaunchSlots::kSlotsPerLease;
  for (int lease = t.leases - 1; lease >= 0; --lease) t.freeLeases.push_back(lease);
}

}  // namespace

void LaunchSlots::reserve() {
  SlotTable& t = table();
  std::lock_guard lock(t.mu);
  reserveLocked(t);
}

LaunchSlots::Lease LaunchSlots::take() {
  SlotTable& t = table();
  std::unique_lock lock(t.mu);
  reserveLocked(t);
  t.leaseFreed.wait(lock, [&] { return !t.freeLeases.empty() || t.leases == 0; });
  if (t.freeLeases.empty()) return Lease();
  int index = t.freeLeases.back();
  t.freeLeases.pop_back();
  return Lease(index);
}

int LaunchSlots::Lease::place(int i, int fd) {
  int slot = table().slots[static_cast<size_t>(index_ * kSlotsPerLease + i)];
  placed_ |= 1u << i;
  return duplicateOnto(fd, slot);
}

int LaunchSlots::Lease::end() const {
  const std::vector<int>& slots = table().slots;
  auto first = slots.begin() + index_ * kSlotsPerLease;
  return *std::max_element(first, first + kSlotsPerLease) + 1;
}

LaunchSlots::Lease::~Lease() {
  if (index_ < 0) return;
  SlotTable& t = table();
  // The null device goes back onto every slot, which lets go of the pipe ends placed there (the
  // parent must not keep a writing end open, or it would never see the program's output end).
  bool intact = true;
  for (int i = 0; i < kSlotsPerLease; ++i) {
    if ((placed_ & (1u << i)) == 0) continue;
    int slot = t.slots[static_cast<size_t>(index_ * kSlotsPerLease + i)];
    if (duplicateOnto(t.nullFd, slot) < 0) {
      ::close(slot);
      intact = false;
    }
  }
  {
    std::lock_guard lock(t.mu);
    if (intact) t.freeLeases.push_back(index_);
    else --t.leases;  // a lease with a lost slot is not handed out again
  }
  // With the last lease gone, every waiter must learn that none will come.
  if (intact) t.leaseFreed.notify_one();
  else t.leaseFreed.notify_all();
}

}  // namespace platform
