// A worker thread and a lock, the same on both backends: POSIX threads, or the Win32 thread and
// critical section that every Windows has (the Windows build's runtime has no std::thread or
// std::mutex). For work that touches no window: only the thread that opened the display makes
// windowing calls.
#pragma once

#include <functional>
#include <memory>

namespace plat {

// Not recursive. lock() and unlock() make it usable with std::lock_guard.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One thread that runs one function. Join waits for its end; the destructor joins too, so no
// worker outlives its owner. On POSIX the worker blocks every signal: the program's signal
// handling stays on the thread that set it up; and it starts on a processor other than its
// maker's where the maker may use two or more, then may run on any of the maker's.
class WorkerThread {
 public:
  WorkerThread();
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // False when no thread could be made (or one runs already): the work was not started.
  bool Start(std::function<void()> work);
  // Returns once the function has returned; at once when nothing runs.
  void Join();
  bool Joinable() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
