/*
 * Starts, joins and detaches pthreads, and sets the niceness of one thread or of the whole
 * process. Start passes the name and body to the new thread in a heap object, and the handle is
 * kept from a successful Start until Join or Detach.
 */
#include "platform/thread.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace fv::platform {
namespace {

constexpr size_t kStackBytes = 1 << 20;
constexpr int kHighestPriority = 2;
constexpr int kNicenessPerPriority = -5;

struct Launch {
  std::string name;
  std::function<void()> body;
};

void* ThreadEntry(void* argument) {
  // Takes over the object that Start gives up, and frees it once the body has returned.
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  pthread_setname_np(pthread_self(), launch->name.c_str());
  launch->body();
  return nullptr;
}

// The main thread's, which stands for the process.
int ProcessNiceness() { return getpriority(PRIO_PROCESS, getpid()); }

}  // namespace

bool Thread::Start(const char* name, std::function<void()> body) {
  if (m_handle) return false;
  auto launch = std::make_unique<Launch>(Launch{name, std::move(body)});

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t handle{};
  const int error = pthread_create(&handle, &attributes, ThreadEntry, launch.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;

  // Released only when the thread exists, so a failed start still frees it. The thread may already
  // have deleted it, so it must not be read here.
  static_cast<void>(launch.release());  // the thread's now
  m_handle = handle;
  return true;
}

void Thread::Join() {
  if (m_handle) pthread_join(*m_handle, nullptr);
  m_handle.reset();
}

void Thread::Detach() {
  if (m_handle) pthread_detach(*m_handle);
  m_handle.reset();
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

void SetThreadPriority(int priority) {
  if (priority == 0) return;
  // Counted from the process's, or a raised worker of a raised process would come last.
  const int steps = std::clamp(priority, -kHighestPriority, kHighestPriority);
  // Lower niceness means higher priority. In a process at -10, priority 1 gives -15; counted from
  // 0 it would give -5, behind the unraised threads.
  setpriority(PRIO_PROCESS, CurrentThreadId(), ProcessNiceness() + steps * kNicenessPerPriority);
}

void SetProcessPriority(int priority) {
  if (priority == 0 || priority < -kHighestPriority || priority > kHighestPriority) return;
  // Niceness belongs to each thread here. Threads made later inherit it.
  const std::unique_ptr<DIR, int (*)(DIR*)> threads(opendir("/proc/self/task"), closedir);
  if (!threads) return;
  while (const dirent* entry = readdir(threads.get())) {
    // The entries "." and ".." convert to 0 and are skipped.
    if (const int threadId = std::atoi(entry->d_name); threadId > 0) {
      // An absolute value: priority 2 gives -10, replacing whatever SetThreadPriority had set on
      // the thread before.
      setpriority(PRIO_PROCESS, threadId, priority * kNicenessPerPriority);
    }
  }
}

}  // namespace fv::platform
