// CAvcConvert: start code to length prefix conversion, parameter-set extraction and the SPS
// aspect ratio, on hand-built and x264-made parameter sets.
#include "es/avc_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/delivery_log.h"

namespace {

using Orvane::Bundlex::CAvcConvert;
using Orvane::Bundlex::VideoAspectRatio;
using Bytes = std::vector<uint8_t>;

// Appends the parts in order with no separator, so a start code and the unit behind it are written
// as two parts.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// This code is as long as the 4-byte length that replaces it, so converting a unit behind it keeps
// the size; behind the 3-byte code below, the output grows by one byte.
const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSc3 = {0, 0, 1};

// The size of dst is passed as the capacity, so callers must size it first: an empty vector counts
// as no room. The result is the number of bytes written, or -1 for a bad destination.
int32_t Convert(const Bytes& src, Bytes& dst) {
    return CAvcConvert().ConvertToLengthPrefixed(src.data(), static_cast<uint32_t>(src.size()),
                                                 dst.data(), static_cast<uint32_t>(dst.size()));
}

TEST(AvcConvert, StartCodesBecomeBigEndianLengths) {
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x21};
    const Bytes sei = {0x06, 0x05, 0x11};
    struct Case {
        const char* name;
        Bytes src;
        Bytes expected;
    } cases[] = {
        {"one unit behind a 4-byte start code", Cat({kSc4, idr}), Cat({{0, 0, 0, 5}, idr})},
        {"two units, the second behind 00 00 01", Cat({kSc4, sei, kSc3, idr}),
         Cat({{0, 0, 0, 3}, sei, {0, 0, 0, 5}, idr})},
        {"leading bytes are dropped", Cat({{0x12, 0x34, 0x00}, kSc3, idr}),
         Cat({{0, 0, 0, 5}, idr})},
        {"00 00 01 in the last three bytes is data",
         Cat({kSc4, {0x09, 0x10, 0x00, 0x00, 0x01}}),
         {0, 0, 0, 5, 0x09, 0x10, 0x00, 0x00, 0x01}},
        {"no start code", {0x65, 0x01, 0x02, 0x03, 0x04}, {}},
    };
    for (const Case& c : cases) {
        // The filler is not zero, so a length prefix whose zero bytes were never written cannot
        // pass as correct. 64 bytes exceed every expected output, so capacity plays no part here.
        Bytes dst(64, 0xEE);
        const int32_t n = Convert(c.src, dst);
        // Fatal on purpose: a negative n would make the iterator range below invalid.
        ASSERT_GE(n, 0) << c.name;
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + n), c.expected) << c.name;
    }
}

TEST(AvcConvert, ConversionStopsBeforeAUnitThatDoesNotFit) {
    const Bytes src = Cat({kSc4, {0x67, 1, 2}, kSc4, {0x68, 3}, kSc4, {0x65, 4, 5, 6, 7}});
    Bytes dst(7 + 6 + 8 - 1);  // one byte short of the third unit
    // The first two units take 4 + 3 and 4 + 2 bytes, 13 in all. The third needs 4 + 5, and
    // nothing of it is counted, not even its length prefix.
    EXPECT_EQ(Convert(src, dst), 13);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 13),
              Bytes({0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3}));
    // Too small even for one length prefix. The result is 0 and not -1, which is kept for a null
    // or zero-sized destination.
    Bytes tiny(3);
    EXPECT_EQ(Convert(src, tiny), 0);
}

TEST(AvcConvert, ConversionArgumentsAndShortSources) {
    CAvcConvert c;
    Bytes dst(16);
    const Bytes sc = {0, 0, 1};
    EXPECT_EQ(c.ConvertToLengthPrefixed(sc.data(), 3, nullptr, 16), -1);
    EXPECT_EQ(c.ConvertToLengthPrefixed(sc.data(), 3, dst.data(), 0), -1);
    // Up to three bytes can hold a start code at most and no unit behind it, so the result is an
    // empty conversion and not an error.
    for (uint32_t n = 0; n <= 3; ++n)
        EXPECT_EQ(c.ConvertToLengthPrefixed(sc.data(), n, dst.data(), 16), 0);
    // A null source counts as empty whatever size is passed, while a null destination is an error.
    EXPECT_EQ(c.ConvertToLengthPrefixed(nullptr, 100, dst.data(), 16), 0);
}

