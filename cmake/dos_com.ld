/* KORVANDE.COM: a flat image that DOS loads at offset 0x100 of one segment.
   Code, data, .bss, the buffers and the stack must all fit in 64 KiB. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.startup)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(2);
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) }
}

/* Nothing runs before main: there is no code here that would call them. */
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported in KORVANDE.COM")

/* A rejoin holds the largest set of buffers: the 36864-byte transfer buffer,
   two 1024-byte lines, a work name of 144 bytes and two part names of at
   most 132 bytes, each with a 2-byte header; 4096 bytes stay for the stack. */
ASSERT(__heap_start + 36866 + 2 * 1026 + 146 + 2 * 134 + 4096 <= 0xFFFE,
       "KORVANDE.COM does not fit in one 64 KiB segment")
