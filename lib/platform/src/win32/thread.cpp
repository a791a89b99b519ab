// The worker thread and the lock on Win32: a thread of the C runtime (_beginthreadex, so the
// runtime's per-thread data is set up and freed) and a critical section.
#include <process.h>

#include <utility>

#include "platform/thread.h"
#include "win32_backend.h"

namespace plat {

struct Lock::Impl {
  ::CRITICAL_SECTION section;
};

Lock::Lock() : impl_(new Impl) { ::InitializeCriticalSection(&impl_->section); }
Lock::~Lock() { ::DeleteCriticalSection(&impl_->section); }
void Lock::lock() { ::EnterCriticalSection(&impl_->section); }
void Lock::unlock() { ::LeaveCriticalSection(&impl_->section); }

struct WorkerThread::Impl {
  std::function<void()> work;
  ::HANDLE thread = nullptr;

  static unsigned __stdcall Run(void* self) {
    static_cast<Impl*>(self)->work();
    return 0;
  }
};

WorkerThread::WorkerThread() : impl_(new Impl) {}
WorkerThread::~WorkerThread() { Join(); }

bool WorkerThread::Start(std::function<void()> work) {
  if (impl_->thread) return false;
  impl_->work = std::move(work);
  const uintptr_t h = ::_beginthreadex(nullptr, 0, &Impl::Run, impl_.get(), 0, nullptr);
  impl_->thread = reinterpret_cast<::HANDLE>(h);
  if (!impl_->thread) impl_->work = nullptr;
  return impl_->thread != nullptr;
}

void WorkerThread::Join() {
  if (!impl_->thread) return;
  ::WaitForSingleObject(impl_->thread, INFINITE);
  ::CloseHandle(impl_->thread);
  impl_->thread = nullptr;
  impl_->work = nullptr;
}

bool WorkerThread::Joinable() const { return impl_->thread != nullptr; }

}  // namespace plat
