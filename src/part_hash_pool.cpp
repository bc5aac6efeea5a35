// Hashing on the hosts, on workers that only ever hash: they never print,
// and never name, move or remove a file.
//
// One worker (one processor): the reading thread copies each block into a
// ring of transfer buffers and goes on; the worker takes them in the same
// order. Eight blocks of 36864 bytes let either side run ahead by a little
// without the memory growing: 288 KiB in all. A reader that finds the ring
// full sleeps until half of it is free, and a worker that finds it empty
// sleeps until half of it is full or the part ends, so that either is woken
// once every four blocks rather than at each. Each is woken once the lock is
// let go: woken while it is held, it would take the processor only to wait
// for the lock. The ring holds one part's digest at a time: each part is
// taken before the next is fed.
//
// Several: a ring cannot let the reader run a whole part ahead, so each part
// is read a second time instead, by the next free worker, from the file that
// holds it (the part, or the range of the rebuilt file or of the new part
// that the program wrote), through a stream of its own opened again on that
// file. The page cache serves that second read, and the reader goes on to the
// next part at once. The worker sums the bytes as it hashes them, so the
// program reads none of them back itself. A part the kernel copies goes to a
// worker as soon as it is begun, and the worker reads each piece once it has
// landed, so that no core waits for a whole part at the start. Each worker
// reads through a buffer of 128 KiB, so that 16 of them stay within 2 MiB.
#include "part_hash.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "checksum.h"
#include "sha256.h"
#include "split_set.h"

namespace {

constexpr unsigned ring_size = 8;
constexpr std::int32_t end_of_part = -1;  // a slot that ends the part instead of holding bytes
constexpr std::int32_t job_buffer_size = 128 * 1024;

// A part handed to a worker: where its bytes are, and its digest once done.
// A part begun while it is written has `ready` of its bytes there so far,
// and its length and tail only once `ended`.
struct hash_job {
  platform_file* file;  // a stream of the worker's own, opened again
  file_size offset, length;
  int tail;
  bool done, good, readable;
  unsigned char digest[sha256_size];
  part_sums sums;
  file_size ready;
  bool ended;
};

}  // namespace

struct part_hashing {
  int width = 1;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  std::atomic<bool> cancelled{false};  // a worker mid-part gives it up
  std::atomic<file_size> bytes_read{0};
  std::thread workers[hash_width_limit];
  sha256_state* shas[hash_width_limit] = {};
  int started = 0;  // workers running

  // One worker: the ring.
  unsigned char* blocks = nullptr;  // ring_size blocks of transfer_buffer_size
  std::int32_t counts[ring_size] = {};
  unsigned filled = 0;  // slots handed over so far
  unsigned taken = 0;   // slots the worker has finished with
  unsigned digests_made = 0;
  bool digest_good = true;
  unsigned char digest[sha256_size] = {};

  // Several: parts ended, claimed by a worker and taken back, counted from
  // the first; jobs[n % (hash_width_limit + 1)] is part n's while it is in flight.
  unsigned char* buffers = nullptr;  // width buffers of job_buffer_size
  hash_job jobs[hash_width_limit + 1] = {};
  unsigned ended = 0, claimed = 0, returned = 0;
  bool growing = false;  // the last part handed over is still being written
};

