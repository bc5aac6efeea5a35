#include "work_crew.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "part_hash.h"
#include "sha256.h"

struct work_crew {
  std::mutex lock;
  std::condition_variable changed;
  std::thread workers[hash_width_limit];
  int started = 0;
  bool stopping = false;
  // The batch in hand: its tasks, the next index to claim, those finished.
  // A task's index claimed from `next` after the batch began (its store of 0
  // releases the task and context written before it) is the only way a
  // worker reads them; `count` may be read by a worker still finishing the
  // batch before, hence atomic.
  unsigned batch = 0;
  std::atomic<int> count{0};
  void (*task)(void*, int) = nullptr;
  void* context = nullptr;
  std::atomic<int> next{0};
  int finished = 0;
};

namespace {

// Claims and runs tasks of the batch until none is left; how many it ran.
int take_tasks(work_crew* crew) {
  int ran = 0;
  for (int index; (index = crew->next.fetch_add(1)) < crew->count; ++ran) crew->task(crew->context, index);
  return ran;
}

void run_worker(void* argument) {
  auto* crew = static_cast<work_crew*>(argument);
  unsigned seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> held(crew->lock);
    crew->changed.wait(held, [&] { return crew->stopping || crew->batch != seen; });
    if (crew->stopping) return;
    seen = crew->batch;
    held.unlock();
    int ran = take_tasks(crew);
    held.lock();
    crew->finished += ran;
    bool last = crew->finished == crew->count;
    // Woken while the lock is still held, the caller would only wait for it.
    held.unlock();
    if (last) crew->changed.notify_all();
  }
}

}  // namespace

work_crew* start_crew() {
  int width = available_processors();
  if (const char* asked = std::getenv("KORVANDE_HASH_WORKERS")) width = std::atoi(asked);
  if (width > hash_width_limit) width = hash_width_limit;
  auto* crew = new (std::nothrow) work_crew;
  if (!crew) return nullptr;
  for (int at = 0; at + 1 < width && start_hash_thread(&crew->workers[at], run_worker, crew); ++at) ++crew->started;
  return crew;
}

int crew_threads(work_crew* crew) { return crew->started + 1; }

void start_tasks(work_crew* crew, int count, void (*task)(void* context, int index), void* context) {
  std::unique_lock<std::mutex> held(crew->lock);
  crew->next.store(1 << 30);  // no late worker claims anything while the batch is set up
  crew->count.store(count > 0 ? count : 0);
  crew->task = task;
  crew->context = context;
  crew->finished = 0;
  crew->next.store(0);
  ++crew->batch;
  // A worker woken while the lock is held takes the processor from this
  // thread and then waits for the lock: four switches where one will do.
  held.unlock();
  if (crew->started > 0 && count > 0) crew->changed.notify_all();
}

void finish_tasks(work_crew* crew) {
  int ran = take_tasks(crew);
  std::unique_lock<std::mutex> held(crew->lock);
  crew->finished += ran;
  crew->changed.wait(held, [crew] { return crew->finished == crew->count; });
}

void run_tasks(work_crew* crew, int count, void (*task)(void* context, int index), void* context) {
  start_tasks(crew, count, task, context);
  finish_tasks(crew);
}

void stop_crew(work_crew* crew) {
  if (!crew) return;
  {
    std::lock_guard<std::mutex> held(crew->lock);
    crew->stopping = true;
  }
  crew->changed.notify_all();
  for (int at = 0; at < crew->started; ++at) crew->workers[at].join();
  delete crew;
}
