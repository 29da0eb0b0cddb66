#include "mp4/moov_backup.h"

#include <atomic>
#include <cstring>
#include <new>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"
#include "mp4/box/sample_table_boxes.h"

namespace Orvane {
namespace Bundlex {
namespace {

std::atomic<uint32_t> g_threshold{kBackupImageThreshold};

// The least room after a table, so that a small table that grows now and then (sync samples,
// the runs of a steady frame rate) does not force a layout every few backups.
constexpr uint64_t kLeastRoom = 1024;

bool IsContainer(const CBox* box) { return box->ChildCount() > 0; }

// The free box after a table of `size` bytes: its header and as much room again as the
// table's payload.
uint64_t RoomAfter(uint32_t size) {
    const uint64_t payload = size - 8;
    return 8 + (payload > kLeastRoom ? payload : kLeastRoom);
}

// The size of `box` laid out with room after its tables; counts its boxes into `nodes` and
// the bytes of its fixed-size boxes into `fixed`.
uint64_t Measure(CBox* box, uint32_t* nodes, uint64_t* fixed) {
    ++*nodes;
    if (IsContainer(box)) {
        uint64_t size = 8;
        for (uint32_t i = 0, n = box->ChildCount(); i < n; ++i)
            if (CBox* child = box->Child(i)) size += Measure(child, nodes, fixed);
        return size;
    }
    const uint32_t size = box->GetSize();
    TableShape shape;
    if (box->Shape(&shape)) return size + RoomAfter(size);
    *fixed += size;
    return size;
}

uint32_t TableSize(const TableShape& shape) {
    return 8 + shape.head + shape.entries->count() * shape.entries->width() + shape.tailBytes;
}

}  // namespace

void SetBackupImageThreshold(uint32_t bytes) {
    g_threshold = bytes ? bytes : kBackupImageThreshold;
}

CMoovBackup::~CMoovBackup() { ReleaseNodes(); }

void CMoovBackup::ReleaseNodes() {
    delete[] m_nodes;
    m_nodes = nullptr;
    m_nodeCount = 0;
}

void CMoovBackup::Reset() {
    m_buffers[0].Init(0);
    m_buffers[1].Init(0);
    m_staged.Init(0);
    m_active = 0;
    ReleaseNodes();
    m_image = false;
    m_layouts = 0;
    m_threshold = g_threshold;
}

uint32_t CMoovBackup::Update(CBox_moov* moov) {
    const uint32_t size = moov->GetSize();  // brings every size and duration up to date
    if (!m_image && size < m_threshold) return WriteCompact(moov, size);
    if (m_image) {
        m_staged.Clear();
        uint32_t next = 0;
        if (Plan(moov, next) && next == m_nodeCount) {
            Patch();
            return SG_OK;
        }
    }
    return Layout(moov);
}

uint32_t CMoovBackup::WriteCompact(CBox_moov* moov, uint32_t size) {
    CGrowBuffer& out = m_buffers[m_active];
    out.Clear();
    // Half as much again as this backup needs, so the backups of a growing index take a new
    // block only now and then rather than at nearly every call.
    const uint64_t roomy = uint64_t(size) + size / 2;
    const uint32_t want = roomy > UINT32_MAX ? size : static_cast<uint32_t>(roomy);
    if ((out.capacity() < size && out.Reserve(want) != SG_OK) || moov->Write(&out) != size) {
        out.Clear();
        return SG_NO_MEMORY;
    }
    return SG_OK;
}

bool CMoovBackup::Emit(CBox* box, CGrowBuffer& out, Node* nodes, uint32_t& next) {
    Node& node = nodes[next++];
    node.box = box;
    node.offset = out.length();
    node.entries = 0;
    if (IsContainer(box)) {
        node.kind = kContainer;
        if (!out.Extend(8)) return false;
        for (uint32_t i = 0, n = box->ChildCount(); i < n; ++i) {
            CBox* child = box->Child(i);
            if (child && !Emit(child, out, nodes, next)) return false;
        }
        node.size = node.region = out.length() - node.offset;
        uint8_t* header = out.data() + node.offset;
        put_be32(header, node.size);
        put_fourcc(header + 4, kBoxCodes[box->type()]);
        return true;
    }
    const uint32_t size = box->GetSize();
    if (box->Write(&out) != size) return false;
    node.size = node.region = size;
    TableShape shape;
    if (!box->Shape(&shape)) {
        node.kind = kFixed;
        return true;
    }
    node.kind = kTable;
    node.entries = shape.entries->count();
    // The free box after the table; the block came zeroed, so its payload is all zeros.
    const uint32_t room = static_cast<uint32_t>(RoomAfter(size));
    uint8_t* free = out.Extend(room);
    if (!free) return false;
    put_be32(free, room);
    put_fourcc(free + 4, kBoxCodes[kBoxFree]);
    node.region = size + room;
    return true;
}

uint32_t CMoovBackup::Layout(CBox_moov* moov) {
    uint32_t count = 0;
    uint64_t fixed = 0;
    const uint64_t total = Measure(moov, &count, &fixed);
    if (total > UINT32_MAX) return SG_NO_MEMORY;
    Node* nodes = new (std::nothrow) Node[count];
    if (!nodes) return SG_NO_MEMORY;
    // The new image goes into the other buffer, so a failure leaves the current one whole.
    CGrowBuffer& out = m_buffers[1 - m_active];
    uint32_t next = 0;
    const bool made =
        (m_staged.capacity() >= fixed || m_staged.Init(static_cast<uint32_t>(fixed)) == SG_OK) &&
        out.Init(static_cast<uint32_t>(total)) == SG_OK && Emit(moov, out, nodes, next) &&
        out.length() == total && next == count;
    if (!made) {
        delete[] nodes;
        out.Init(0);
        return SG_NO_MEMORY;
    }
    ReleaseNodes();
    m_nodes = nodes;
    m_nodeCount = count;
    m_buffers[m_active].Init(0);  // the previous backup, compact or laid out
    m_active = 1 - m_active;
    m_image = true;
    ++m_layouts;
    return SG_OK;
}

bool CMoovBackup::Plan(CBox* box, uint32_t& next) {
    if (next >= m_nodeCount) return false;
    const Node& node = m_nodes[next++];
    if (node.box != box) return false;
    if (IsContainer(box)) {
        if (node.kind != kContainer) return false;
        for (uint32_t i = 0, n = box->ChildCount(); i < n; ++i) {
            CBox* child = box->Child(i);
            if (child && !Plan(child, next)) return false;
        }
        return true;
    }
    const uint32_t size = box->GetSize();
    TableShape shape;
    if (!box->Shape(&shape))
        return node.kind == kFixed && size == node.size && box->Write(&m_staged) == size;
    // A table: it may only have grown, and must still leave room for its free box header.
    return node.kind == kTable && TableSize(shape) == size &&
           shape.entries->count() >= node.entries && uint64_t(size) + 8 <= node.region;
}

void CMoovBackup::Patch() {
    uint8_t* image = m_buffers[m_active].data();
    const uint8_t* staged = m_staged.data();
    for (uint32_t i = 0; i < m_nodeCount; ++i) {
        Node& node = m_nodes[i];
        uint8_t* at = image + node.offset;
        if (node.kind == kFixed) {
            std::memcpy(at, staged, node.size);
            staged += node.size;
            continue;
        }
        if (node.kind != kTable) continue;
        TableShape shape;
        node.box->Shape(&shape);
        const uint32_t count = shape.entries->count();
        const uint32_t width = shape.entries->width();
        uint8_t* entries = at + 8 + shape.head;
        // New entries over the old tail and the old free box header; the room beyond them
        // is still zeros.
        shape.entries->CopyOut(node.entries, count, entries + size_t(node.entries) * width);
        if (shape.tailBytes)
            std::memcpy(entries + size_t(count) * width, shape.tail, shape.tailBytes);
        const uint32_t size = TableSize(shape);
        put_be32(at, size);
        put_be32(at + 8 + shape.countAt, shape.count);
        put_be32(at + size, node.region - size);
        put_fourcc(at + size + 4, kBoxCodes[kBoxFree]);
        node.size = size;
        node.entries = count;
    }
}

}  // namespace Bundlex
}  // namespace Orvane