// Source and destination may be the same buffer here because each 4-byte start code gives way to a
// 4-byte length: every unit keeps its offset and no unread byte is overwritten.
TEST(AvcConvert, InPlaceConversionOfFourByteStartCodes) {
    Bytes frame = Cat({kSc4, {0x67, 1, 2}, kSc4, {0x68, 3}, kSc4, {0x65, 4, 5, 6, 7}});
    const int32_t n =
        CAvcConvert().ConvertToLengthPrefixed(frame.data(), static_cast<uint32_t>(frame.size()),
                                              frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_EQ(n, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(frame,
              Bytes({0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 5, 0x65, 4, 5, 6, 7}));
}

TEST(AvcConvert, ExtractsTheParameterSets) {
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xAB};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes frame = Cat({kSc4, {0x09, 0xF0}, kSc4, sps, kSc3, pps});
    CAvcConvert c;
    Bytes dst(16);
    const uint32_t size = static_cast<uint32_t>(frame.size());
    // The delimiter unit (0x09) is passed over and the SPS ends where the 3-byte start code of the
    // PPS begins. The copy keeps the 0x67 header but not the start code.
    ASSERT_EQ(c.ExtractSPS(frame.data(), size, dst.data(), 16), 5);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 5), sps);
    // The PPS is the last unit: it runs to the end of the frame.
    ASSERT_EQ(c.ExtractPPS(frame.data(), size, dst.data(), 16), 4);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), pps);
    EXPECT_EQ(c.ExtractPPS(frame.data(), size, dst.data(), 3), 0);  // does not fit
    // A missing or zero-sized destination gives -1, while a unit that is absent or too large for
    // the destination gives 0.
    EXPECT_EQ(c.ExtractPPS(frame.data(), size, nullptr, 16), -1);
    EXPECT_EQ(c.ExtractSPS(frame.data(), size, dst.data(), 0), -1);
    const Bytes noSps = Cat({kSc4, pps});
    EXPECT_EQ(c.ExtractSPS(noSps.data(), static_cast<uint32_t>(noSps.size()), dst.data(), 16), 0);
    // A start code whose header byte would lie past the end holds no unit.
    const Bytes cut = {0x11, 0x00, 0x00, 0x01};
    EXPECT_EQ(c.ExtractSPS(cut.data(), 4, dst.data(), 16), 0);
    // These three bytes hold the header of an SPS but no start code, so no unit is found.
    EXPECT_EQ(c.ExtractSPS(sps.data(), 3, dst.data(), 16), 0);
}