namespace {

// The workers the process may use: its processors, or the test's choice.
int choose_width() {
  int width = available_processors();
  if (const char* asked = std::getenv("KORVANDE_HASH_WORKERS")) width = std::atoi(asked);
  if (width < 1) width = 1;
  return width < hash_width_limit ? width : hash_width_limit;
}

void hash_slots(part_hashing* h) {
  bool good = true;
  for (;;) {
    std::unique_lock<std::mutex> held(h->lock);
    h->changed.wait(held, [h] { return h->taken != h->filled || h->stopping; });
    if (h->taken == h->filled) return;
    unsigned slot = h->taken % ring_size;
    std::int32_t count = h->counts[slot];
    held.unlock();
    unsigned char digest[sha256_size];
    if (count == end_of_part)
      good = finish_sha256(h->shas[0], digest) && good;
    else
      good = add_sha256(h->shas[0], h->blocks + slot * transfer_buffer_size, count) && good;
    held.lock();
    if (count == end_of_part) {
      std::memcpy(h->digest, digest, sizeof digest);
      h->digest_good = good;
      ++h->digests_made;
      good = true;
    }
    ++h->taken;
    bool wake = count == end_of_part || h->filled - h->taken == ring_size / 2;
    held.unlock();
    if (wake) h->changed.notify_all();
  }
}

// Reads the job's range through `buffer` into the digest and the sums, up to
// its end or the file's; `readable` false where a read failed.
bool hash_range(part_hashing* h, hash_job& job, sha256_state* sha, unsigned char* buffer, unsigned char* digest,
                bool* readable) {
  bool good = true;
  std::uint32_t checksum = 0;
  file_size done = 0;
  // What may be read before asking again: all of an ended part.
  file_size there = 0;
  bool ended = false;
  while (good && !h->cancelled.load(std::memory_order_relaxed)) {
    if (done >= there && !ended) {
      std::unique_lock<std::mutex> held(h->lock);
      h->changed.wait(held, [h, &job, done] { return job.ended || job.ready > done || h->stopping; });
      ended = job.ended;
      there = ended ? job.length : job.ready;
    }
    if (done >= there) break;
    file_size left = there - done;
    std::int32_t ask = left < job_buffer_size ? static_cast<std::int32_t>(left) : job_buffer_size;
    std::int32_t got = read_block_at(job.file, job.offset + done, buffer, ask);
    *readable = got >= 0;
    good = *readable && add_sha256(sha, buffer, got);
    if (!good) break;
    checksum = part_checksum(checksum, buffer, got);
    done += got;
    h->bytes_read.fetch_add(got, std::memory_order_relaxed);
    if (got < ask) break;
  }
  if (ended && job.tail != no_tail) {
    unsigned char byte = static_cast<unsigned char>(job.tail);
    checksum = part_checksum(checksum, &byte, 1);
  }
  job.sums = part_sums{checksum, done};
  return finish_sha256(sha, digest) && good;
}

struct worker_start {
  part_hashing* hashing;
  int number;
};

void hash_jobs(part_hashing* h, int number) {
  unsigned char* buffer = h->buffers + static_cast<std::size_t>(number) * job_buffer_size;
  for (;;) {
    std::unique_lock<std::mutex> held(h->lock);
    h->changed.wait(held, [h] { return h->claimed != h->ended || h->stopping; });
    if (h->stopping) return;  // a run that ends early waits for no part it will not take
    hash_job& job = h->jobs[h->claimed++ % (hash_width_limit + 1)];
    held.unlock();
    unsigned char digest[sha256_size];
    bool readable = job.file != nullptr;
    bool good = readable && hash_range(h, job, h->shas[number], buffer, digest, &readable);
    held.lock();
    std::memcpy(job.digest, digest, sizeof digest);
    job.good = good;
    job.readable = readable;
    job.done = true;
    h->changed.notify_all();
  }
}

void run_worker(void* argument) {
  auto* start = static_cast<worker_start*>(argument);
  part_hashing* h = start->hashing;
  int number = start->number;
  delete start;
  if (h->width == 1)
    hash_slots(h);
  else
    hash_jobs(h, number);
}

// The next free slot of the ring, once the worker has finished with it.
unsigned claim_slot(part_hashing* h, std::unique_lock<std::mutex>& held) {
  h->changed.wait(held, [h] { return h->filled - h->taken < ring_size; });
  return h->filled % ring_size;
}

}  // namespace

part_hashing* start_hashing(bool read_again) {
  auto* h = new (std::nothrow) part_hashing;
  if (!h) return nullptr;
  h->width = read_again ? choose_width() : 1;
  bool ready = true;
  if (h->width == 1)
    ready = (h->blocks = new (std::nothrow) unsigned char[ring_size * transfer_buffer_size]) != nullptr;
  else
    ready = (h->buffers = new (std::nothrow) unsigned char[static_cast<std::size_t>(h->width) * job_buffer_size]) !=
            nullptr;
  for (int number = 0; ready && number < h->width; ++number) {
    ready = (h->shas[number] = open_sha256()) != nullptr;
    auto* start = ready ? new (std::nothrow) worker_start{h, number} : nullptr;
    ready = start && start_hash_thread(&h->workers[number], run_worker, start);
    if (!ready) delete start;
    if (ready) ++h->started;
  }
  if (!ready) {
    stop_hashing(h);
    return nullptr;
  }
  return h;
}

void stop_hashing(part_hashing* h) {
  if (!h) return;
  {
    std::lock_guard<std::mutex> held(h->lock);
    h->stopping = true;
  }
  h->cancelled = true;
  h->changed.notify_all();
  for (int number = 0; number < h->started; ++number) h->workers[number].join();
  for (sha256_state* sha : h->shas) close_sha256(sha);
  delete[] h->blocks;
  delete[] h->buffers;
  delete h;
}

