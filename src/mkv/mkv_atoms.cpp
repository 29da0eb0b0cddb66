/*
 * Lays out the Matroska elements of a file, from the SeekHead, Info and track entries to cluster
 * heads and blocks, in memory the caller provides. The setters keep what the next write needs, and
 * a write returns its byte count, or 0 when the area is too small. Blocks and track entries are
 * added up in two steps: the write notes the body's length, and CommitSize then adds it to the
 * running size that GetSize builds on. The SeekHead and Info keep a fixed length, so they can be
 * written again in place once positions and duration are known.
 */
#include "mkv/mkv_atoms.h"

#include <cstring>

#include "core/clock.h"
#include "core/media_codes.h"
#include "mkv/ebml.h"

namespace Orvane {
namespace Bundlex {
namespace {

// What MuxingApp and WritingApp say.
constexpr char kMuxingApp[] = "Lavf55.33.100";
// Without the terminating zero: 13 characters.
constexpr uint32_t kMuxingAppLength = sizeof kMuxingApp - 1;

// Seconds from 1970-01-01 to 2001-01-01T00:00:00 UTC, the origin of DateUTC.
constexpr int64_t kMatroskaEpoch = 978307200;

uint32_t WriteFourIdBytes(uint8_t* buffer, uint32_t capacity, uint32_t id) {
    CEbmlWriter w(buffer, capacity);
    w.be32(id);
    return w.ok() ? w.position() : 0;
}

}  // namespace

// CBasicatom

void CBasicatom::SetTrack(uint32_t, const MkvTrackSetup&) {}
void CBasicatom::SetFrame(uint8_t, const MkvFrame&) {}
// The noted length is not cleared, so a second call for the same body would count it twice.
void CBasicatom::CommitSize() { m_runningSize += m_lastBody; }
uint64_t CBasicatom::GetSize() const { return m_totalSize; }

uint32_t CBasicatom::Write(uint8_t* buffer, uint32_t capacity) {
    if (!buffer) return 0;
    const uint32_t id = WriteId(buffer, capacity);
    if (id == 0) return 0;
    // A body that did not fit writes nothing: the caller compares the sum with the size it
    // expects.
    return id + WriteBody(buffer + id, capacity - id);
}

uint32_t CBasicatom::WriteId(uint8_t* buffer, uint32_t capacity) {
    return WriteFourIdBytes(buffer, capacity, 0);
}

uint32_t CBasicatom::WriteBody(uint8_t*, uint32_t) {
    m_lastBody = 0;
    return 0;
}

// CClusters

void CClusters::SetFrame(uint8_t trackNumber, const MkvFrame& frame) {
    // Copies the struct but not the frame bytes, which must stay valid until WriteBody has copied
    // them.
    m_frame = frame;
    m_track = trackNumber;
    m_hasBlock = true;
    // The audio test comes first because audio carries kind 2, which on a video frame means a B
    // frame and gives flags 0x00.
    if (frame.audio || IsKeyPicture(frame.kind)) {
        m_flags = 0x80;
    } else if (IsPredictedPicture(frame.kind)) {
        m_flags = 0x00;
    } else {
        m_hasBlock = false;
    }
    // A track number above 126 has no one-byte form (RFC 9559 10.1).
    if (trackNumber == 0 || trackNumber > 126) m_hasBlock = false;
}

uint64_t CClusters::GetSize() const { return m_runningSize + 4; }

uint32_t CClusters::WriteId(uint8_t* buffer, uint32_t capacity) {
    return WriteFourIdBytes(buffer, capacity, kMkvCluster);
}

uint32_t CClusters::BlockHeaderSize() const {
    if (!m_hasBlock) return 0;
    // ID, size, track number, timecode, flags.
    return 1 + ebml_encode_size(uint64_t(m_frame.size) + 4).length + 1 + 2 + 1;
}

uint64_t CClusters::BlockSize() const {
    return m_hasBlock ? uint64_t(BlockHeaderSize()) + m_frame.size : 0;
}

uint32_t CClusters::WriteBlockHeader(uint8_t* buffer, uint32_t capacity) {
    m_lastBody = 0;
    if (!m_hasBlock) return 0;
    // Includes the frame data although only the header is written here, so that CommitSize counts
    // the whole block when the caller places the data itself.
    m_lastBody = static_cast<uint32_t>(BlockSize());
    CEbmlWriter w(buffer, capacity);
    w.id(kMkvSimpleBlock);
    w.size(uint64_t(m_frame.size) + 4);
    w.u8(static_cast<uint8_t>(0x80 | m_track));
    w.be16(static_cast<uint16_t>(m_frame.timecode));
    w.u8(m_flags);
    return w.ok() && buffer ? w.position() : 0;
}

uint32_t CClusters::WriteBody(uint8_t* buffer, uint32_t capacity) {
    const uint32_t header = WriteBlockHeader(buffer, capacity);
    // The header fitted, so capacity - header cannot wrap, while header + size could. On a 0
    // return from here the header bytes are already in the buffer.
    if (header == 0 || m_frame.size > capacity - header || !m_frame.data) return 0;
    std::memcpy(buffer + header, m_frame.data, m_frame.size);
    return header + m_frame.size;
}

// The 2 is the Timecode's ID and size byte. A timecode of 65535 gives 16 bytes, 65536 gives 18.
uint32_t CClusters::HeadSize(uint64_t timecode) { return 4 + 8 + 2 + EbmlUintWidth(timecode, 2); }

uint32_t CClusters::WriteHead(uint8_t* buffer, uint32_t capacity, uint64_t contentSize,
                              uint64_t timecode) {
    CEbmlWriter w(buffer, capacity);
    w.id(kMkvCluster);
    // The size field counts everything behind it, so contentSize must include the Timecode element
    // as well as the blocks. The head's length depends on the timecode alone, so it can be
    // rewritten with the final size without moving the blocks.
    w.size8(contentSize);
    w.uint(kMkvTimecode, timecode, EbmlUintWidth(timecode, 2));
    return w.ok() && buffer ? w.position() : 0;
}

// CMetaseekBox

void CMetaseekBox::SetPositions(uint64_t info, uint64_t tracks, uint64_t cues) {
    m_positions[0] = info;
    m_positions[1] = tracks;
    m_positions[2] = cues;
}

uint32_t CMetaseekBox::WriteId(uint8_t* buffer, uint32_t capacity) {
    return WriteFourIdBytes(buffer, capacity, kMkvSeekHead);
}

uint32_t CMetaseekBox::Write(uint8_t* buffer, uint32_t capacity) {
    static constexpr uint32_t kTargets[3] = {kMkvInfo, kMkvTracks, kMkvCues};
    uint32_t widths[3];
    uint32_t entries = 0;
    for (int i = 0; i < 3; ++i) {
        widths[i] = EbmlUintWidth(m_positions[i], 4);
        // Seek: 4D BB and its size; SeekID 53 AB 84 and the ID; SeekPosition 53 AC, size, value.
        if (m_positions[i] != kNotYet) entries += 3 + 7 + 3 + widths[i];
    }
    // Entries are sized before anything is written because the SeekHead's size field comes first.
    // Even three 8-byte positions make only 63 bytes, so that field stays one byte long.
    CEbmlWriter w(buffer, capacity);
    w.id(kMkvSeekHead);
    w.size(entries);
    for (int i = 0; i < 3; ++i) {
        if (m_positions[i] == kNotYet) continue;
        w.id(kMkvSeek);
        w.size(7 + 3 + widths[i]);
        w.id(kMkvSeekId);
        w.size(4);
        w.be32(kTargets[i]);
        w.uint(kMkvSeekPosition, m_positions[i], widths[i]);
    }
    // A Void over what is left: its ID, its 8-byte size, zeros.
    const uint32_t voidPayload = kSize - w.position() - 9;
    // With three 4-byte positions the entries take 51 bytes and the position is 4 + 1 + 51 = 56.
    // The Void payload is then 500 - 56 - 9 = 435, which ends the element exactly at 500.
    w.id(kMkvVoid);
    w.size8(voidPayload);
    w.zeros(voidPayload);
    m_lastBody = kSize - 4;
    return w.ok() && buffer && w.position() == kSize ? kSize : 0;
}

// CSegInfo

uint32_t CSegInfo::WriteId(uint8_t* buffer, uint32_t capacity) {
    return WriteFourIdBytes(buffer, capacity, kMkvInfo);
}

void CSegInfo::Restart() {
    m_dated = false;
    m_duration = 0;
}

uint32_t CSegInfo::WriteBody(uint8_t* buffer, uint32_t capacity) {
    // TimecodeScale 7, DateUTC 11, two app strings of 16 each, and Duration or Void 11: 61 bytes.
    // The assert compares this sum with kSize, not with what is written below, so a new element
    // must be added here too.
    constexpr uint32_t kContent = 7 + 11 + 2 * (3 + kMuxingAppLength) + 11;
    static_assert(kContent + 12 == kSize, "Info is 73 bytes");
    if (!m_dated) {
        // A clock reading of 978307260 is 60 seconds past the origin and gives 60000000000.
        m_date = (static_cast<int64_t>(now_seconds()) - kMatroskaEpoch) * 1000000000;
        m_dated = true;
    }
    CEbmlWriter w(buffer, capacity);
    w.size8(kContent);
    w.uint(kMkvTimecodeScale, 1000000, 3);  // timecodes in milliseconds
    w.id(kMkvDateUtc);
    w.size(8);
    w.be64(static_cast<uint64_t>(m_date));
    w.binary(kMkvMuxingApp, kMuxingApp, kMuxingAppLength);
    w.binary(kMkvWritingApp, kMuxingApp, kMuxingAppLength);
    // Both branches take 11 bytes, Duration as 2 + 1 + 8 and the Void as 1 + 1 + 9, so filling in
    // the duration later moves nothing.
    if (m_duration > 0) {
        w.id(kMkvDuration);
        w.size(8);
        w.be_double(m_duration);
    } else {
        w.id(kMkvVoid);
        w.size(9);
        w.zeros(9);
    }
    m_lastBody = 0;
    if (!w.ok()) return 0;
    // Assigned rather than added, with m_lastBody at 0, so neither a second write nor CommitSize
    // makes Info count twice.
    m_runningSize = kContent;
    return w.position();
}

uint64_t CSegInfo::GetSize() const { return m_runningSize + 12; }

// CTracks

void CTracks::SetTrack(uint32_t type, const MkvTrackSetup& setup) {
    m_type = type;
    m_setup = setup;
}

// The 12 covers the Tracks ID and an 8-byte size field; WriteId and WriteBody do not write that
// size field.
uint64_t CTracks::GetSize() const { return m_runningSize + 12; }

uint32_t CTracks::WriteId(uint8_t* buffer, uint32_t capacity) {
    return WriteFourIdBytes(buffer, capacity, kMkvTracks);
}

void CTracks::WriteEntry(CEbmlWriter& w) const {
    const MkvTrackSetup& s = m_setup;
    static const uint8_t kUndetermined[3] = {'u', 'n', 'd'};
    w.id(kMkvTrackEntry);
    const CByteWriter::Length entry = w.BeginSize8();
    if (m_type == kMkvTrackVideo) {
        w.uint(kMkvTrackNumber, s.trackNumber, 1);
        // The track type doubles as the UID, which keeps one video and one audio track distinct.
        w.uint(kMkvTrackUid, kMkvTrackVideo, 1);
        w.uint(kMkvTrackType, kMkvTrackVideo, 1);
        w.binary(kMkvCodecId, s.codecId, s.codecIdLength);
        // Nanoseconds a frame, truncated; at least 1, as the element may not be 0.
        uint32_t duration = s.frameRate ? 1000000000u / s.frameRate : 0;
        // 30 frames a second give 33333333; a rate of 0 or above 1000000000 ends up here.
        if (duration == 0) duration = 1;
        w.uint(kMkvDefaultDuration, duration, 4);
        w.binary(kMkvLanguage, kUndetermined, 3);
        w.binary(kMkvCodecPrivate, s.codecPrivate, s.codecPrivateLength);
        const uint32_t ww = EbmlUintWidth(s.width, 2), hw = EbmlUintWidth(s.height, 2);
        w.id(kMkvVideo);
        // Each dimension has a one-byte ID and a size byte before its value: 1920x1080 gives 2 + 2
        // + 2 + 2 = 8.
        w.size(2 + ww + 2 + hw);
        w.uint(kMkvPixelWidth, s.width, ww);
        w.uint(kMkvPixelHeight, s.height, hw);
    } else if (m_type == kMkvTrackAudio) {
        w.uint(kMkvTrackNumber, s.trackNumber, 1);
        w.uint(kMkvTrackUid, kMkvTrackAudio, 1);
        w.uint(kMkvFlagLacing, 0, 1);
        w.uint(kMkvTrackType, kMkvTrackAudio, 1);
        w.binary(kMkvCodecId, s.codecId, s.codecIdLength);
        w.binary(kMkvLanguage, kUndetermined, 3);
        // Matches every codec ID that begins with A_AAC; the length test keeps memcmp inside the
        // ID. Other audio codecs get no CodecPrivate, even if the setup holds one.
        if (s.codecIdLength >= 5 && s.codecId && std::memcmp(s.codecId, "A_AAC", 5) == 0)
            w.binary(kMkvCodecPrivate, s.codecPrivate, s.codecPrivateLength);
        w.id(kMkvAudio);
        // SamplingFrequency takes 10 bytes, Channels 3 and BitDepth 4, whose ID is two bytes long.
        w.size(10 + 3 + 4);
        w.id(kMkvSamplingFrequency);
        w.size(8);
        w.be_double(s.samplingFrequency);
        w.uint(kMkvChannels, s.channels, 1);
        w.uint(kMkvBitDepth, s.bitDepth, 1);
    }
    w.EndLength(entry);
}

uint32_t CTracks::EntrySize() const {
    // Runs the same code as WriteBody on a counting writer, so the two sizes cannot drift apart
    // when WriteEntry changes.
    CEbmlWriter counter = CEbmlWriter::Counter();
    WriteEntry(counter);
    return counter.ok() ? counter.position() : 0;
}

uint32_t CTracks::WriteBody(uint8_t* buffer, uint32_t capacity) {
    CEbmlWriter w(buffer, capacity);
    WriteEntry(w);
    // For several tracks, repeat SetTrack, WriteBody and CommitSize for each; an entry that did
    // not fit leaves 0 here and adds nothing.
    m_lastBody = w.ok() ? w.position() : 0;
    return m_lastBody;
}

}  // namespace Bundlex
}  // namespace Orvane