// seq_parameter_set_data() written field by field, then escaped with emulation prevention
// bytes and put behind a start code, as an encoder would.
class SpsWriter {
public:
    // Writes the low n bits of v, highest first; Bits(3, 6) appends 1, 1, 0. With n = 0 nothing is
    // written, which UE(0) relies on. n must not exceed 64, the width of v.
    void Bits(uint32_t n, uint64_t v) {
        for (uint32_t i = n; i-- > 0;) m_bits.push_back(static_cast<bool>((v >> i) & 1));
    }
    // Exp-Golomb ue(v): len is the position of the highest 1 bit of v + 1, and the code is len
    // zeros followed by v + 1 in len + 1 bits. For v = 6, x is 7 (111), len is 2 and the code is
    // 00111. The largest 64-bit v is not allowed, as x would wrap to 0.
    void UE(uint64_t v) {
        const uint64_t x = v + 1;
        uint32_t len = 0;
        while ((x >> len) > 1) ++len;
        Bits(len, 0);
        Bits(len + 1, x);
    }
    // Maps signed values to ue(v) in the order 0, 1, -1, 2, -2: positive v becomes 2v - 1 and the
    // others become -2v, so 2 gives 3 and -3 gives 6.
    void SE(int64_t v) { UE(v > 0 ? 2 * uint64_t(v) - 1 : 2 * uint64_t(-v)); }
    // Works on a copy of the bits, so the writer itself is not changed. The stop bit always falls
    // in the last byte, which is therefore never zero and needs no escape after it.
    Bytes Nal() const {
        std::vector<bool> bits = m_bits;
        bits.push_back(true);  // rbsp_stop_one_bit
        while (bits.size() % 8) bits.push_back(false);
        Bytes rbsp;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>(b << 1 | bits[i + k]);
            rbsp.push_back(b);
        }
        Bytes nal = {0, 0, 0, 1, 0x67};
        // Counts the zero bytes at the end of the output so far. It can start at 0 because the
        // header byte 0x67 is not zero.
        int zeros = 0;
        for (uint8_t b : rbsp) {
            // After two zero bytes, a byte of 0 to 3 could form a start code or look like an
            // escape, so a 3 goes in front: 00 00 01 becomes 00 00 03 01.
            if (zeros >= 2 && b <= 3) {
                nal.push_back(3);
                // The inserted 3 breaks the run, so counting restarts with b: four zero bytes
                // become 00 00 03 00 00.
                zeros = 0;
            }
            nal.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

private:
    // One element per bit in writing order, without the unit header, the stop bit or escapes;
    // Nal() adds those.
    std::vector<bool> m_bits;
};

// The defaults describe a valid SPS with an explicit 4:3 ratio, and each test edits only what it
// is about. Some fields have no effect unless another selects them: chroma, depth and scaling need
// one of the profiles listed in BuildSps, pocLsbMinus4 needs pocType 0, pocCycle needs pocType 1,
// and sarW and sarH need idc 255.
struct SpsFields {
    uint32_t profile = 66;
    uint64_t spsId = 0;
    uint64_t chromaFormat = 1, lumaMinus8 = 0, chromaMinus8 = 0;
    bool scaling = false;
    uint64_t pocType = 0, pocLsbMinus4 = 2, pocCycle = 0;
    uint64_t width = 0, height = 0;
    bool vui = true, aspectPresent = true;
    uint32_t idc = 255, sarW = 4, sarH = 3;
};

// Writes the fields strictly in syntax order. Nothing in the stream marks where a field begins, so
// one missing or extra bit shifts all that follows and a parser would read a wrong ratio. Values
// are not checked, which lets tests build an SPS with out-of-range fields.
Bytes BuildSps(const SpsFields& f) {
    SpsWriter w;
    w.Bits(8, f.profile);
    w.Bits(8, 0);   // constraint flags, reserved
    w.Bits(8, 30);  // level_idc
    w.UE(f.spsId);
    // Only these profiles carry the chroma, bit depth and scaling fields; for any other, such as
    // 66, the stream goes straight from the SPS id to the frame number field.
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244 ||
        f.profile == 134 || f.profile == 139) {
        w.UE(f.chromaFormat);
        // The separate colour plane flag exists only for 4:4:4, chroma format 3.
        if (f.chromaFormat == 3) w.Bits(1, 0);
        w.UE(f.lumaMinus8);
        w.UE(f.chromaMinus8);
        w.Bits(1, 0);
        w.Bits(1, f.scaling);
        if (f.scaling) {
            // 4:4:4 has 8x8 lists for both chroma planes too, hence twelve in place of eight.
            const int lists = f.chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                w.Bits(1, 1);
                // The first six lists are 4x4 and the rest 8x8.
                const int size = i < 6 ? 16 : 64;
                // Entries are coded as differences from the previous one, starting from 8: -3
                // gives 5, +5 gives 10, and the zeros keep it at 10. No entry becomes 0, which
                // would end the list early, so a parser has to read all 16 or 64 codes.
                for (int j = 0; j < size; ++j) w.SE(j == 0 ? -3 : j == 1 ? 5 : 0);
            }
        }
    }
    w.UE(0);  // log2_max_frame_num_minus4
    w.UE(f.pocType);
    if (f.pocType == 0) w.UE(f.pocLsbMinus4);
    // Type 1 has a flag, two offsets and a counted list of offsets. The listed values start at -3
    // and rise by one, so their codes differ in length. Types other than 0 and 1 add nothing.
    if (f.pocType == 1) {
        w.Bits(1, 0);
        w.SE(-1);
        w.SE(2);
        w.UE(f.pocCycle);
        for (uint64_t i = 0; i < f.pocCycle; ++i) w.SE(int64_t(i) - 3);
    }
    w.UE(4);  // max_num_ref_frames
    w.Bits(1, 0);
    w.UE(f.width);
    w.UE(f.height);
    // With this flag set, the syntax leaves out the macroblock-adaptive flag, so the next bit is
    // already the direct 8x8 inference flag.
    w.Bits(1, 1);  // frame_mbs_only_flag
    w.Bits(1, 1);
    w.Bits(1, 0);  // frame_cropping_flag
    w.Bits(1, f.vui);
    if (f.vui) {
        w.Bits(1, f.aspectPresent);
        if (f.aspectPresent) {
            w.Bits(8, f.idc);
            if (f.idc == 255) {
                w.Bits(16, f.sarW);
                w.Bits(16, f.sarH);
            }
        }
        w.Bits(4, 0);  // overscan, video signal, chroma loc, timing: absent
    }
    return w.Nal();
}

