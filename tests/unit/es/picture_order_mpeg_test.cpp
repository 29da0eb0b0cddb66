// Picture order of MPEG-2 video (temporal_reference within its group of pictures, ISO/IEC
// 13818-2 6.3.9) and MPEG-4 Visual (VOP times, ISO/IEC 14496-2 6.3.5) on streams built header
// by header.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "es/picture_order.h"
#include "unit/es/bit_writer.h"

namespace {

using namespace Orvane::Bundlex;

std::vector<uint8_t> StartCode(uint8_t code, const bxtest::BitWriter& w) {
    // Sized once (GCC 12 at -O3 warns about growing a vector made from a short literal).
    std::vector<uint8_t> out(4 + w.bytes().size());
    out[2] = 1;
    out[3] = code;
    std::copy(w.bytes().begin(), w.bytes().end(), out.begin() + 4);
    return out;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

struct Want {
    int64_t order;
    int32_t reorder;
    uint32_t delay;
    uint32_t issues = 0;
    bool secondField = false;
};

void Check(CPictureOrder& order, const std::vector<uint8_t>& frame, const Want& want,
           const std::string& where) {
    const PictureOrder r = order.Feed(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(r.order, want.order) << where;
    EXPECT_EQ(r.reorder, want.reorder) << where;
    EXPECT_EQ(r.delay, want.delay) << where;
    EXPECT_EQ(r.issues, want.issues) << where;
    EXPECT_EQ(r.secondField, want.secondField) << where;
    const int32_t offset = (want.issues & kOrderUnplaced) ? 0 : want.reorder + int32_t(want.delay);
    EXPECT_EQ(r.offset, offset) << where;
}

// ---- MPEG-2 video ----

struct Mpeg2Pic {
    char type;               // I, P, B
    uint32_t tr;             // temporal_reference
    char group = 0;          // group of pictures header before it: c closed, o open, b broken link
    bool sequence = false;   // sequence header (and extension) before it
    uint32_t structure = 3;  // 1 top field, 2 bottom field, 3 frame
};

struct Mpeg2Stream {
    int lowDelay = 0;  // -1: MPEG-1, no sequence extension
};

std::vector<uint8_t> Mpeg2Frame(const Mpeg2Stream& s, const Mpeg2Pic& pic) {
    std::vector<uint8_t> f;
    if (pic.sequence) {
        bxtest::BitWriter h;  // sequence_header
        h.Bits(320, 12);
        h.Bits(240, 12);
        h.Bits(1, 4);
        h.Bits(3, 4);
        h.Bits(5000, 18);
        h.Bit(1);
        h.Bits(112, 10);
        h.Bits(0, 3);
        Append(f, StartCode(0xB3, h));
        if (s.lowDelay >= 0) {
            bxtest::BitWriter e;  // sequence_extension
            e.Bits(1, 4);
            e.Bits(0x48, 8);  // Main profile, Main level
            e.Bit(1);
            e.Bits(1, 2);
            e.Bits(0, 4);
            e.Bits(0, 12);
            e.Bit(1);
            e.Bits(0, 8);
            e.Bit(s.lowDelay);
            e.Bits(0, 7);
            Append(f, StartCode(0xB5, e));
        }
    }
    if (pic.group) {
        bxtest::BitWriter g;
        g.Bits(0, 25);  // time_code
        g.Bit(pic.group == 'c');
        g.Bit(pic.group == 'b');
        g.Bits(0, 5);
        Append(f, StartCode(0xB8, g));
    }
    const uint32_t codingType = pic.type == 'I' ? 1 : pic.type == 'P' ? 2 : 3;
    bxtest::BitWriter p;
    p.Bits(pic.tr, 10);
    p.Bits(codingType, 3);
    p.Bits(0xFFFF, 16);  // vbv_delay
    if (codingType >= 2) p.Bits(0x7, 4);
    if (codingType == 3) p.Bits(0x7, 4);
    p.Bit(0);  // extra_bit_picture
    Append(f, StartCode(0x00, p));
    if (s.lowDelay >= 0) {
        bxtest::BitWriter x;  // picture_coding_extension
        x.Bits(8, 4);
        x.Bits(0xFFFF, 16);
        x.Bits(0, 2);
        x.Bits(pic.structure, 2);
        x.Bits(0x0C, 8);
        x.Bits(0, 8);
        Append(f, StartCode(0xB5, x));
    }
    bxtest::BitWriter slice;
    slice.Bits(0xA5A5A5A5u, 32);
    Append(f, StartCode(0x01, slice));
    return f;
}

struct Mpeg2Row {
    Mpeg2Pic pic;
    Want want;
};

struct Mpeg2Case {
    const char* name;
    Mpeg2Stream stream;
    std::vector<Mpeg2Row> rows;
};

void PrintTo(const Mpeg2Case& c, std::ostream* os) { *os << c.name; }

class Mpeg2PictureOrder : public ::testing::TestWithParam<Mpeg2Case> {};

TEST_P(Mpeg2PictureOrder, TemporalReferences) {
    const Mpeg2Case& c = GetParam();
    CPictureOrder order(PictureCodec::kMpeg2);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        Mpeg2Pic pic = c.rows[i].pic;
        pic.sequence = pic.sequence || i == 0;
        Check(order, Mpeg2Frame(c.stream, pic), c.rows[i].want, "picture " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Mpeg2PictureOrder,
    ::testing::Values(
        // Two B pictures between anchors; the second group is open: its first two B pictures
        // are shown before its I picture, after the pictures of the first group.
        Mpeg2Case{"open_groups",
                  {},
                  {{{'I', 0, 'c'}, {0, 0, 1}},
                   {{'P', 3}, {3, 2, 1}},
                   {{'B', 1}, {1, -1, 1}},
                   {{'B', 2}, {2, -1, 1}},
                   {{'P', 6}, {6, 2, 1}},
                   {{'B', 4}, {4, -1, 1}},
                   {{'B', 5}, {5, -1, 1}},
                   {{'I', 2, 'o', true}, {2, 2, 1}},
                   {{'B', 0}, {0, -1, 1}},
                   {{'B', 1}, {1, -1, 1}},
                   {{'P', 5}, {5, 2, 1}},
                   {{'B', 3}, {3, -1, 1}},
                   {{'B', 4}, {4, -1, 1}}}},
        // Begun at an open group: its leading B pictures lack their forward reference and
        // are dropped; the I picture is shown first and the rest follow a slot later each.
        Mpeg2Case{"starts_with_open_group",
                  {},
                  {{{'I', 2, 'o'}, {2, 0, 1}},
                   {{'B', 0}, {0, -1, 1, kOrderUndecodable}},
                   {{'B', 1}, {1, -1, 1, kOrderUndecodable}},
                   {{'P', 5}, {5, 2, 1}},
                   {{'B', 3}, {3, -1, 1}},
                   {{'B', 4}, {4, -1, 1}}}},
        // broken_link: the leading B pictures of that group are dropped too.
        Mpeg2Case{"broken_link",
                  {},
                  {{{'I', 0, 'c'}, {0, 0, 1}},
                   {{'P', 3}, {3, 2, 1}},
                   {{'B', 1}, {1, -1, 1}},
                   {{'B', 2}, {2, -1, 1}},
                   {{'I', 2, 'b', true}, {2, 0, 1}},
                   {{'B', 0}, {0, -1, 1, kOrderUndecodable}},
                   {{'B', 1}, {1, -1, 1, kOrderUndecodable}},
                   {{'P', 5}, {5, 2, 1}},
                   {{'B', 3}, {3, -1, 1}}}},
        // Without group headers temporal_reference runs on modulo 1024.
        Mpeg2Case{"wraps_without_groups",
                  {},
                  {{{'I', 1020}, {1020, 0, 1}},
                   {{'P', 1023}, {1023, 2, 1}},
                   {{'B', 1021}, {1021, -1, 1}},
                   {{'B', 1022}, {1022, -1, 1}},
                   {{'P', 2}, {1026, 2, 1}},
                   {{'B', 0}, {1024, -1, 1}},
                   {{'B', 1}, {1025, -1, 1}}}},
        // low_delay: no B pictures, no delay.
        Mpeg2Case{"low_delay",
                  {1},
                  {{{'I', 0, 'c'}, {0, 0, 0}}, {{'P', 1}, {1, 0, 0}}, {{'P', 2}, {2, 0, 0}}}},
        // MPEG-1 has no low_delay: B pictures may come, one frame of delay.
        Mpeg2Case{"mpeg1",
                  {-1},
                  {{{'I', 0, 'c'}, {0, 0, 1}},
                   {{'P', 2}, {2, 1, 1}},
                   {{'B', 1}, {1, -1, 1}},
                   {{'P', 4}, {4, 1, 1}}}},
        // Field pictures handed over one by one: the second field of each frame takes no
        // position of its own.
        Mpeg2Case{"field_pictures",
                  {},
                  {{{'I', 0, 'c', false, 1}, {0, 0, 1}},
                   {{'P', 0, 0, false, 2}, {0, 0, 1, 0, true}},
                   {{'P', 2, 0, false, 1}, {2, 1, 1}},
                   {{'P', 2, 0, false, 2}, {2, 1, 1, 0, true}},
                   {{'B', 1, 0, false, 2}, {1, -1, 1}},
                   {{'B', 1, 0, false, 1}, {1, -1, 1, 0, true}}}},
        // Pictures before the first I picture have nothing to be decoded from.
        Mpeg2Case{"starts_with_p",
                  {},
                  {{{'P', 3}, {3, -1, 1, kOrderUndecodable}},
                   {{'B', 1}, {1, -1, 1, kOrderUndecodable}},
                   {{'I', 0, 'c', true}, {0, 0, 1}},
                   {{'P', 3}, {3, 2, 1}}}}),
    [](const ::testing::TestParamInfo<Mpeg2Case>& info) { return std::string(info.param.name); });

TEST(Mpeg2PictureOrderBadInput, FramesWithoutAReadablePictureHeaderAreUnparsed) {
    CPictureOrder order(PictureCodec::kMpeg2);
    Check(order, Mpeg2Frame({}, {'I', 0, 'c', true}), {0, 0, 1}, "I");
    std::vector<uint8_t> cut = Mpeg2Frame({}, {'P', 3});
    cut.resize(5);  // start code and one byte of the picture header
    Check(order, cut, {0, -1, 1, kOrderUnparsed}, "cut picture header");
    const std::vector<uint8_t> slicesOnly = {0, 0, 1, 1, 0xA5, 0xA5, 0, 0, 1, 2, 0x5A};
    Check(order, slicesOnly, {0, -1, 1, kOrderUnparsed}, "slices only");
    // A coding type outside 1..4.
    std::vector<uint8_t> bad = Mpeg2Frame({}, {'P', 3});
    bad[5] = static_cast<uint8_t>((bad[5] & 0xC7) | (7 << 3));
    Check(order, bad, {0, -1, 1, kOrderUnparsed}, "coding type 7");
    Check(order, Mpeg2Frame({}, {'P', 3}), {3, -1, 1}, "P");
}

// ---- MPEG-4 Visual ----

struct VolParams {
    uint32_t objectType = 17;  // Advanced Simple
    int lowDelay = 0;          // -1: no vol_control_parameters
    uint32_t resolution = 25;
    uint32_t fixedIncrement = 0;  // fixed_vop_rate when not 0
};

uint32_t IncrementBits(uint32_t resolution) {
    uint32_t bits = 1;
    while ((1u << bits) < resolution) ++bits;
    return bits;
}

std::vector<uint8_t> Vol(const VolParams& v) {
    bxtest::BitWriter w;
    w.Bit(0);  // random_accessible_vol
    w.Bits(v.objectType, 8);
    w.Bit(0);      // is_object_layer_identifier
    w.Bits(1, 4);  // aspect_ratio_info: square
    w.Bit(v.lowDelay >= 0);
    if (v.lowDelay >= 0) {
        w.Bits(1, 2);
        w.Bit(v.lowDelay);
        w.Bit(0);  // vbv_parameters
    }
    w.Bits(0, 2);  // rectangular
    w.Bit(1);
    w.Bits(v.resolution, 16);
    w.Bit(1);
    w.Bit(v.fixedIncrement != 0);
    if (v.fixedIncrement != 0) w.Bits(v.fixedIncrement, IncrementBits(v.resolution));
    w.Bit(1);
    w.Bits(320, 13);
    w.Bit(1);
    w.Bits(240, 13);
    w.Bit(1);
    w.Bits(0, 24);  // interlaced, obmc_disable, ... as zeros
    return StartCode(0x20, w);
}

std::vector<uint8_t> Gov(uint32_t seconds) {
    bxtest::BitWriter w;
    w.Bits(seconds / 3600, 5);
    w.Bits(seconds / 60 % 60, 6);
    w.Bit(1);
    w.Bits(seconds % 60, 6);
    w.Bits(0, 6);  // closed_gov, broken_link, stuffing
    return StartCode(0xB3, w);
}

struct Vop {
    char type;         // I, P, B
    uint32_t seconds;  // modulo_time_base
    uint32_t increment;
    int govSeconds = -1;  // a GOV header with this time code before it
};

std::vector<uint8_t> VopFrame(const VolParams& v, const Vop& vop, bool withVol) {
    std::vector<uint8_t> f;
    if (withVol) Append(f, Vol(v));
    if (vop.govSeconds >= 0) Append(f, Gov(static_cast<uint32_t>(vop.govSeconds)));
    bxtest::BitWriter w;
    w.Bits(vop.type == 'I' ? 0 : vop.type == 'P' ? 1 : 2, 2);
    for (uint32_t i = 0; i < vop.seconds; ++i) w.Bit(1);
    w.Bit(0);
    w.Bit(1);  // marker_bit
    w.Bits(vop.increment, IncrementBits(v.resolution));
    w.Bit(1);
    w.Bit(1);  // vop_coded
    w.Bits(0xA5A5A5A5u, 32);
    Append(f, StartCode(0xB6, w));
    return f;
}

struct VopRow {
    Vop vop;
    Want want;
};

struct Mpeg4Case {
    const char* name;
    VolParams vol;
    uint32_t fps;  // SetFrameRate
    std::vector<VopRow> rows;
};

void PrintTo(const Mpeg4Case& c, std::ostream* os) { *os << c.name; }

class Mpeg4PictureOrder : public ::testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4PictureOrder, VopTimes) {
    const Mpeg4Case& c = GetParam();
    CPictureOrder order(PictureCodec::kMpeg4);
    order.SetFrameRate(c.fps);
    for (size_t i = 0; i < c.rows.size(); ++i)
        Check(order, VopFrame(c.vol, c.rows[i].vop, i == 0), c.rows[i].want,
              "VOP " + std::to_string(i));
}

VolParams Ntsc(uint32_t fixedIncrement) {
    VolParams v;
    v.resolution = 30000;
    v.fixedIncrement = fixedIncrement;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Mpeg4PictureOrder,
    ::testing::Values(
        // ffmpeg's VOPs: 25 ticks a second, one a frame, two B-VOPs between anchors.
        Mpeg4Case{"b_vops",
                  {},
                  0,
                  {{{'I', 0, 0}, {0, 0, 1}},
                   {{'P', 0, 3}, {3, 2, 1}},
                   {{'B', 0, 1}, {1, -1, 1}},
                   {{'B', 0, 2}, {2, -1, 1}},
                   {{'P', 0, 6}, {6, 2, 1}},
                   {{'B', 0, 4}, {4, -1, 1}},
                   {{'B', 0, 5}, {5, -1, 1}}}},
        // modulo_time_base: an anchor counts its seconds from the anchor before it, a B-VOP
        // from the anchor before that one.
        Mpeg4Case{"seconds_roll_over",
                  {},
                  0,
                  {{{'I', 0, 21}, {21, 0, 1}},
                   {{'P', 0, 24}, {24, 2, 1}},
                   {{'B', 0, 22}, {22, -1, 1}},
                   {{'B', 0, 23}, {23, -1, 1}},
                   {{'P', 1, 2}, {27, 2, 1}},
                   {{'B', 1, 0}, {25, -1, 1}},
                   {{'B', 1, 1}, {26, -1, 1}},
                   {{'P', 0, 5}, {30, 2, 1}},
                   {{'B', 0, 3}, {28, -1, 1}},
                   {{'B', 0, 4}, {29, -1, 1}}}},
        // A GOV header sets the time base from its time code.
        Mpeg4Case{"gov_time_code",
                  {},
                  0,
                  {{{'I', 0, 0, 10}, {250, 0, 1}},
                   {{'P', 0, 3}, {253, 2, 1}},
                   {{'B', 0, 1}, {251, -1, 1}},
                   {{'B', 0, 2}, {252, -1, 1}},
                   {{'I', 0, 6, 10}, {256, 2, 1}},
                   {{'B', 0, 4}, {254, -1, 1}},
                   {{'B', 0, 5}, {255, -1, 1}}}},
        // B-VOPs right behind the first I-VOP but shown before it lack an earlier anchor.
        Mpeg4Case{"starts_with_b_vops",
                  {},
                  0,
                  {{{'I', 0, 3}, {3, 0, 1}},
                   {{'B', 0, 1}, {1, -1, 1, kOrderUndecodable}},
                   {{'B', 0, 2}, {2, -1, 1, kOrderUndecodable}},
                   {{'P', 0, 6}, {6, 2, 1}},
                   {{'B', 0, 4}, {4, -1, 1}},
                   {{'B', 0, 5}, {5, -1, 1}}}},
        Mpeg4Case{"low_delay",
                  {1, 1, 25, 0},
                  0,
                  {{{'I', 0, 0}, {0, 0, 0}}, {{'P', 0, 1}, {1, 0, 0}}, {{'P', 0, 2}, {2, 0, 0}}}},
        // The Simple object type has no B-VOPs, so no delay without vol_control_parameters.
        Mpeg4Case{"simple_without_control_parameters",
                  {1, -1, 25, 0},
                  0,
                  {{{'I', 0, 0}, {0, 0, 0}}, {{'P', 0, 1}, {1, 0, 0}}}},
        // fixed_vop_rate fixes the step: 1001 ticks of 30000.
        Mpeg4Case{"fixed_vop_rate",
                  Ntsc(1001),
                  0,
                  {{{'I', 0, 0}, {0, 0, 1}},
                   {{'P', 0, 3003}, {3003, 2, 1}},
                   {{'B', 0, 1001}, {1001, -1, 1}},
                   {{'B', 0, 2002}, {2002, -1, 1}},
                   {{'P', 0, 6006}, {6006, 2, 1}}}},
        // Without it the frame rate given by the caller tells the step ...
        Mpeg4Case{"frame_rate_given",
                  Ntsc(0),
                  30,
                  {{{'I', 0, 0}, {0, 0, 1}},
                   {{'P', 0, 3000}, {3000, 2, 1}},
                   {{'B', 0, 1000}, {1000, -1, 1}},
                   {{'B', 0, 2000}, {2000, -1, 1}}}},
        // ... or the stream does, from its first B-VOP on: the P-VOP before it was placed
        // with the wrong step, which the notice says.
        Mpeg4Case{"step_learnt",
                  Ntsc(0),
                  0,
                  {{{'I', 0, 0}, {0, 0, 1}},
                   {{'P', 0, 3000}, {3000, 0, 1}},
                   {{'B', 0, 1000}, {1000, -1, 1, kOrderStepChanged}},
                   {{'B', 0, 2000}, {2000, -1, 1}},
                   {{'P', 0, 6000}, {6000, 2, 1}},
                   {{'B', 0, 4000}, {4000, -1, 1}}}},
        // Times that run back at an I-VOP (a spliced stream) begin a new run there.
        Mpeg4Case{"time_runs_back",
                  {},
                  0,
                  {{{'I', 0, 10}, {10, 0, 1}},
                   {{'P', 0, 12}, {12, 1, 1}},
                   {{'B', 0, 11}, {11, -1, 1}},
                   {{'I', 0, 2, 0}, {2, 0, 1}},
                   {{'P', 0, 4}, {4, 1, 1}},
                   {{'B', 0, 3}, {3, -1, 1}}}}),
    [](const ::testing::TestParamInfo<Mpeg4Case>& info) { return std::string(info.param.name); });

TEST(Mpeg4PictureOrderBadInput, VopsBeforeAVolOrCutShortAreUnparsed) {
    const VolParams v;
    CPictureOrder order(PictureCodec::kMpeg4);
    Check(order, VopFrame(v, {'I', 0, 0}, false), {0, 0, 0, kOrderUnparsed}, "no VOL yet");
    Check(order, VopFrame(v, {'I', 0, 0}, true), {0, 0, 1}, "I");
    std::vector<uint8_t> cut = VopFrame(v, {'P', 0, 3}, false);
    cut.resize(5);
    Check(order, cut, {0, -1, 1, kOrderUnparsed}, "cut VOP header");
    Check(order, VopFrame(v, {'P', 0, 3}, false), {3, 1, 1}, "P");
}

}  // namespace
