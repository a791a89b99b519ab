// The worker thread and the lock on POSIX threads.
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace plat {

struct Lock::Impl {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

Lock::Lock() : impl_(new Impl) {}
Lock::~Lock() { pthread_mutex_destroy(&impl_->mutex); }
void Lock::lock() { pthread_mutex_lock(&impl_->mutex); }
void Lock::unlock() { pthread_mutex_unlock(&impl_->mutex); }

struct WorkerThread::Impl {
  std::function<void()> work;
  pthread_t thread{};
  bool joinable = false;

  static void* Run(void* self) {
    static_cast<Impl*>(self)->work();
    return nullptr;
  }
};

WorkerThread::WorkerThread() : impl_(new Impl) {}
WorkerThread::~WorkerThread() { Join(); }

bool WorkerThread::Start(std::function<void()> work) {
  if (impl_->joinable) return false;
  impl_->work = std::move(work);
  // The new thread inherits the mask in force when it is made: all blocked, so a signal sent to
  // the process goes to a thread that takes it the way the program set up.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool made = pthread_create(&impl_->thread, nullptr, &Impl::Run, impl_.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  impl_->joinable = made;
  if (!made) impl_->work = nullptr;
  return made;
}

void WorkerThread::Join() {
  if (!impl_->joinable) return;
  pthread_join(impl_->thread, nullptr);
  impl_->joinable = false;
  impl_->work = nullptr;
}

bool WorkerThread::Joinable() const { return impl_->joinable; }

}  // namespace plat
