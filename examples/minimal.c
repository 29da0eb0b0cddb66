/* Packages three 20 ms A-law frames into a WAV file through the C interface.
 * usage: minimal [OUTPUT.wav] */
#include <bundlex/bundlex.h>
#include <stdio.h>
#include <string.h>

/* Packaged bytes reach the disk only through on_output, which the library calls back with the FILE
   handed over in create.user. That file therefore stays open until the handle is destroyed, after
   the header, frames and trailer have gone through in that order. */
static unsigned deliveries;

static void on_output(SGOutputInfo* out, void* user) {
    FILE* f = (FILE*)user;
    /* Honour the position: WAV rewrites its header at 0. */
    fseek(f, (long)out->file_offset64, out->offset_type == 0 ? SEEK_SET : SEEK_CUR);
    /* The count fwrite really stored goes back in data_size, so a short write is visible to the
       packager. */
    out->data_size = (uint32_t)fwrite(out->data, 1, out->data_size, f);
    ++deliveries;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "minimal.wav";
    FILE* f = fopen(path, "w+b");
    SGCreateParam create;
    SGFrameInfo frame;
    /* 20 ms at 8000 Hz is 160 samples, one byte each in A-law mono. */
    uint8_t samples[160];
    SGHandle h;
    int i;
    if (!f) return 1;

    memset(&create, 0, sizeof create);
    create.struct_size = sizeof create;
    create.user = f;
    create.output_callback = on_output;
    h = SG_CreateHandle(SG_STREAM_WAV, &create);
    if (!h || SG_CreateHeader(h, NULL) != SG_OK) return 1;

    memset(samples, 0xD5, sizeof samples); /* A-law silence */
    memset(&frame, 0, sizeof frame);
    frame.struct_size = sizeof frame;
    frame.frame_type = SG_FRAME_AUDIO;
    frame.encode_type = SG_AUDIO_ALAW;
    frame.sample_rate = 8000;
    frame.bits_per_sample = 8;
    frame.channels = 1;
    frame.frame_pointer = samples;
    frame.frame_size = sizeof samples;
    for (i = 0; i < 3; ++i) {
        /* Milliseconds: 0, 20, 40, matching the frame length. */
        frame.timestamp = (uint32_t)(i * 20);
        if (SG_InputFrame(h, &frame) != SG_OK) return 1;
    }
    if (SG_CreateTailer(h) != SG_OK) return 1;
    SG_DestroyHandle(h);
    /* The last delivery may have rewritten the header at 0, so ftell gives the file size only
       after seeking to the end. */
    fseek(f, 0, SEEK_END);
    printf("bundlex %s wrote %u deliveries, %ld bytes to %s\n", SG_GetVersion(), deliveries,
           ftell(f), path);
    fclose(f);
    return 0;
}
