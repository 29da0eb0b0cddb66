#pragma once
// Real encoder output from the committed fixtures, as the frames a recorder hands over: video
// and audio interleaved by timestamp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundlex/bundlex.h"
#include "es_reader.h"

namespace bxtest {

class InterleavedFrames {
public:
    /// `audio` may be null. At most `maxVideo` video frames (and the audio up to the last of
    /// their times) are taken.
    InterleavedFrames(const char* video, const char* videoCodec, const char* audio,
                      const char* audioCodec, size_t maxVideo = SIZE_MAX);
    bool ok() const { return m_ok; }
    const std::vector<SGFrameInfo>& frames() const { return m_frames; }
    /// A header record describing both streams (for SG_CreateHeader).
    SGHeaderParam header() const { return m_header; }

private:
    std::unique_ptr<esreader::FrameReader> m_video, m_audio;
    std::vector<SGFrameInfo> m_frames;
    SGHeaderParam m_header{};
    bool m_ok = false;
};

}  // namespace bxtest
