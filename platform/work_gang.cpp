/*
 * Run publishes its work under one mutex; it and the threads in HelpUntil then draw unit numbers
 * from a shared counter, letting go of the mutex while a unit executes. Run returns only once no
 * unit is running and no helper holds a seat, so the pointer to the caller's function stays valid
 * as long as it is used.
 */
#include "platform/work_gang.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace bmp2pyr {

WorkGang::WorkGang(int seats) : seats_(std::max(seats, 1)) {
  // Pushed from the highest down, so that pop_back lends seat 1 first.
  for (int seat = seats_ - 1; seat >= 1; --seat) freeSeats_.push_back(seat);
}

void WorkGang::RunUnits(std::unique_lock<std::mutex>& lock, int seat) {
  while (UnitLeft()) {
    const int32_t unit = next_++;
    ++running_;
    const auto& work = *work_;
    lock.unlock();
    std::exception_ptr error;
    try {
      work(unit, seat);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --running_;
    // Units go out in rising order, so those below a failed one have already started and still
    // finish. If 5 throws and then 3, failed_ ends at 3 with its exception; in the other order 5
    // changes nothing.
    if (error && unit < failed_) {
      failed_ = unit;
      error_ = error;
    }
  }
}

void WorkGang::Run(int32_t units, const std::function<void(int32_t unit, int seat)>& work) {
  std::unique_lock lock(mutex_);
  assert(!work_ && "one Run at a time");
  work_ = &work;
  units_ = units;
  next_ = 0;
  failed_ = INT32_MAX;
  error_ = nullptr;
  if (seats_ > 1 && units > 1) changed_.notify_all();
  RunUnits(lock, 0);
  finished_.wait(lock, [&] { return running_ == 0 && helping_ == 0; });
  work_ = nullptr;
  units_ = 0;
  next_ = 0;
  const std::exception_ptr error = std::exchange(error_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void WorkGang::HelpUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done()) return;
    if (work_ && UnitLeft() && !freeSeats_.empty()) {
      const int seat = freeSeats_.back();
      freeSeats_.pop_back();
      ++helping_;
      RunUnits(lock, seat);
      freeSeats_.push_back(seat);
      --helping_;
      finished_.notify_all();
      // The lock was released during the units, so a Wake may have gone unheard: ask done again
      // before waiting.
      continue;
    }
    changed_.wait(lock);
  }
}

void WorkGang::Wake() {
  // Taking the lock orders the change the caller made before this with a
  // helper's look at `done`: either it looks after the change, or it is
  // already waiting and hears the notification.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

}  // namespace bmp2pyr
