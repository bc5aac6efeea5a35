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
// is read a second time instead, by the next worker with room, from the file
// that holds it (the part, or the range of the rebuilt file or of the new part
// that the program wrote), through a stream of its own opened again on that
// file. The page cache serves that second read, and the reader goes on to the
// next part at once. The worker sums the bytes as it hashes them, so the
// program reads none of them back itself. A part the kernel copies goes to a
// worker as soon as it is begun, and the worker reads each piece once it has
// landed, so that no core waits for a whole part at the start. Each worker
// holds up to two parts and reads each through a buffer of 128 KiB, so that
// 16 workers stay within 4 MiB.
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
#include "md5.h"
#include "sha256.h"
#include "split_set.h"

namespace {

constexpr unsigned ring_size = 8;
constexpr std::int32_t end_of_part = -1;  // a slot that ends the part instead of holding bytes
constexpr std::int32_t job_buffer_size = 128 * 1024;
constexpr unsigned parts_held = most_parts_in_flight;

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
  unsigned char md5[md5_size];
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
  sha256_state* shas[2 * hash_width_limit] = {};  // two for each worker
  bool md5 = false;  // the parts' MD5s too, beside their SHA-256s
  md5_state md5s[2 * hash_width_limit] = {};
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
  // the first; jobs[n % parts_held] is part n's while it is in flight.
  unsigned char* buffers = nullptr;  // two buffers of job_buffer_size for each worker
  hash_job jobs[parts_held] = {};
  unsigned ended = 0, claimed = 0, returned = 0;
  bool growing = false;  // the last part handed over is still being written
  bool program_waiting = false;  // in take_part_hash or wait_oldest_part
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

struct worker_start {
  part_hashing* hashing;
  int number;
};

// A part a worker is hashing: how far it has come, what it may read before
// asking again (all of an ended part), and what it has found.
struct job_stream {
  hash_job* job;  // null where the worker has room for another part
  sha256_state* sha;
  md5_state* md5;
  unsigned char* buffer;
  file_size done, there;
  bool ended;
  std::uint32_t checksum;
  bool good, readable;
  std::int32_t got;  // this round's bytes
  bool over;         // the part ends with this round
};

// The part's digest and sums go back to the program, and the worker has
// room for the next.
void return_job(part_hashing* h, job_stream& stream) {
  hash_job& job = *stream.job;
  if (stream.ended && job.tail != no_tail) {
    auto byte = static_cast<unsigned char>(job.tail);
    stream.checksum = part_checksum(stream.checksum, &byte, 1);
  }
  unsigned char digest[sha256_size], md5[md5_size];
  bool good = finish_sha256(stream.sha, digest) && stream.good;
  if (h->md5) good = finish_md5(stream.md5, md5) && good;
  std::lock_guard<std::mutex> held(h->lock);
  job.sums = part_sums{stream.checksum, stream.done};
  std::memcpy(job.digest, digest, sizeof digest);
  if (h->md5) std::memcpy(job.md5, md5, sizeof md5);
  job.good = good;
  job.readable = stream.readable;
  job.done = true;
  stream.job = nullptr;
  h->changed.notify_all();
}

// One round of a part: the next piece of its range read, up to its end or
// the file's.
void read_piece(part_hashing* h, job_stream& stream) {
  stream.over = !stream.good || h->cancelled.load(std::memory_order_relaxed);
  if (stream.over) return;
  if (stream.done >= stream.there) {
    stream.over = stream.ended;
    return;
  }
  file_size left = stream.there - stream.done;
  std::int32_t ask = left < job_buffer_size ? static_cast<std::int32_t>(left) : job_buffer_size;
  std::int32_t got = read_block_at(stream.job->file, stream.job->offset + stream.done, stream.buffer, ask);
  stream.readable = got >= 0;
  stream.good = stream.readable;
  stream.got = got > 0 ? got : 0;
  stream.over = got < ask || (stream.ended && stream.done + stream.got >= stream.there);
}

// Each worker hashes up to two parts at once: their rounds go through the
// SHA-256 side by side, which is half again the bytes per processor of one
// part alone. So while the program is writing a part that will soon be
// there to pair with, a worker with one written part waits for it and
// leaves the processor to the program; a part goes on alone while it is
// itself being written (at the pace of its writing, so that no processor
// waits at the start), while the program waits for a part, or while no part
// is being written (the program flushing to a slow disk, say, or at the
// end). (Measured on two processors in /dev/shm, against hashing every part
// at once, alone or beside another: a rejoin's wall time 0.96, a split's
// 0.98; on an ext4 loop image, a split's 1.01.)
void hash_jobs(part_hashing* h, int number) {
  job_stream streams[2] = {};
  // Where the digests cannot go side by side, a second part would only wait.
  const int most = sha256_side_by_side() ? 2 : 1;
  for (int at = 0; at < 2; ++at) {
    streams[at].sha = h->shas[2 * number + at];
    streams[at].md5 = &h->md5s[2 * number + at];
    streams[at].buffer = h->buffers + static_cast<std::size_t>(2 * number + at) * job_buffer_size;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> held(h->lock);
      auto can_go = [h, &streams, most] {
        if (h->stopping) return true;
        bool room = !streams[0].job || (most == 2 && !streams[1].job);
        if (room && h->claimed != h->ended) return true;
        int with_bytes = 0;
        bool being_written = false;
        for (const job_stream& stream : streams) {
          if (!stream.job) continue;
          if (stream.job->ended && stream.done >= stream.job->length) return true;  // to be returned
          with_bytes += stream.job->ended || stream.job->ready > stream.done;
          being_written = being_written || (!stream.job->ended && stream.job->ready > stream.done);
        }
        bool alone = most == 1 || being_written || h->program_waiting || !h->growing;
        return with_bytes == 2 || (with_bytes == 1 && alone);
      };
      h->changed.wait(held, can_go);
      if (h->stopping) return;  // a run that ends early waits for no part it will not take
      for (int at = 0; at < most; ++at) {
        job_stream& stream = streams[at];
        if (!stream.job && h->claimed != h->ended) {
          stream.job = &h->jobs[h->claimed++ % parts_held];
          stream.done = 0;
          stream.checksum = 0;
          start_md5(stream.md5);
          stream.good = stream.readable = stream.job->file != nullptr;
        }
        if (!stream.job) continue;
        stream.ended = stream.job->ended;
        stream.there = stream.ended ? stream.job->length : stream.job->ready;
      }
    }
    for (job_stream& stream : streams) {
      stream.got = 0;
      if (stream.job) read_piece(h, stream);
    }
    job_stream& first = streams[0];
    job_stream& second = streams[1];
    if (first.got > 0 && second.got > 0) {
      bool added = add_sha256_to_each(first.sha, first.buffer, first.got, second.sha, second.buffer, second.got);
      first.good = first.good && added;
      second.good = second.good && added;
    } else {
      for (job_stream& stream : streams)
        if (stream.got > 0) stream.good = add_sha256(stream.sha, stream.buffer, stream.got) && stream.good;
    }
    if (h->md5) {
      // Two parts' rounds side by side as far as both go, the rest alone.
      std::int32_t both = first.got < second.got ? first.got : second.got;
      if (both > 0) add_md5_to_each(first.md5, first.buffer, second.md5, second.buffer, static_cast<std::size_t>(both));
      for (job_stream& stream : streams)
        if (stream.got > both) add_md5(stream.md5, stream.buffer + both, static_cast<std::size_t>(stream.got - both));
    }
    for (job_stream& stream : streams) {
      if (!stream.job) continue;
      if (stream.good && stream.got > 0) {
        stream.checksum = part_checksum(stream.checksum, stream.buffer, stream.got);
        stream.done += static_cast<file_size>(stream.got);
        h->bytes_read.fetch_add(stream.got, std::memory_order_relaxed);
      }
      if (stream.over || !stream.good) return_job(h, stream);
    }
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

part_hashing* start_hashing(bool read_again, bool with_md5) {
  auto* h = new (std::nothrow) part_hashing;
  if (!h) return nullptr;
  h->width = read_again ? choose_width() : 1;
  h->md5 = with_md5 && h->width > 1;
  bool ready = true;
  if (h->width == 1)
    ready = (h->blocks = new (std::nothrow) unsigned char[ring_size * transfer_buffer_size]) != nullptr;
  else
    ready = (h->buffers = new (std::nothrow) unsigned char[static_cast<std::size_t>(2 * h->width) * job_buffer_size]) !=
            nullptr;
  for (int number = 0; ready && number < h->width; ++number) {
    ready = (h->shas[2 * number] = open_sha256()) != nullptr &&
            (h->width == 1 || (h->shas[2 * number + 1] = open_sha256()) != nullptr);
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
  // A run that failed leaves parts whose hash it never took; their streams
  // close here, not at the process's end, which may be long after the work
  // file they read was deleted.
  if (h->width > 1)
    for (unsigned at = h->returned; at != h->ended; ++at)
      if (hash_job& job = h->jobs[at % parts_held]; job.file) close_file(job.file);
  for (sha256_state* sha : h->shas) close_sha256(sha);
  delete[] h->blocks;
  delete[] h->buffers;
  delete h;
}

bool sums_in_workers(part_hashing* h) { return h && h->width > 1; }

bool md5s_in_workers(part_hashing* h) { return h && h->md5; }

int hashing_width(part_hashing* h) { return h && h->width > 1 ? 2 * h->width + 1 : 1; }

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
    h->jobs[h->ended % parts_held] =
        hash_job{again, offset, 0, no_tail, false, false, false, {}, {}, 0, false, {}};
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
    h->jobs[(h->ended - 1) % parts_held].ready = written;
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
      hash_job& job = h->jobs[(h->ended - 1) % parts_held];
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
      h->jobs[h->ended % parts_held] =
          hash_job{again, offset, length, tail, false, false, false, {}, {}, length, true, {}};
      ++h->ended;
    }
  }
  h->changed.notify_all();
}