// The start value 77:77 reveals a parse that leaves the output untouched. The return value must be
// 0 even when the SPS is malformed or cut; such input shows only as the ratio 0:0.
VideoAspectRatio Parse(const Bytes& sps) {
    VideoAspectRatio r{77, 77};
    EXPECT_EQ(CAvcConvert().ParseSPS(sps.data(), static_cast<uint32_t>(sps.size()), &r), 0);
    return r;
}

TEST(AvcConvertParseSps, AspectRatioFromTheVui) {
    struct Case {
        const char* name;
        void (*edit)(SpsFields&);
        uint32_t w, h;
    } cases[] = {
        {"extended SAR 4:3", [](SpsFields&) {}, 4, 3},
        {"extended SAR 64:45",
         [](SpsFields& f) {
             f.sarW = 64;
             f.sarH = 45;
         },
         64, 45},
        {"table value 4 is 16:11", [](SpsFields& f) { f.idc = 4; }, 16, 11},
        {"table value 13 is 160:99", [](SpsFields& f) { f.idc = 13; }, 160, 99},
        {"table value 16 is 2:1", [](SpsFields& f) { f.idc = 16; }, 2, 1},
        {"0 is unspecified", [](SpsFields& f) { f.idc = 0; }, 0, 0},
        {"17 is reserved", [](SpsFields& f) { f.idc = 17; }, 0, 0},
        {"254 is reserved", [](SpsFields& f) { f.idc = 254; }, 0, 0},
        {"extended SAR with a zero height", [](SpsFields& f) { f.sarH = 0; }, 0, 0},
        {"no VUI", [](SpsFields& f) { f.vui = false; }, 0, 0},
        {"VUI without aspect ratio", [](SpsFields& f) { f.aspectPresent = false; }, 0, 0},
        {"picture order type 1 with a cycle of 15",
         [](SpsFields& f) {
             // A cycle of 15 is still accepted; the out-of-range test below uses 16, which stops
             // the parse.
             f.pocType = 1;
             f.pocCycle = 15;
         },
         4, 3},
        {"picture order type 2", [](SpsFields& f) { f.pocType = 2; }, 4, 3},
        {"high profile 4:2:0 with scaling matrices",
         [](SpsFields& f) {
             // Eight lists put 6 * 16 + 2 * 64 = 224 codes ahead of the ratio, so a single
             // miscounted code would spoil it.
             f.profile = 100;
             f.scaling = true;
             f.idc = 2;
         },
         12, 11},
        {"high 4:4:4 with twelve scaling matrices",
         [](SpsFields& f) {
             // Chroma format 3 brings the extra plane flag as well as 6 * 16 + 6 * 64 = 480 list
             // codes.
             f.profile = 244;
             f.chromaFormat = 3;
             f.scaling = true;
             f.idc = 3;
         },
         10, 11},
        // The profiles added to 7.3.2.1.1 after the first editions carry the chroma fields.
        {"MFC High (134) with scaling matrices",
         [](SpsFields& f) {
             f.profile = 134;
             f.scaling = true;
             f.idc = 2;
         },
         12, 11},
        {"Enhanced Multiview Depth High (139)",
         [](SpsFields& f) {
             f.profile = 139;
             f.idc = 4;
         },
         16, 11},
        {"10-bit luma and chroma",
         [](SpsFields& f) {
             f.profile = 110;
             f.lumaMinus8 = 2;
             f.chromaMinus8 = 2;
         },
         4, 3},
    };
    for (const Case& c : cases) {
        SpsFields f;
        c.edit(f);
        const VideoAspectRatio r = Parse(BuildSps(f));
        EXPECT_EQ(r.sar_width, c.w) << c.name;
        EXPECT_EQ(r.sar_height, c.h) << c.name;
    }
}

