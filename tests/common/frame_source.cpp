/*
 * Opens a video and an optional audio fixture, fills a header record from both and merges their
 * frames into one list ordered by timestamp. One pending frame per stream is held back, the
 * earlier one is moved to the list, and its reader is asked for the next.
 */
#include "common/frame_source.h"

#include "common/delivery_log.h"

namespace bxtest {

InterleavedFrames::InterleavedFrames(const char* video, const char* videoCodec, const char* audio,
                                     const char* audioCodec, size_t maxVideo) {
    std::string error;
    m_header.struct_size = sizeof m_header;
    if (video) {
        m_video = esreader::OpenReaderFile(videoCodec, DataPath(video), {}, error);
        // Leaves m_ok false, which is how a caller learns that a fixture did not open.
        if (!m_video) return;
        m_video->Describe(m_header.video);
    }
    if (audio) {
        m_audio = esreader::OpenReaderFile(audioCodec, DataPath(audio), {}, error);
        if (!m_audio) return;
        m_audio->Describe(m_header.audio);
    }
    SGFrameInfo next[2];
    bool have[2] = {m_video && m_video->Next(next[0]), m_audio && m_audio->Next(next[1])};
    size_t videoCount = 0;
    uint32_t lastVideoTime = 0;
    while (have[0] || have[1]) {
        // The strict comparison gives ties to video: at 40 and 40 video goes first, while audio at
        // 39 precedes video at 40. The have flags come first so that an unfilled slot is not
        // compared.
        const int i = !have[0] ? 1 : !have[1] ? 0 : next[1].timestamp < next[0].timestamp;
        if (i == 0) {
            if (videoCount == maxVideo) {
                have[0] = false;
                continue;
            }
            ++videoCount;
            lastVideoTime = next[0].timestamp;
        } else if (videoCount == maxVideo && next[1].timestamp > lastVideoTime) {
            break;
        }
        m_frames.push_back(next[i]);
        have[i] = (i == 0 ? m_video : m_audio)->Next(next[i]);
    }
    m_ok = !m_frames.empty();
}

}  // namespace bxtest
