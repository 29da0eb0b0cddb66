#pragma once
// The backup copy of the index that the MP4 packager hands out: always a complete moov box of
// every sample so far, in storage of its own.
//
// A small index is serialised whole at every backup. From kBackupImageThreshold bytes on, the
// backup is a persistent image laid out with a free box (ISO/IEC 14496-12 8.1.2) after every
// table that grows per sample, holding as much room again as the table. Container sizes then
// do not change while the tables grow, so a later backup writes only the entries added since
// the last one into that room, patches the table's size, entry count and the free box after
// it, and rewrites the small fixed-size boxes (headers with durations) in place. A table that
// outgrows its room, or a box that changes size or appears, makes a fresh layout with fresh
// room; as the room is proportional to the tables, layouts are geometric and the total work
// stays linear in the number of samples. Every byte of the image is what a whole layout of
// the tree with those free boxes would give.
#include <cstdint>

#include "core/grow_buffer.h"
#include "mp4/box/container_boxes.h"

namespace Orvane {
namespace Bundlex {

/// Index size (bytes of moov) from which backups are kept as a laid-out image.
constexpr uint32_t kBackupImageThreshold = 256 * 1024;

/// Internal hook for tests: the threshold used by packagers opened from now on; 0 restores
/// kBackupImageThreshold.
void SetBackupImageThreshold(uint32_t bytes);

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
    const uint8_t* data() const { return m_buffers[m_active].data(); }
    uint32_t length() const { return m_buffers[m_active].length(); }
    /// Whole layouts with room made so far (0 while the index is written compactly).
    uint32_t layouts() const { return m_layouts; }

private:
    enum NodeKind : uint8_t { kContainer, kFixed, kTable };
    /// One box of the image, in writing order.
    struct Node {
        CBox* box;
        uint32_t offset;   // of its header in the image
        uint32_t size;     // as written
        uint32_t region;   // size plus, for a table, its free box after it
        uint32_t entries;  // table entries written
        NodeKind kind;
    };

    uint32_t WriteCompact(CBox_moov* moov, uint32_t size);
    uint32_t Layout(CBox_moov* moov);
    /// Writes `box` and what it holds at the end of `out` (sized for the whole image),
    /// recording each box from nodes[next] on; false when a box does not come out whole.
    static bool Emit(CBox* box, CGrowBuffer& out, Node* nodes, uint32_t& next);
    /// Checks that `moov` still has the image's shape and every change fits its room, staging
    /// the fixed boxes; false when a fresh layout is needed. Writes nothing into the image.
    bool Plan(CBox* box, uint32_t& next);
    /// Writes the planned changes into the image; cannot fail.
    void Patch();
    void ReleaseNodes();

    CGrowBuffer m_buffers[2];
    int m_active = 0;
    CGrowBuffer m_staged;  // the fixed boxes, rewritten at every update
    Node* m_nodes = nullptr;
    uint32_t m_nodeCount = 0;
    uint32_t m_threshold = kBackupImageThreshold;
    bool m_image = false;  // the active buffer holds a laid-out image
    uint32_t m_layouts = 0;
};

}  // namespace Bundlex
}  // namespace Orvane
