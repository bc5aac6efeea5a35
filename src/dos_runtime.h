// What the start-up of KORVANDE.COM and its platform backend share.
#pragma once

extern "C" {

// A command tail holds at most 127 characters, so at most 64 words.
inline constexpr int dos_max_arguments = 64;

// Sets the disk transfer area and the bounds of the buffer memory; runs once,
// before the command tail is read.
void dos_set_up_platform();
}
