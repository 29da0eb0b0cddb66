/*
 * Converts between the string-keyed attribute map of a component caller and the SGFrameInfo record
 * the packagers take. TranslateAttributes goes from map to record: it maps the codes through
 * tables, copies the fields that suit the frame type, composes the capture time and builds the
 * block list inside the TranslatedFrame. DescribeFrame goes the other way and is the only
 * direction that can refuse a frame. In the first direction a missing key leaves its field at the
 * initial value and an unknown code becomes a fallback value, so bad input is not reported here.
 * No state is kept between calls.
 */
#include "component/attribute_map.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/media_codes.h"
#include "support/local_time.h"

namespace Orvane {
namespace Bundlex {
namespace {

// The component side is as wide as the map's values, so a huge value is compared whole and cannot
// match a small code by losing its upper bits.
struct CodePair {
    int64_t component;
    uint32_t code;
};

// Each code appears once on either side, so DescribeFrame can read the table backwards: component
// 25 gives 18, and 18 gives 25 again. The fallback 21 must stay out of the table, as it marks an
// unknown sub type.
constexpr CodePair kSubTypes[] = {{1, 0}, {2, 1}, {3, 2}, {9, 8}, {25, 18}, {26, 19}, {27, 20}};

// Component 32 is the counterpart of encode type 25 in QMV's capability table, so it maps there
// like every other code the tables advertise.
constexpr CodePair kEncodeTypes[] = {{1, 1},   {2, 2},    {3, 3},   {4, 11},  {5, 12},  {6, 9},
                                     {7, 35},  {13, 129}, {21, 7},  {22, 8},  {23, 9},  {24, 10},
                                     {25, 11}, {26, 12},  {27, 13}, {28, 14}, {29, 15}, {30, 16},
                                     {31, 22}, {32, 25},  {33, 26}, {34, 27}, {35, 28}, {36, 29},
                                     {37, 30}, {38, 31},  {39, 32}, {40, 33}, {41, 34}};

template <size_t N>
uint32_t Lookup(const CodePair (&table)[N], int64_t component, uint32_t otherwise) {
    for (const CodePair& pair : table)
        if (pair.component == component) return pair.code;
    return otherwise;
}

// Looks a key up without building a string.
const int64_t* Find(const AttributeMap& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Leaves the field alone when the key is absent. The cast has no range check: -1 put in an
// unsigned 32-bit field becomes 4294967295.
template <class Field>
void Take(const AttributeMap& map, std::string_view key, Field& field) {
    if (const int64_t* v = Find(map, key)) field = static_cast<Field>(*v);
}

// An absent key and a stored 0 look the same to the caller; use Find() where the difference
// matters.
int64_t ValueOr0(const AttributeMap& map, std::string_view key) {
    const int64_t* v = Find(map, key);
    return v ? *v : 0;
}

// Composes the capture time as local time; the C runtime decides whether daylight saving
// applies, so that breaking the result down again (QMV, QM PS) gives back the same clock time.
uint32_t ComposeLocalTime(const AttributeMap& map) {
    const int64_t year = ValueOr0(map, "year");
    // 0 is the value of frame_time that DescribeFrame takes as no capture time.
    if (year == 0) return 0;
    // frame_time holds seconds since 1970 in 32 bits: years outside 1970-2106 cannot be told.
    if (year < 1970 || year > 2106) return 0;
    // The clamp keeps the narrowing to int and the subtraction for the month from overflowing.
    // Values merely out of range are left to mktime, which carries them over: month 13 of 2023
    // becomes January 2024.
    const auto field = [&map](const char* key) {
        const int64_t v = ValueOr0(map, key);
        return static_cast<int>(v < -100000 ? -100000 : v > 100000 ? 100000 : v);
    };
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = field("month") - 1;
    t.tm_mday = field("day");
    t.tm_hour = field("hour");
    t.tm_min = field("minute");
    t.tm_sec = field("second");
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    // mktime gives -1 on failure, and a local time early on 1 January 1970 can fall before the
    // epoch in zones east of UTC. Negative values are ruled out before the unsigned comparison,
    // which then catches the part of 2106 that 32 bits cannot hold.
    if (seconds == static_cast<std::time_t>(-1) || seconds < 0 ||
        static_cast<uint64_t>(seconds) > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(seconds);
}

void TakeBlocks(const AttributeMap& map, TranslatedFrame& out) {
    SGFrameInfo& f = out.info;
    if (f.n_slice == 0 || f.m_slice == 0) return;
    // Multiplied in 64 bits because a 65536 by 65536 grid would wrap to 0 in 32 bits and pass the
    // limit below.
    const uint64_t count = uint64_t(f.n_slice) * f.m_slice;
    // A grid larger than any record can carry is passed on without a list, as if no block
    // positions had been given.
    if (count > kMaxFrameBlocks) return;
    // The longest key is "blockdata_offset_" with two digits, as count is at most 15: 17 + 2
    // characters and the terminator take 20 bytes.
    char key[32];
    for (uint32_t i = 0; i < count; ++i) {
        SGBlockPos& b = out.blocks[i];
        b = SGBlockPos{};
        // Keys count from 1 and the array from 0, so blocks[0] comes from "blockpos_top_1". The
        // returned view points into the shared key buffer and is valid only until the next call,
        // so each one is used at once.
        const auto keyed = [&](const char* prefix) {
            const int n = std::snprintf(key, sizeof key, "%s%u", prefix, i + 1);
            return std::string_view(key, n > 0 ? static_cast<size_t>(n) : 0);
        };
        Take(map, keyed("blockpos_top_"), b.top);
        Take(map, keyed("blockpos_left_"), b.left);
        Take(map, keyed("blockpos_right_"), b.right);
        Take(map, keyed("blockpos_bottom_"), b.bottom);
        Take(map, keyed("blockdata_offset_"), b.data_offset);
    }
    f.block_flag = 1;
    // The list is not a separate allocation: `out` must live as long as anyone reads the
    // descriptor.
    f.block_list = out.blocks;
}

}  // namespace

uint32_t TranslateFrameType(int64_t code) {
    switch (code) {
        case 'V':
            return SG_FRAME_VIDEO;
        case 'A':
            return SG_FRAME_AUDIO;
        case 'X':
            return SG_FRAME_DATA;
        default:
            return 0;
    }
}

uint32_t TranslateFrameSubType(int64_t code) { return Lookup(kSubTypes, code, 21); }

uint32_t TranslateEncodeType(int64_t code) { return Lookup(kEncodeTypes, code, 0); }

// A false return can leave the map holding "frametype" alone, so its content is to be used only
// after true.
bool DescribeFrame(const SGFrameInfo& f, AttributeMap& out) {
    out.clear();
    static constexpr char kFrameTypes[] = {0, 'V', 'A', 'X'};
    // Also guards the index into kFrameTypes, whose entry 0 is just a filler.
    if (f.frame_type == 0 || f.frame_type > 3) return false;
    out["frametype"] = kFrameTypes[f.frame_type];
    const auto inverse = [](const auto& table, uint32_t code) -> int64_t {
        for (const CodePair& pair : table)
            if (pair.code == code) return pair.component;
        return -1;
    };
    // The encode table cannot be read backwards like kSubTypes: code 9 belongs to both component 6
    // and component 23. The frame type passed along tells video from audio.
    const MediaCode* code = FindMediaCode(f.frame_type, f.encode_type);
    if (!code || code->componentCode == 0) return false;
    out["encodetype"] = code->componentCode;
    if (f.frame_type == SG_FRAME_VIDEO) {
        const int64_t sub = inverse(kSubTypes, f.frame_sub_type);
        // A sub type outside the table is left out, and TranslateAttributes then turns the missing
        // key into 21.
        if (sub >= 0) out["framesubtype"] = sub;
        out["width"] = f.width;
        out["height"] = f.height;
        out["rate"] = f.frame_rate;
        if (f.deinterlace) out["deinterlace"] = f.deinterlace;
    } else if (f.frame_type == SG_FRAME_AUDIO) {
        out["samplespersec"] = f.sample_rate;
        out["bitspersample"] = f.bits_per_sample;
        out["channels"] = f.channels;
        out["bitrate"] = f.bitrate;
    }
    out["timestamp"] = f.timestamp;
    if (f.encrypt_length) {
        out["encryptoffset"] = f.encrypt_offset;
        out["encryptlength"] = f.encrypt_length;
    }
    if (f.frame_time) {
        std::tm t{};
        // If the time cannot be broken down, all six keys stay out, and ComposeLocalTime reads the
        // missing year as no capture time.
        if (Plinto::localTime(f.frame_time, &t)) {
            out["year"] = t.tm_year + 1900;
            out["month"] = t.tm_mon + 1;
            out["day"] = t.tm_mday;
            out["hour"] = t.tm_hour;
            out["minute"] = t.tm_min;
            out["second"] = t.tm_sec;
        }
    }
    return true;
}

void TranslateAttributes(const AttributeMap& map, const void* data, uint32_t length,
                         TranslatedFrame& out) {
    // Clears what an earlier frame left, since the Take() calls below do not touch a field whose
    // key is missing.
    out.info = SGFrameInfo{};
    SGFrameInfo& f = out.info;
    f.struct_size = sizeof(SGFrameInfo);
    // The packagers take the bytes as the C interface hands them over.
    f.frame_pointer = static_cast<uint8_t*>(const_cast<void*>(data));
    // The bytes are not copied, so the caller's buffer must stay valid while the descriptor is in
    // use.
    f.frame_size = length;
    f.frame_type = TranslateFrameType(ValueOr0(map, "frametype"));
    f.frame_sub_type = TranslateFrameSubType(ValueOr0(map, "framesubtype"));
    f.encode_type = TranslateEncodeType(ValueOr0(map, "encodetype"));
    Take(map, "timestamp", f.timestamp);
    f.frame_time = ComposeLocalTime(map);
    Take(map, "tpcompanytype", f.company_type);
    Take(map, "tpstreamheaderlen", f.stream_header_len);
    // Relies on frame_type being translated above. Keys of the other kind are ignored, so "width"
    // on an audio frame has no effect.
    if (f.frame_type == SG_FRAME_AUDIO) {
        Take(map, "samplespersec", f.sample_rate);
        Take(map, "bitspersample", f.bits_per_sample);
        Take(map, "channels", f.channels);
        Take(map, "bitrate", f.bitrate);
    } else if (f.frame_type == SG_FRAME_VIDEO) {
        Take(map, "width", f.width);
        Take(map, "height", f.height);
        Take(map, "rate", f.frame_rate);
        Take(map, "deinterlace", f.deinterlace);
    }
    Take(map, "n_slice", f.n_slice);
    Take(map, "m_slice", f.m_slice);
    // Has to follow the two slice counts, which it reads from the descriptor and not from the map.
    TakeBlocks(map, out);
    // The span QMV encrypts once a key is set; the frame record has no other way in here.
    Take(map, "encryptoffset", f.encrypt_offset);
    Take(map, "encryptlength", f.encrypt_length);
    Take(map, "rotationangle", f.rotation_angle);
    Take(map, "matotalchannels", f.ma_total_channels);
    Take(map, "macurchannel", f.ma_cur_channel);
}

}  // namespace Bundlex
}  // namespace Orvane
