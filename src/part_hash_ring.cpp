// Hashing on the hosts: the reading thread copies each block into a ring of
// transfer buffers and goes on; the hashing thread takes them in the same
// order. Eight blocks of 36864 bytes let either side run ahead by a little
// without the memory growing: 288 KiB in all. A reader that finds the ring
// full sleeps until half of it is free, so that it is woken once every four
// blocks rather than at each.
#include "part_hash.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "sha256.h"
#include "split_set.h"

namespace {

constexpr unsigned ring_size = 8;
constexpr std::int32_t end_of_part = -1;  // a slot that ends the part instead of holding bytes

}  // namespace

struct part_hashing {
  std::thread worker;
  std::mutex lock;
  std::condition_variable changed;
  sha256_state* sha = nullptr;
  unsigned char* blocks = nullptr;   // ring_size blocks of transfer_buffer_size
  std::int32_t counts[ring_size] = {};
  unsigned filled = 0;               // slots handed over so far
  unsigned taken = 0;                // slots the worker has finished with
  bool stopping = false;
  bool digest_ready = false;
  bool digest_good = true;
  unsigned char digest[sha256_size] = {};
};

namespace {

void hash_slots(void* argument) {
  auto* h = static_cast<part_hashing*>(argument);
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
      good = finish_sha256(h->sha, digest) && good;
    else
      good = add_sha256(h->sha, h->blocks + slot * transfer_buffer_size, count) && good;
    held.lock();
    if (count == end_of_part) {
      std::memcpy(h->digest, digest, sizeof digest);
      h->digest_good = good;
      h->digest_ready = true;
      good = true;
    }
    ++h->taken;
    if (count == end_of_part || h->filled - h->taken <= ring_size / 2) h->changed.notify_all();
  }
}

// The next free slot, once the worker has finished with it.
unsigned claim_slot(part_hashing* h, std::unique_lock<std::mutex>& held) {
  h->changed.wait(held, [h] { return h->filled - h->taken < ring_size; });
  return h->filled % ring_size;
}

}  // namespace

part_hashing* start_hashing() {
  auto* h = new (std::nothrow) part_hashing;
  if (!h) return nullptr;
  h->sha = open_sha256();
  h->blocks = new (std::nothrow) unsigned char[ring_size * transfer_buffer_size];
  if (!h->sha || !h->blocks || !start_hash_thread(&h->worker, hash_slots, h)) {
    close_sha256(h->sha);
    delete[] h->blocks;
    delete h;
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
  h->changed.notify_all();
  h->worker.join();
  close_sha256(h->sha);
  delete[] h->blocks;
  delete h;
}

void feed_part_hash(part_hashing* h, const void* data, std::int32_t count) {
  if (!h) return;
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
    h->changed.notify_all();
    bytes += piece;
    count -= piece;
  }
}

bool end_part_hash(part_hashing* h, unsigned char* digest) {
  if (!h) return false;
  std::unique_lock<std::mutex> held(h->lock);
  unsigned slot = claim_slot(h, held);
  h->counts[slot] = end_of_part;
  h->digest_ready = false;
  ++h->filled;
  h->changed.notify_all();
  h->changed.wait(held, [h] { return h->digest_ready; });
  std::memcpy(digest, h->digest, sha256_size);
  return h->digest_good;
}
