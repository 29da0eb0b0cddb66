#pragma once
// The backup copy of the index that the MP4 packager hands out: always a complete moov box of
// every sample so far, in storage of its own.
//
// A small index is serialised whole at every backup. From kBackupImageThreshold bytes on, the
// backup is a persistent image laid out with a free box (ISO/IEC 14496-12 8.1.2) after every
// table that grows per sample, holding as much room again as the table. Container sizes then
// do not change while the tables grow, so a later backup writes only the entries added since
// the last one into that room, patches the table's size, entry count and the free box after
// it, and rewrites the small fixed-size boxes (headers with durations) in place.
//
// Once a table has used half of its room, the next layout (with room again for the tables as
// they are then) is filled a bounded piece per backup beside the image in use, and takes its
// place when it has caught up; no backup pays for copying the whole index. A box that appears
// or changes size, or a table that runs out of room before then, makes a whole layout at once.
// The room is proportional to the tables, so layouts are geometric and the total work stays
// linear in the number of samples. Every byte of the image is what a whole layout of the tree
// with those free boxes would give.
#include <cstdint>

#include "core/grow_buffer.h"
#include "mp4/box/container_boxes.h"

namespace Orvane {
namespace Bundlex {

/// Index size (bytes of moov) from which backups are kept as a laid-out image.
constexpr uint32_t kBackupImageThreshold = 256 * 1024;

/// Bytes of the next layout zeroed or copied per backup: a fraction of a millisecond.
constexpr uint32_t kBackupImageStep = 512u << 10;

/// Internal hook for tests: the threshold and the step used by packagers opened from now on;
/// 0 restores kBackupImageThreshold or kBackupImageStep.
void SetBackupImageThreshold(uint32_t bytes, uint32_t step = 0);

class CMoovBackup {
public:
    CMoovBackup() = default;
    ~CMoovBackup();
    CMoovBackup(const CMoovBackup&) = delete;
    CMoovBackup& operator=(const CMoovBackup&) = delete;

    /// Forgets the backup (its storage too), for a new file, with the threshold in force now.
    void Reset();
    /// Brings the backup up to date with `moov`. 0, or 4 when storage cannot be had; then the
    /// previous backup stays as it was, consistent, and the next Update starts from it.
    uint32_t Update(CBox_moov* moov);
    const uint8_t* data() const { return m_image.data ? m_image.data : m_compact.data(); }
    uint32_t length() const { return m_image.data ? m_image.size : m_compact.length(); }

private:
    enum NodeKind : uint8_t { kContainer, kFixed, kTable };
    /// One box of a layout, in writing order.
    struct Node {
        CBox* box;
        uint32_t offset;   // of its header in the image
        uint32_t size;     // as last written
        uint32_t region;   // size plus, for a table, the free box after it
        uint32_t room;     // the free box as laid out
        uint32_t entries;  // table entries written
        NodeKind kind;
    };
    struct Image {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t capacity = 0;  // of the block at data
        Node* nodes = nullptr;
        uint32_t count = 0;
        void Release();
    };

    uint32_t WriteCompact(CBox_moov* moov, uint32_t size);
    /// Lays `moov` out as it stands into `image`: nodes and an uninitialised block; false when
    /// either cannot be had.
    bool Arrange(CBox_moov* moov, Image& image);
    /// Offsets and regions of `box` and what it holds, laid out from `at`; returns the end.
    static uint64_t ArrangeBox(CBox* box, uint64_t at, Node* nodes, uint32_t& next);
    uint32_t LayOutWhole(CBox_moov* moov);
    /// Checks that `moov` still has the shape of `image` and every change fits its room,
    /// staging the fixed boxes; false when a fresh layout is needed. Writes nothing into it.
    bool Plan(const Image& image, CBox_moov* moov);
    bool PlanBox(const Image& image, CBox* box, uint32_t& next);
    /// Keeps the block of a retired layout as the spare, or frees it.
    void Retire(Image& image);
    /// Writes what Plan found into `image`; cannot fail.
    void Patch(Image& image);
    /// One piece of the next layout, started when a table of the image has used half its
    /// room; puts it in place when it is complete.
    void Advance(CBox_moov* moov);
    /// Zeroes the room after the tables of m_next and copies their entries, up to `budget`
    /// bytes; true when nothing is left but what Patch writes.
    bool Fill(uint64_t budget);

    Image m_image;  // the laid-out backup handed out, once the index passed the threshold
    Image m_next;   // the next layout, being filled
    /// The block of the layout before, kept for a later one: freeing tens of megabytes at
    /// once would stall the backup that retires them.
    Image m_spare;
    uint64_t m_zeroed = 0;  // m_next is zero up to here in the room of table m_zeroNode
    uint32_t m_zeroNode = 0;
    uint32_t m_copyNode = 0;
    CGrowBuffer m_compact;  // the backup while the index is small
    CGrowBuffer m_staged;   // the fixed boxes, rewritten at every update
    uint32_t m_threshold = kBackupImageThreshold;
    uint32_t m_step = kBackupImageStep;
};

}  // namespace Bundlex
}  // namespace Orvane
