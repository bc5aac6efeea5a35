/*
 * Finds and reads a PAR2 recovery set from the files that share a name stem. It lists those files
 * and scans each for packets. The bodies of Main, File Description and Input File Slice Checksum
 * packets go into one pool, and the place of each recovery slice is noted. A par2_set is then
 * built from the first usable Main packet. A scan walks packet by packet, and where a header or
 * MD5 is wrong it searches forward for the next magic. Recovery packets are first taken on trust
 * and checked afterwards in parallel batches; if any check fails, every file is scanned again. The
 * set then owns the pool, which its checksums point into.
 */
#include "par2_reader.h"

#include <cstring>
#include <new>

#include "work_crew.h"

namespace {

// Packets other than recovery slices are kept whole while the files are
// read; none of the core ones is larger (an IFSC of 32768 slices is 640 KiB),
// and all of them together stay below a bound, whatever the files hold.
constexpr std::uint64_t largest_kept_packet = std::uint64_t{4} << 20;
// Caps the pool across all files. A packet that would pass this cap is still checked, but it is
// not kept.
constexpr std::uint64_t most_kept_bytes = std::uint64_t{64} << 20;
// A recovery slice larger than this is not read.
constexpr std::uint64_t largest_packet = (std::uint64_t{1} << 30) + par2_header_size + 4;
// The read size for both the magic search and packet hashing; scan.buffer holds this many bytes.
constexpr std::size_t scan_size = std::size_t{1} << 20;

enum class kind : unsigned char { main, file, checksums };

// A body is found by offset and length rather than by pointer, because pool.append can move the
// pool's storage.
struct kept_packet {
  kind type;
  unsigned char set_id[md5_size];
  std::size_t offset, length;  // of the body in the pool
};

// where holds the slice's exponent, its source index and the offset of its data past the 4-byte
// exponent. length is the data's size, which must equal the set's slice size for the slice to be
// used.
struct found_slice {
  unsigned char set_id[md5_size];
  par2_recovery_slice where;
  std::uint64_t length;
};

// Arrays that grow by doubling, over new[]: this code builds without the
// standard containers, as the rest of the program does.
template <typename T>
struct growing {
  T* items = nullptr;
  std::size_t count = 0, room = 0;
  bool add(const T& item) { return append(&item, 1); }
  // room doubles from 16, or from the current room, until the new items fit, and the old items are
  // copied over. On allocation failure the array is left as it was and false is returned. T must
  // be default-constructible and copy-assignable.
  bool append(const T* from, std::size_t many) {
    if (count + many > room) {
      std::size_t larger = room ? room : 16;
      while (larger < count + many) larger *= 2;
      T* moved = new (std::nothrow) T[larger];
      if (!moved) return false;
      for (std::size_t at = 0; at < count; ++at) moved[at] = items[at];
      delete[] items;
      items = moved;
      room = larger;
    }
    for (std::size_t at = 0; at < many; ++at) items[count + at] = from[at];
    count += many;
    return true;
  }
  ~growing() { delete[] items; }
};

// A recovery packet taken on trust while the files are scanned, its MD5
// checked afterwards with the others', several at once.
struct unchecked_packet {
  // source indexes set->sources, and at and length place the whole packet in that file. head and
  // md5 keep the header bytes the check needs, so the header is not read again.
  std::uint16_t source;
  std::uint64_t at, length;
  unsigned char head[32];  // the header's bytes where its MD5 starts
  unsigned char md5[md5_size];
};

// The findings of one pass. A kept_packet's offsets are only meaningful in the pool of the same
// scan_state.
struct scan_state {
  growing<kept_packet> packets;
  growing<found_slice> slices;
  growing<unsigned char> pool;
  growing<unchecked_packet> unchecked;
  unsigned char* buffer;  // scan_size bytes
  bool trusting = false;  // recovery packets' MD5s are not computed while scanning
  bool notes_unchecked = false;  // ... but afterwards, from `unchecked`
  bool out_of_memory = false;
};

bool type_is(const unsigned char* header, const char* type) {
  return std::memcmp(header + 48, type, par2_type_size) == 0;
}

// The next place at or after `from` where the magic starts; `size` if none.
std::uint64_t find_magic(platform_file* file, std::uint64_t from, std::uint64_t size, unsigned char* buffer) {
  // Each pass reads up to scan_size bytes. The next pass starts 7 bytes before the end of what was
  // read, so a magic split across two reads is still found. Since every read that continues holds
  // at least 8 bytes, from always advances.
  while (from + sizeof par2_magic <= size) {
    std::uint64_t left = size - from;
    auto ask = static_cast<std::int32_t>(left < scan_size ? left : scan_size);
    std::int32_t got = read_block_at(file, static_cast<file_size>(from), buffer, ask);
    if (got < static_cast<std::int32_t>(sizeof par2_magic)) return size;
    for (std::int32_t at = 0; at + static_cast<std::int32_t>(sizeof par2_magic) <= got; ++at)
      if (buffer[at] == 'P' && std::memcmp(buffer + at, par2_magic, sizeof par2_magic) == 0)
        return from + static_cast<std::uint64_t>(at);
    from += static_cast<std::uint64_t>(got) - (sizeof par2_magic - 1);
  }
  return size;
}

// Whether the packet of `length` bytes at `at` is whole and its MD5 right;
// its body is then kept in the pool where `keep` says so.
bool packet_sound(scan_state& scan, platform_file* file, std::uint64_t at, std::uint64_t length,
                  const unsigned char* header, bool keep) {
  md5_state* md5 = open_md5();
  if (!md5) {
    scan.out_of_memory = true;
    return false;
  }
  // The hash covers header bytes 32 onward, then the body read in scan_size pieces. When keep is
  // set, the same pieces are appended to the pool as they pass.
  bool sound = add_md5(md5, header + 32, 32);
  std::size_t kept_from = scan.pool.count;
  for (std::uint64_t done = par2_header_size; sound && done < length;) {
    std::uint64_t left = length - done;
    auto ask = static_cast<std::int32_t>(left < scan_size ? left : scan_size);
    sound = read_block_at(file, static_cast<file_size>(at + done), scan.buffer, ask) == ask &&
            add_md5(md5, scan.buffer, static_cast<std::size_t>(ask));
    if (sound && keep && !scan.pool.append(scan.buffer, static_cast<std::size_t>(ask))) {
      scan.out_of_memory = true;
      sound = false;
    }
    done += static_cast<std::uint64_t>(ask);
  }
  unsigned char digest[md5_size];
  sound = sound && finish_md5(md5, digest) && std::memcmp(digest, header + 16, md5_size) == 0;
  close_md5(md5);
  // A packet that fails after part of its body was appended is taken back out of the pool by
  // restoring the count.
  if (!sound) scan.pool.count = kept_from;
  return sound;
}

bool scan_file(scan_state& scan, const char* path, std::uint16_t source) {
  file_size size_found = 0;
  // A file that cannot be sized or opened is skipped rather than failing the read. Only running
  // out of memory makes scan_file return false.
  if (!query_file_size(path, &size_found) || size_found < 0) return true;
  platform_file* file = open_for_reading(path);
  if (!file) return true;
  auto size = static_cast<std::uint64_t>(size_found);
  unsigned char header[par2_header_size];
  std::uint64_t at = 0;
  while (!scan.out_of_memory && at + par2_header_size <= size) {
    std::uint64_t length = 0;
    bool sound = read_block_at(file, static_cast<file_size>(at), header, par2_header_size) == par2_header_size &&
                 std::memcmp(header, par2_magic, sizeof par2_magic) == 0;
    if (sound) {
      length = get_le64(header + 8);
      // length must cover at least the header, be a multiple of 4, fit in the rest of the file and
      // stay within largest_packet. size - at cannot wrap, because the loop keeps at + 64 within
      // size.
      sound = length >= par2_header_size && length % 4 == 0 && length <= size - at && length <= largest_packet;
    }
    if (sound && type_is(header, par2_recovery_type)) {
      // A recovery packet needs 4 bytes of exponent past its header. When trusting, its MD5 is not
      // computed here and the packet counts as sound.
      sound = length >= par2_header_size + 4 &&
              (scan.trusting || packet_sound(scan, file, at, length, header, false));
      unsigned char exponent[4];
      if (sound && read_block_at(file, static_cast<file_size>(at + par2_header_size), exponent, 4) == 4) {
        found_slice slice{};
        std::memcpy(slice.set_id, header + 32, md5_size);
        slice.where = par2_recovery_slice{get_le32(exponent), source, at + par2_header_size + 4};
        slice.length = length - par2_header_size - 4;
        if (!scan.slices.add(slice)) scan.out_of_memory = true;
        // The packet is noted only when the trusting pass was asked to keep notes, so that
        // unchecked_sound can verify it later.
        unchecked_packet unchecked{source, at, length, {}, {}};
        std::memcpy(unchecked.head, header + 32, 32);
        std::memcpy(unchecked.md5, header + 16, md5_size);
        if (scan.notes_unchecked && !scan.unchecked.add(unchecked)) scan.out_of_memory = true;
      }
    } else if (sound) {
      bool main = type_is(header, par2_main_type), described = type_is(header, par2_file_type),
           checksums = type_is(header, par2_checksums_type);
      // Packets of other types are still hashed, so a sound packet of an unknown type is stepped
      // over whole instead of being searched for magic.
      bool keep = (main || described || checksums) && length <= largest_kept_packet &&
                  scan.pool.count + length <= most_kept_bytes;
      sound = packet_sound(scan, file, at, length, header, keep);
      if (sound && keep) {
        kept_packet packet{main ? kind::main : described ? kind::file : kind::checksums, {}, 0, 0};
        std::memcpy(packet.set_id, header + 32, md5_size);
        packet.length = static_cast<std::size_t>(length - par2_header_size);
        // packet_sound appended exactly the body, so the body starts at the pool's end less its
        // length.
        packet.offset = scan.pool.count - packet.length;
        if (!scan.packets.add(packet)) scan.out_of_memory = true;
      }
    }
    // After a bad packet the search restarts one byte past that packet's start, since its length
    // field cannot be believed.
    at = sound ? at + length : find_magic(file, at + 1, size, scan.buffer);
  }
  close_file(file);
  return !scan.out_of_memory;
}

// The packets taken on trust, read a stretch of each of up to four at a
// time and hashed by two tasks of two MD5 streams each, while the next
// stretches are read: whether every one is whole and its MD5 right.
constexpr int check_lanes = 4;
// Two stretch buffers per lane let one set be read while the other is hashed: 2 × 4 × 256 KiB, 2
// MiB in all.
constexpr std::size_t check_stretch = std::size_t{256} << 10;
// Below this much, threads cost more than they save.
constexpr std::uint64_t worth_a_crew = std::uint64_t{8} << 20;

struct check_lane {
  md5_state* md5;
  const unsigned char* bytes;
  std::size_t count;
};

void hash_two_lanes(void* context, int index) {
  check_lane* lanes = static_cast<check_lane*>(context) + 2 * index;
  // Task index hashes lanes 2 × index and 2 × index + 1: their common prefix together, then any
  // remainder of the longer lane alone.
  std::size_t both = lanes[0].count < lanes[1].count ? lanes[0].count : lanes[1].count;
  if (both > 0) add_md5_to_each(lanes[0].md5, lanes[0].bytes, lanes[1].md5, lanes[1].bytes, both);
  // A lane past the last packet, or at its end, has nothing.
  for (int lane = 0; lane < 2; ++lane)
    if (lanes[lane].count > both) add_md5(lanes[lane].md5, lanes[lane].bytes + both, lanes[lane].count - both);
}

bool unchecked_sound(const scan_state& scan, char* const* sources, int source_count) {
  const std::size_t count = scan.unchecked.count;
  std::uint64_t bytes = 0;
  for (std::size_t at = 0; at < count; ++at) bytes += scan.unchecked.items[at].length;
  // One stream per source, opened on first use and kept across batches. The () zero-fills the
  // array, so unopened entries are null.
  auto* streams = new (std::nothrow) platform_file*[static_cast<std::size_t>(source_count)]();
  auto* buffers = new (std::nothrow) unsigned char[2 * check_lanes * check_stretch];
  md5_state states[check_lanes];
  // With less than 8 MiB of packets in total, no crew is started and the hashing runs on this
  // thread through the else branch below.
  work_crew* crew = bytes >= worth_a_crew ? start_crew() : nullptr;
  bool sound = streams && buffers;
  for (std::size_t first = 0; sound && first < count; first += check_lanes) {
    const unchecked_packet* packets = scan.unchecked.items + first;
    // Packets go in batches of up to four lanes. For example, 6 packets make one batch of 4 lanes
    // and then one of 2.
    int lanes = count - first < check_lanes ? static_cast<int>(count - first) : check_lanes;
    check_lane batches[2][check_lanes] = {};
    for (int lane = 0; lane < check_lanes; ++lane) {
      // Each used lane's MD5 first takes the 32 header bytes from the set ID on, as packet_sound
      // does. Lanes past the last packet keep count 0 and are never hashed.
      start_md5(&states[lane]);
      batches[0][lane].md5 = batches[1][lane].md5 = &states[lane];
      if (lane < lanes) add_md5(&states[lane], packets[lane].head, 32);
    }
    bool pending = false;
    int turn = 0;
    // Each pass reads the next stretch of every lane into buffer half turn, while the crew may
    // still be hashing the other half from the previous pass. turn flips after each pass.
    for (std::uint64_t done = par2_header_size;; done += check_stretch, turn ^= 1) {
      bool any = false;
      for (int lane = 0; sound && lane < lanes; ++lane) {
        const unchecked_packet& packet = packets[lane];
        unsigned char* stretch = buffers + static_cast<std::size_t>(turn * check_lanes + lane) * check_stretch;
        check_lane& into = batches[turn][lane];
        into.bytes = stretch;
        into.count = 0;
        if (done >= packet.length) continue;
        std::uint64_t left = packet.length - done;
        into.count = left < check_stretch ? static_cast<std::size_t>(left) : check_stretch;
        auto ask = static_cast<std::int32_t>(into.count);
        platform_file*& stream = streams[packet.source];
        if (!stream) stream = open_for_reading(sources[packet.source]);
        sound = stream && read_block_at(stream, static_cast<file_size>(packet.at + done), stretch, ask) == ask;
        any = true;
      }
      // The previous tasks must end before new ones start, since both feed the same MD5 states.
      // They must also end before the loop leaves and the states are finished.
      if (pending) finish_tasks(crew);
      pending = false;
      // The loop ends once no lane has bytes left, or after a failed open or a short read.
      if (!sound || !any) break;
      // Each task hashes two lanes, so 3 lanes need 2 tasks and 4 lanes need 2.
      int tasks = (lanes + 1) / 2;
      if (crew) {
        start_tasks(crew, tasks, hash_two_lanes, batches[turn]);
        pending = true;
      } else {
        for (int task = 0; task < tasks; ++task) hash_two_lanes(batches[turn], task);
      }
    }
    for (int lane = 0; sound && lane < lanes; ++lane) {
      unsigned char digest[md5_size];
      // Each digest must match the MD5 its header claimed; the first mismatch stops the batch
      // loop.
      sound = finish_md5(&states[lane], digest) && std::memcmp(digest, packets[lane].md5, md5_size) == 0;
    }
  }
  stop_crew(crew);
  for (int at = 0; streams && at < source_count; ++at)
    if (streams[at]) close_file(streams[at]);
  delete[] streams;
  delete[] buffers;
  return sound;
}

// Finds a kept packet of the given type and set. Given file_id, it also requires the body to begin
// with that File ID, as File Description and IFSC bodies do here.
const kept_packet* find_packet(const scan_state& scan, kind type, const unsigned char* set_id,
                               const unsigned char* file_id) {
  for (std::size_t at = 0; at < scan.packets.count; ++at) {
    const kept_packet& packet = scan.packets.items[at];
    if (packet.type != type || std::memcmp(packet.set_id, set_id, md5_size) != 0) continue;
    if (!file_id) return &packet;
    if (packet.length >= md5_size && std::memcmp(scan.pool.items + packet.offset, file_id, md5_size) == 0)
      return &packet;
  }
  return nullptr;
}

// The set of the first sound Main packet, from what the scan kept.
bool build_set(scan_state& scan, par2_set* set) {
  const kept_packet* main = nullptr;
  for (std::size_t at = 0; !main && at < scan.packets.count; ++at) {
    const kept_packet& packet = scan.packets.items[at];
    // A Main body is the slice size (8 bytes), the file count (4), then 16-byte File IDs. A packet
    // whose values break the limits, or that lists fewer IDs than its count, is passed over for a
    // later one.
    if (packet.type != kind::main || packet.length < 12) continue;
    const unsigned char* body = scan.pool.items + packet.offset;
    std::uint64_t slice = get_le64(body);
    std::uint32_t count = get_le32(body + 8);
    if (slice == 0 || slice % 4 != 0 || slice > largest_packet || count == 0 || count > par2_most_input_slices ||
        (packet.length - 12) % md5_size != 0 || (packet.length - 12) / md5_size < count)
      continue;
    main = &packet;
  }
  // Finding no usable Main packet is not an error: the set stays without files and the call
  // succeeds.
  if (!main) return true;
  const unsigned char* body = scan.pool.items + main->offset;
  std::memcpy(set->set_id, main->set_id, md5_size);
  set->slice_size = get_le64(body);
  set->file_count = get_le32(body + 8);
  set->complete = true;
  set->files = new (std::nothrow) par2_file[set->file_count]();
  if (!set->files) return false;
  std::uint64_t slices = 0;
  for (std::uint32_t at = 0; at < set->file_count; ++at) {
    par2_file& file = set->files[at];
    std::memcpy(file.id, body + 12 + md5_size * at, md5_size);
    const kept_packet* described = find_packet(scan, kind::file, set->set_id, file.id);
    const kept_packet* checked = find_packet(scan, kind::checksums, set->set_id, file.id);
    // The first 56 bytes of a File Description body are the File ID, the file's MD5, its head MD5
    // and its 8-byte length, followed by the name. A missing or short packet marks the set
    // incomplete, but the remaining files are still read.
    if (!described || described->length < 56 || !checked) {
      set->complete = false;
      continue;
    }
    const unsigned char* desc = scan.pool.items + described->offset;
    std::memcpy(file.md5, desc + 16, md5_size);
    std::memcpy(file.head_md5, desc + 32, md5_size);
    file.length = get_le64(desc + 48);
    std::size_t name_length = 0;
    while (56 + name_length < described->length && desc[56 + name_length] != 0) ++name_length;
    auto* name = new (std::nothrow) char[name_length + 1];
    if (!name) return false;
    std::memcpy(name, desc + 56, name_length);
    name[name_length] = '\0';
    file.name = name;
    // Slices round up: a 10000-byte file with 4096-byte slices has 3, and its IFSC body must then
    // be 16 + 20 × 3 = 76 bytes.
    std::uint64_t count = file.length / set->slice_size + (file.length % set->slice_size != 0);
    if (count > par2_most_input_slices || checked->length != md5_size + 20 * count) {
      set->complete = false;
      continue;
    }
    file.slices = static_cast<std::uint32_t>(count);
    file.first_slice = static_cast<std::uint32_t>(slices);
    // Points into the pool, past the File ID. read_sources hands the pool to the set, so this
    // pointer outlives the scan.
    file.checksums = scan.pool.items + checked->offset + md5_size;
    slices += count;
    if (slices > par2_most_input_slices) set->complete = false;
  }
  if (!set->complete) return true;
  set->total_slices = static_cast<std::uint32_t>(slices);
  // The recovery slices of this set, one for each exponent, in its order.
  auto* by_exponent = new (std::nothrow) std::int32_t[par2_most_recovery_slices];
  if (!by_exponent) return false;
  for (std::uint32_t at = 0; at < par2_most_recovery_slices; ++at) by_exponent[at] = -1;
  std::uint32_t count = 0;
  for (std::size_t at = 0; at < scan.slices.count; ++at) {
    const found_slice& slice = scan.slices.items[at];
    if (std::memcmp(slice.set_id, set->set_id, md5_size) != 0 || slice.length != set->slice_size ||
        slice.where.exponent >= par2_most_recovery_slices || by_exponent[slice.where.exponent] >= 0)
      continue;
    by_exponent[slice.where.exponent] = static_cast<std::int32_t>(at);
    ++count;
  }
  // count may be 0. One element is allocated then, and recovery_count stays 0.
  set->recovery = new (std::nothrow) par2_recovery_slice[count ? count : 1];
  if (!set->recovery) {
    delete[] by_exponent;
    return false;
  }
  for (std::uint32_t exponent = 0; exponent < par2_most_recovery_slices; ++exponent)
    if (by_exponent[exponent] >= 0)
      set->recovery[set->recovery_count++] = scan.slices.items[by_exponent[exponent]].where;
  delete[] by_exponent;
  return true;
}

// ASCII case-insensitive test for a ".par2" ending.
bool ends_with_par2(std::string_view name) {
  if (name.size() < 5) return false;
  std::string_view end = name.substr(name.size() - 5);
  const char* wanted = ".par2";
  for (std::size_t at = 0; at < 5; ++at) {
    char c = end[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[at]) return false;
  }
  return true;
}

struct source_list {
  const char* prefix;
  std::size_t folder;  // bytes of the prefix's directory
  char** paths;
  int count;
  bool out_of_memory;
};

bool add_source(source_list& list, std::string_view name) {
  // Names beyond par2_most_sources are dropped without error. A name already listed, compared past
  // the shared folder bytes, is not added twice.
  if (list.count >= par2_most_sources) return true;
  for (int at = 0; at < list.count; ++at)
    if (std::string_view(list.paths[at] + list.folder) == name) return true;
  auto* path = new (std::nothrow) char[list.folder + name.size() + 1];
  if (!path) return false;
  std::memcpy(path, list.prefix, list.folder);
  std::memcpy(path + list.folder, name.data(), name.size());
  path[list.folder + name.size()] = '\0';
  list.paths[list.count++] = path;
  return true;
}

void visit_name(const char* name, void* context) {
  auto& list = *static_cast<source_list*>(context);
  // Called through list_names_beside with the source_list as context. Only names that
  // is_recovery_file_name accepts for the prefix's last component are added.
  std::string_view stem(list.prefix + list.folder);
  if (is_recovery_file_name(name, stem) && !add_source(list, name)) list.out_of_memory = true;
}

bool scan_sources(scan_state& scan, par2_set* set) {
  bool read = true;
  // File index at becomes each packet's source, which later indexes set->sources and the check's
  // streams.
  for (int at = 0; read && at < set->source_count; ++at)
    read = scan_file(scan, set->sources[at], static_cast<std::uint16_t>(at));
  return read;
}

// The recovery packets, nearly all of the bytes, are first taken on trust
// and checked together afterwards. Where one of them fails, what the scan
// found after it rests on a wrong length, so the files are scanned again,
// each packet checked before the next is looked for. `on_trust` leaves the
// check out (read_par2_set).
bool read_sources(par2_set* set, bool on_trust) {
  // One buffer serves both scans, which run one after the other.
  unsigned char* buffer = new (std::nothrow) unsigned char[scan_size];
  if (!buffer) return false;
  scan_state trusting;
  trusting.buffer = buffer;
  trusting.trusting = true;
  trusting.notes_unchecked = !on_trust;
  scan_state checking;
  checking.buffer = buffer;
  bool read = scan_sources(trusting, set);
  scan_state* chosen = &trusting;
  set->trusted = on_trust;
  // A trusted read skips the check. Otherwise a failed check discards the first scan and rescans
  // with every packet's MD5 computed as it is met.
  if (read && !on_trust && !unchecked_sound(trusting, set->sources, set->source_count)) {
    chosen = &checking;
    read = scan_sources(checking, set);
  }
  scan_state& scan = *chosen;
  read = read && build_set(scan, set);
  delete[] buffer;
  // The checksums point into the pool, which the set now owns.
  if (read && set->file_count > 0) {
    auto* kept = scan.pool.items;
    // Clearing the scan's pointer keeps ~growing from freeing the pool when the scan states go out
    // of scope.
    scan.pool.items = nullptr;
    set->pool = kept;
  }
  return read;
}

}  // namespace

