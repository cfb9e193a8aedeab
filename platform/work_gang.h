#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace bmp2pyr {

// Lends the hands of threads that wait to the one thread that works: a
// thread that must wait (for its turn at a shared resource, say) calls
// HelpUntil, and while it waits it runs pieces of whatever Run is running.
// No thread is started here, so a gang never adds to the threads a program
// was told it may use: it only turns their waiting into work.
//
// Thread-safe. One Run at a time; any number of threads in HelpUntil.
class WorkGang {
 public:
  // `seats` (at least 1) is how many threads may run units at once, the
  // caller of Run included: it is seat 0, helpers take seats 1 .. seats - 1
  // (a helper finding none free waits). Work may keep per-seat state, such
  // as a decoder, as no two threads hold one seat at once.
  explicit WorkGang(int seats);
  WorkGang(const WorkGang&) = delete;
  WorkGang& operator=(const WorkGang&) = delete;

  int seats() const { return seats_; }

  // Runs work(unit, seat) once for every unit in [0, units), on the calling
  // thread and on the helpers that come, in any order and at once. Returns
  // when every unit has run and no helper is inside `work` any more. When
  // units throw, rethrows the exception of the lowest-numbered one that
  // threw; units above it may then be left out, and those below always run,
  // so what is thrown never depends on how many threads helped.
  void Run(int32_t units, const std::function<void(int32_t unit, int seat)>& work);

  // Runs units of the Run in progress, if any, until `done()` holds, then
  // returns. `done` is called under the gang's lock, never inside `work`;
  // whoever changes what it reads must call Wake() afterwards.
  void HelpUntil(const std::function<bool()>& done);

  // Makes the threads in HelpUntil ask their `done` again.
  void Wake();

 private:
  bool UnitLeft() const { return next_ < units_ && next_ < failed_; }
  // Runs units as long as there are any; called and returns with `lock` held.
  void RunUnits(std::unique_lock<std::mutex>& lock, int seat);

  const int seats_;
  std::mutex mutex_;
  std::condition_variable changed_;   // a Run started, or Wake()
  std::condition_variable finished_;  // a unit ended, or a helper left
  // The Run in progress (work_ null when none), guarded by mutex_.
  const std::function<void(int32_t, int)>* work_ = nullptr;
  int32_t units_ = 0;
  int32_t next_ = 0;            // the next unit handed out
  int32_t running_ = 0;         // units handed out and not yet ended
  int32_t failed_ = INT32_MAX;  // the lowest unit that threw
  std::exception_ptr error_;    // its exception
  int helping_ = 0;             // helpers holding a seat
  std::vector<int> freeSeats_;
};

}  // namespace bmp2pyr
