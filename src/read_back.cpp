#include "read_back.h"

#include "checksum.h"
#include "progress.h"
#include "split_set.h"

bool sum_file_range(platform_file* file, file_size start, file_size size, void* transfer, std::uint32_t* checksum,
                    part_hashing* hashing) {
  part_progress progress;
  start_progress(&progress, size);
  for (file_size done = 0; done < size;) {
    std::int32_t ask = size - done < transfer_buffer_size ? static_cast<std::int32_t>(size - done)
                                                          : transfer_buffer_size;
    std::int32_t got = read_block_at(file, start + done, transfer, ask);
    if (got != ask) {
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