bool is_recovery_file_name(std::string_view name, std::string_view stem) {
  if (!ends_with_par2(name) || !name.starts_with(stem)) return false;
  // The stem must be followed by exactly ".par2", or by a dot and more text. With stem "data",
  // "data.par2" and "data.vol0+1.par2" qualify, but "database.par2" does not.
  return name.size() == stem.size() + 5 || (name.size() > stem.size() + 5 && name[stem.size()] == '.');
}

bool read_par2_set(const char* prefix, par2_set* set, bool on_trust) {
  *set = par2_set{};
  set->sources = new (std::nothrow) char*[par2_most_sources];
  if (!set->sources) return false;
  source_list list{prefix, last_component_start(prefix), set->sources, 0, false};
  // The index first, so that its Main packet is the one the set follows.
  std::string_view stem(prefix + list.folder);
  char index[512];
  bool added = true;
  // A stem longer than 506 bytes does not fit the buffer with ".par2" and its NUL. The index step
  // is then skipped, and the directory listing alone supplies the sources.
  if (stem.size() + 6 <= sizeof index) {
    stem.copy(index, stem.size());
    std::memcpy(index + stem.size(), ".par2", 6);
    char* path = new (std::nothrow) char[list.folder + stem.size() + 6];
    if (!path) return false;
    std::memcpy(path, prefix, list.folder);
    std::memcpy(path + list.folder, index, stem.size() + 6);
    path_kind found = examine_path(path);
    delete[] path;
    if (found == path_kind::file || found == path_kind::link) added = add_source(list, std::string_view(index));
  }
  if (!added) return false;
  list_names_beside(prefix, visit_name, &list);
  set->source_count = list.count;
  if (list.out_of_memory) return false;
  return read_sources(set, on_trust);
}

// A single named file becomes the only source, and its recovery packets are checked rather than
// trusted.
bool read_par2_file(const char* path, par2_set* set) {
  *set = par2_set{};
  set->sources = new (std::nothrow) char*[1];
  if (!set->sources) return false;
  std::size_t length = std::strlen(path);
  set->sources[0] = new (std::nothrow) char[length + 1];
  if (!set->sources[0]) return false;
  std::memcpy(set->sources[0], path, length + 1);
  set->source_count = 1;
  return read_sources(set, false);
}

// Frees the names, files, recovery list, sources and pool, then resets the set to empty, so a
// second call frees nothing.
void release_par2_set(par2_set* set) {
  for (std::uint32_t at = 0; set->files && at < set->file_count; ++at) delete[] set->files[at].name;
  delete[] set->files;
  delete[] set->recovery;
  for (int at = 0; set->sources && at < set->source_count; ++at) delete[] set->sources[at];
  delete[] set->sources;
  delete[] set->pool;
  *set = par2_set{};
}