TEST(AvcConvertParseSps, EmulationPreventionBytesInsideSarAreRemoved) {
    // sar_width 0x8000 and sar_height 1 hold a run of 30 zero bits, which needs an escape at
    // any bit alignment; each picture width shifts the alignment.
    for (uint64_t width = 0; width < 8; ++width) {
        SpsFields f;
        // The width code takes 1, 3, 5 or 7 bits for the values 0, 1 to 2, 3 to 6 and 7, which
        // moves the ratio to different bit positions.
        f.width = width;
        // At worst 7 of the 30 zero bits finish a started byte. The next 16 fill two zero bytes
        // and at least 6 more begin the third, which is then 3 or less and must be escaped.
        f.sarW = 0x8000;
        f.sarH = 0x0001;
        const Bytes sps = BuildSps(f);
        int escapes = 0;
        for (size_t i = 0; i + 2 < sps.size(); ++i)
            if (sps[i] == 0 && sps[i + 1] == 0 && sps[i + 2] == 3) ++escapes;
        // Makes sure the input really contains an escape; without one the checks below would prove
        // nothing about removing it.
        ASSERT_GE(escapes, 1) << width;
        const VideoAspectRatio r = Parse(sps);
        EXPECT_EQ(r.sar_width, 0x8000u) << width;
        EXPECT_EQ(r.sar_height, 1u) << width;
    }
}

