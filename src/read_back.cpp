/*
 * Moves and sums file bytes piece by piece while a part's progress and hash keep pace.
 * copy_in_kernel_pieces reports each copied piece to the progress and the growing hash;
 * sum_file_range reads a range through the caller's buffer into checksum and hash, ending its
 * progress on failure and success alike.
 */
#include "read_back.h"

#include "checksum.h"
#include "progress.h"
#include "split_set.h"

file_size copy_in_kernel_pieces(platform_file* from, platform_file* to, file_size count, part_progress* progress,
                                part_hashing* growing) {
  // Small enough that a worker hashing the part as it is written starts
  // soon after its first piece.
  constexpr file_size piece = 16 * 1024 * 1024;
  file_size done = 0;
  while (done < count) {
    file_size ask = count - done < piece ? count - done : piece;
    file_size got = copy_in_kernel(from, to, ask, true);
    if (got == copy_failed) return copy_failed;
    // copy_failed is tested first, so it is returned rather than taken for an end.
    if (got <= 0) break;
    done += got;
    // got is at most 16 MiB here, so it fits the int32 count.
    advance_progress(progress, static_cast<std::int32_t>(got));
    grow_part_hash(growing, done);
    // A short copy means the source ran out.
    if (got < ask) break;
  }
  return done;
}

bool sum_file_range(platform_file* file, file_size start, file_size size, void* transfer, std::uint32_t* checksum,
                    part_hashing* hashing) {
  part_progress progress;
  start_progress(&progress, size);
  for (file_size done = 0; done < size;) {
    std::int32_t ask = size - done < transfer_buffer_size ? static_cast<std::int32_t>(size - done)
                                                          : transfer_buffer_size;
    std::int32_t got = read_block_at(file, start + done, transfer, ask);
    if (got != ask) {
      // Erases the drawn progress before reporting the short read.
      end_progress(&progress);
      return false;
    }
    *checksum = part_checksum(*checksum, transfer, got);
    feed_part_hash(hashing, transfer, got);
    done += got;
    advance_progress(&progress, got);
  }
  end_progress(&progress);
  return true;
}
