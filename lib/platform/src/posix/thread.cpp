// The worker thread and the lock on POSIX threads.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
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
  // The processors the maker may run on, when the new thread starts on the others only.
  bool widen = false;
  cpu_set_t processors{};

  static void* Run(void* self) {
    Impl* impl = static_cast<Impl*>(self);
    if (impl->widen) pthread_setaffinity_np(pthread_self(), sizeof impl->processors, &impl->processors);
    impl->work();
    return nullptr;
  }

  // The new thread begins on a processor other than the maker's where the maker may use two or
  // more, and may then run anywhere the maker may. Left to the scheduler, a new thread often
  // starts on its maker's processor and takes it over, and the maker waits there, ready to run,
  // for up to milliseconds while the other processor idles.
  void StartElsewhere(pthread_attr_t* attr) {
    widen = false;
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof processors, &processors) != 0) return;
    if (!CPU_ISSET(here, &processors) || CPU_COUNT(&processors) < 2) return;
    cpu_set_t others = processors;
    CPU_CLR(here, &others);
    widen = pthread_attr_setaffinity_np(attr, sizeof others, &others) == 0;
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
  pthread_attr_t attr;
  const bool have_attr = pthread_attr_init(&attr) == 0;
  if (have_attr) impl_->StartElsewhere(&attr);
  bool made = pthread_create(&impl_->thread, have_attr ? &attr : nullptr, &Impl::Run, impl_.get()) == 0;
  if (have_attr) pthread_attr_destroy(&attr);
  if (!made && impl_->widen) {  // a processor went away meanwhile: anywhere will do
    impl_->widen = false;
    made = pthread_create(&impl_->thread, nullptr, &Impl::Run, impl_.get()) == 0;
  }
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