namespace {

// While the program waits for a part, a worker that holds a part with none
// beside it hashes it alone rather than wait for a second.
void program_waits(part_hashing* h, bool waits) {
  if (h->width == 1) return;
  h->program_waiting = waits;
  if (waits) h->changed.notify_all();
}

}  // namespace

bool wait_oldest_part(part_hashing* h, std::uint32_t milliseconds) {
  if (!h) return true;
  std::unique_lock<std::mutex> held(h->lock);
  auto done = [h] {
    if (h->width == 1) return h->digests_made != h->returned;
    return h->ended != h->returned && h->jobs[h->returned % parts_held].done;
  };
  program_waits(h, true);
  bool ready = h->changed.wait_for(held, std::chrono::milliseconds(milliseconds), done);
  program_waits(h, false);
  return ready;
}

file_size bytes_read_by_workers(part_hashing* h) { return h ? h->bytes_read.load(std::memory_order_relaxed) : 0; }

bool take_part_hash(part_hashing* h, unsigned char* digest, bool* unreadable, part_sums* sums, unsigned char* md5) {
  if (unreadable) *unreadable = false;
  if (!h) return false;
  std::unique_lock<std::mutex> held(h->lock);
  if (h->width == 1) {
    h->changed.wait(held, [h] { return h->digests_made != h->returned; });
    ++h->returned;
    std::memcpy(digest, h->digest, sha256_size);
    return h->digest_good;
  }
  hash_job& job = h->jobs[h->returned % parts_held];
  program_waits(h, true);
  h->changed.wait(held, [&job] { return job.done; });
  program_waits(h, false);
  ++h->returned;
  std::memcpy(digest, job.digest, sha256_size);
  bool good = job.good && job.file;
  if (unreadable) *unreadable = !job.readable;
  if (sums) *sums = job.sums;
  if (md5 && h->md5) std::memcpy(md5, job.md5, md5_size);
  held.unlock();
  if (job.file) close_file(job.file);
  return good;
}