TEST(AvcConvertParseSps, OutOfRangeFieldsStopTheParseWithTheirMessages) {
    struct Case {
        const char* name;
        void (*edit)(SpsFields&);
        const char* message;  // null: a silent stop
    } cases[] = {
        {"sps id 32", [](SpsFields& f) { f.spsId = 32; }, "sps_id out of range"},
        {"luma and chroma depths differ",
         [](SpsFields& f) {
             // The depth fields are written only for a profile that has them; with the default 66
             // this edit would change nothing.
             f.profile = 100;
             f.lumaMinus8 = 2;
             f.chromaMinus8 = 0;
         },
         "Different chroma and luma bit depth."},
        {"bit depth 15",
         [](SpsFields& f) {
             f.profile = 100;
             // 8 + 7 gives 15 bits. Both depths are equal so that the check for differing depths
             // does not stop the parse first.
             f.lumaMinus8 = 7;
             f.chromaMinus8 = 7;
         },
         "Illagel bit depth."},
        {"poc lsb 13", [](SpsFields& f) { f.pocLsbMinus4 = 13; }, "Out of range."},
        {"chroma format 4",
         [](SpsFields& f) {
             f.profile = 100;
             f.chromaFormat = 4;
         },
         nullptr},
        {"poc cycle 16",
         [](SpsFields& f) {
             f.pocType = 1;
             f.pocCycle = 16;
         },
         nullptr},
        {"poc type 3", [](SpsFields& f) { f.pocType = 3; }, nullptr},
        {"sps id 2^32 - 2", [](SpsFields& f) { f.spsId = 0xFFFFFFFEull; }, "sps_id out of range"},
    };
    for (const Case& c : cases) {
        SpsFields f;
        c.edit(f);
        // Created for each case and before the parse, so that the line count below concerns this
        // case alone.
        bxtest::LogCapture log;
        const VideoAspectRatio r = Parse(BuildSps(f));
        EXPECT_EQ(r.sar_width, 0u) << c.name;
        EXPECT_EQ(r.sar_height, 0u) << c.name;
        if (c.message) {
            // Fatal on purpose, because the first line is accessed right after.
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            const auto& line = log.lines()[0];
            EXPECT_EQ(line.level, 3) << c.name;
            EXPECT_EQ(line.file, "Src\\tool\\AvcConvert");
            EXPECT_EQ(line.function, "Orvane::Bundlex::CAvcConvert::ParseSPS");
            EXPECT_NE(line.message.find(std::string("tid:")), std::string::npos);
            EXPECT_NE(line.message.find(c.message), std::string::npos) << line.message;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(AvcConvertParseSps, HostileAndTruncatedInputsGiveUnknown) {
    // After the escapes are removed: runs of 32 and more zero bits where ue(v) codes are read.
    Bytes zeros = {0, 0, 0, 1, 0x67, 100, 0, 30};
    // Without the escapes this leaves 80 zero bytes, so a code that starts here never reaches its
    // 1 bit within 32 bits.
    for (int i = 0; i < 40; ++i) zeros.insert(zeros.end(), {0, 0, 3});
    EXPECT_EQ(Parse(zeros).sar_width, 0u);
    // A valid SPS cut in the middle of its VUI: the missing bits must not be taken as a ratio.
    const Bytes full = BuildSps({});
    // The shortest cuts do not even contain a whole start code, and Parse still expects a return
    // value of 0 for them.
    for (size_t n = 1; n < full.size() - 1; ++n) {
        const VideoAspectRatio r = Parse(Bytes(full.begin(), full.begin() + n));
        EXPECT_EQ(r.sar_width, 0u) << n;
        EXPECT_EQ(r.sar_height, 0u) << n;
    }
    VideoAspectRatio r{};
    CAvcConvert c;
    EXPECT_EQ(c.ParseSPS(nullptr, 10, &r), -1);
    EXPECT_EQ(c.ParseSPS(full.data(), 0, &r), -1);
}

TEST(AvcConvertParseSps, FindAndParseLooksForTheFirstSps) {
    CAvcConvert c;
    // BuildSps already puts a start code in front of its unit, so none is added here. The
    // delimiter before it has to be skipped.
    const Bytes frame = Cat({kSc4, {0x09, 0x10}, BuildSps({}), kSc4, {0x68, 0xCE, 0x38, 0x80}});
    VideoAspectRatio r{};
    EXPECT_EQ(c.FindAndParseSPS(frame.data(), static_cast<uint32_t>(frame.size()), &r), 0);
    EXPECT_EQ(r.sar_width, 4u);
    EXPECT_EQ(r.sar_height, 3u);
    // No SPS: out untouched.
    r = {9, 9};
    const Bytes noSps = Cat({kSc4, {0x65, 0x88, 0x80, 0x10}});
    EXPECT_EQ(c.FindAndParseSPS(noSps.data(), static_cast<uint32_t>(noSps.size()), &r), 0);
    // The return value is 0 with or without an SPS, so only the unchanged output tells the caller
    // that none was found.
    EXPECT_EQ(r.sar_width, 9u);
    // An SPS start code in the last bytes: nothing left to parse, nothing read beyond.
    const Bytes tail = {0x00, 0x00, 0x00, 0x01, 0x67};
    r = {9, 9};
    // Here an SPS header is found but has no payload, so the output is set to 0:0, unlike the case
    // without an SPS. One byte less, as below, is refused with -1.
    EXPECT_EQ(c.FindAndParseSPS(tail.data(), 5, &r), 0);
    EXPECT_EQ(r.sar_width, 0u);
    EXPECT_EQ(c.FindAndParseSPS(tail.data(), 4, &r), -1);
    EXPECT_EQ(c.FindAndParseSPS(nullptr, 100, &r), -1);
}

TEST(AvcConvertParseSps, X264ParameterSets) {
    // SPS units written by libx264 for 320x240 pictures with -vf setsar, escapes included;
    // ffprobe reports the same sample aspect ratios.
    struct Case {
        // Without a start code, which the loop adds. In the last case the ratio is byte-aligned
        // and can be read directly: ff is 255, then 00 40 is 64 and 00 2d is 45.
        Bytes sps;
        uint32_t w, h;
    } cases[] = {
        {{0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x04, 0x10, 0x00, 0x00,
          0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60},
         16,
         11},
        {{0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x0e, 0x10, 0x00, 0x00,
          0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60},
         4,
         3},
        // High 4:2:2 10-bit
        {{0x67, 0x7a, 0x00, 0x0d, 0xb6, 0xcd, 0x94, 0x14, 0x1f, 0xb0, 0xf1, 0x00, 0x00,
          0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x14, 0x29, 0x96},
         3,
         2},
        // High 4:4:4 with the JVT scaling matrices: twelve scaling_list_present flags
        {{0x67, 0xf4, 0x00, 0x0d, 0x91, 0x9b, 0x28, 0x28, 0x3f, 0x60, 0x22, 0x00, 0x00,
          0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x64, 0x1e, 0x28, 0x53, 0x2c},
         1,
         1},
        // High 4:2:0 with the JVT matrices and SAR 64:45 (Extended_SAR)
        {{0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0xff, 0x00, 0x40, 0x00, 0x2d, 0x10,
          0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60},
         64,
         45},
    };
    for (const Case& c : cases) {
        // The PPS behind it makes the SPS end at a start code and not at the end of the frame.
        const Bytes frame = Cat({kSc4, c.sps, kSc4, {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0}});
        VideoAspectRatio r{};
        EXPECT_EQ(
            CAvcConvert().FindAndParseSPS(frame.data(), static_cast<uint32_t>(frame.size()), &r),
            0);
        EXPECT_EQ(r.sar_width, c.w);
        EXPECT_EQ(r.sar_height, c.h);
    }
}

}  // namespace