bool sums_in_workers(part_hashing* h) { return h && h->width > 1; }

int hashing_width(part_hashing* h) { return h && h->width > 1 ? h->width + 1 : 1; }

int parts_in_flight(part_hashing* h) {
  if (!h) return 0;
  std::lock_guard<std::mutex> held(h->lock);
  return static_cast<int>(h->ended - h->returned);
}

void feed_part_hash(part_hashing* h, const void* data, std::int32_t count) {
  if (!h || h->width != 1) return;
  for (auto* bytes = static_cast<const unsigned char*>(data); count > 0;) {
    std::int32_t piece = count < transfer_buffer_size ? count : transfer_buffer_size;
    std::unique_lock<std::mutex> held(h->lock);
    unsigned slot = claim_slot(h, held);
    held.unlock();
    // The slot is the reader's alone until it is handed over below.
    std::memcpy(h->blocks + slot * transfer_buffer_size, bytes, static_cast<std::size_t>(piece));
    held.lock();
    h->counts[slot] = piece;
    ++h->filled;
    bool wake = h->filled - h->taken == ring_size / 2;
    held.unlock();
    if (wake) h->changed.notify_all();
    bytes += piece;
    count -= piece;
  }
}

void begin_part_hash(part_hashing* h, platform_file* file, file_size offset) {
  if (!h || h->width == 1) return;
  platform_file* again = open_again(file);
  {
    std::lock_guard<std::mutex> held(h->lock);
    h->jobs[h->ended % (hash_width_limit + 1)] =
        hash_job{again, offset, 0, no_tail, false, false, false, {}, {}, 0, false};
    ++h->ended;
    h->growing = true;
  }
  h->changed.notify_all();
}

void grow_part_hash(part_hashing* h, file_size written) {
  if (!h || h->width == 1) return;
  {
    std::lock_guard<std::mutex> held(h->lock);
    if (!h->growing) return;
    h->jobs[(h->ended - 1) % (hash_width_limit + 1)].ready = written;
  }
  h->changed.notify_all();
}

void end_part_hash(part_hashing* h, platform_file* file, file_size offset, file_size length, int tail) {
  if (!h) return;
  if (h->width == 1) {
    std::unique_lock<std::mutex> held(h->lock);
    unsigned slot = claim_slot(h, held);
    h->counts[slot] = end_of_part;
    ++h->filled;
    ++h->ended;
    h->changed.notify_all();
    return;
  }
  {
    std::unique_lock<std::mutex> held(h->lock);
    if (h->growing) {
      hash_job& job = h->jobs[(h->ended - 1) % (hash_width_limit + 1)];
      job.length = length;
      job.tail = tail;
      job.ended = true;
      h->growing = false;
    } else {
      held.unlock();
      // Opened again here, on the reading thread, which alone opens and
      // closes files; a worker reads it at its own offsets.
      platform_file* again = open_again(file);
      held.lock();
      h->jobs[h->ended % (hash_width_limit + 1)] =
          hash_job{again, offset, length, tail, false, false, false, {}, {}, length, true};
      ++h->ended;
    }
  }
  h->changed.notify_all();
}

bool wait_oldest_part(part_hashing* h, std::uint32_t milliseconds) {
  if (!h) return true;
  std::unique_lock<std::mutex> held(h->lock);
  auto done = [h] {
    if (h->width == 1) return h->digests_made != h->returned;
    return h->ended != h->returned && h->jobs[h->returned % (hash_width_limit + 1)].done;
  };
  return h->changed.wait_for(held, std::chrono::milliseconds(milliseconds), done);
}

file_size bytes_read_by_workers(part_hashing* h) { return h ? h->bytes_read.load(std::memory_order_relaxed) : 0; }

bool take_part_hash(part_hashing* h, unsigned char* digest, bool* unreadable, part_sums* sums) {
  if (unreadable) *unreadable = false;
  if (!h) return false;
  std::unique_lock<std::mutex> held(h->lock);
  if (h->width == 1) {
    h->changed.wait(held, [h] { return h->digests_made != h->returned; });
    ++h->returned;
    std::memcpy(digest, h->digest, sha256_size);
    return h->digest_good;
  }
  hash_job& job = h->jobs[h->returned % (hash_width_limit + 1)];
  h->changed.wait(held, [&job] { return job.done; });
  ++h->returned;
  std::memcpy(digest, job.digest, sha256_size);
  bool good = job.good && job.file;
  if (unreadable) *unreadable = !job.readable;
  if (sums) *sums = job.sums;
  held.unlock();
  if (job.file) close_file(job.file);
  return good;
}
