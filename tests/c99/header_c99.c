/* Compiled with -std=c99 -pedantic-errors: the public header must stay plain C99. */
#include "bundlex/bundlex.h"

uint32_t bundlex_header_c99_probe(void);
uint32_t bundlex_header_c99_probe(void) {
    SGFrameInfo frame = {0};
    SGPacketFrameInfo info = {0};
    frame.struct_size = (uint32_t)sizeof frame;
    info.params.audio.bitrate = 64000;
    return frame.struct_size + info.params.audio.bitrate;
}
