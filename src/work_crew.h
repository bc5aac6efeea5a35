// Workers for the recovery data's arithmetic and digests: the calling
// thread hands out a batch of independent tasks over data it holds, takes a
// share of them itself, and goes on once every one is done, so the order of
// its own story (read a block, work on it, write what it made) stays as it
// is. Tasks compute only: none prints, opens, names, moves or removes a
// file.
#pragma once

struct work_crew;

// A crew of one worker for each further processor the process may run on
// (KORVANDE_HASH_WORKERS, where set, counts the calling thread too), none
// where there is one; null where memory ran out.
work_crew* start_crew();

// How many threads may run a batch's tasks at once: the workers and the
// calling thread.
int crew_threads(work_crew* crew);

// Runs task(context, index) for each index in [0, count) on the crew and
// the calling thread; returns once all have finished.
void run_tasks(work_crew* crew, int count, void (*task)(void* context, int index), void* context);

// The same in two halves, so that the calling thread can prepare the next
// batch meanwhile: start_tasks hands the batch to the workers and returns at
// once; finish_tasks takes what they have not, and returns once all have
// finished. One batch at a time.
void start_tasks(work_crew* crew, int count, void (*task)(void* context, int index), void* context);
void finish_tasks(work_crew* crew);

// Ends the workers and frees the crew; null is allowed.
void stop_crew(work_crew* crew);
