#include "mp4/moov_backup.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "bundlex/bundlex.h"
#include "core/byte_writer.h"
#include "mp4/box/sample_table_boxes.h"

namespace Orvane {
namespace Bundlex {
namespace {

std::atomic<uint32_t> g_threshold{kBackupImageThreshold};
std::atomic<uint32_t> g_step{kBackupImageStep};

// The least room after a table, so that a small table that grows now and then (sync samples,
// the runs of a steady frame rate) does not ask for a new layout every few backups.
constexpr uint64_t kLeastRoom = 4096;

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

void SetBackupImageThreshold(uint32_t bytes, uint32_t step) {
    g_threshold = bytes ? bytes : kBackupImageThreshold;
    g_step = step ? step : kBackupImageStep;
}

void CMoovBackup::Image::Release() {
    delete[] data;
    delete[] nodes;
    *this = Image();
}

CMoovBackup::~CMoovBackup() {
    m_image.Release();
    m_next.Release();
    m_spare.Release();
}

void CMoovBackup::Reset() {
    m_image.Release();
    m_next.Release();
    m_spare.Release();
    m_compact.Init(0);
    m_staged.Init(0);
    m_threshold = g_threshold;
    m_step = g_step;
}

uint32_t CMoovBackup::Update(CBox_moov* moov) {
    const uint32_t size = moov->GetSize();  // brings every size and duration up to date
    if (!m_image.data && size < m_threshold) return WriteCompact(moov, size);
    if (m_image.data && Plan(m_image, moov)) {
        Patch(m_image);
        Advance(moov);
        return SG_OK;
    }
    return LayOutWhole(moov);
}

uint32_t CMoovBackup::WriteCompact(CBox_moov* moov, uint32_t size) {
    m_compact.Clear();
    // Half as much again as this backup needs, so the backups of a growing index take a new
    // block only now and then rather than at nearly every call.
    const uint64_t roomy = uint64_t(size) + size / 2;
    const uint32_t want = roomy > UINT32_MAX ? size : static_cast<uint32_t>(roomy);
    if ((m_compact.capacity() < size && m_compact.Reserve(want) != SG_OK) ||
        moov->Write(&m_compact) != size) {
        m_compact.Clear();
        return SG_NO_MEMORY;
    }
    return SG_OK;
}

uint64_t CMoovBackup::ArrangeBox(CBox* box, uint64_t at, Node* nodes, uint32_t& next) {
    Node& node = nodes[next++];
    node.box = box;
    node.offset = static_cast<uint32_t>(at);
    node.entries = 0;
    node.room = 0;
    if (IsContainer(box)) {
        node.kind = kContainer;
        uint64_t end = at + 8;
        for (uint32_t i = 0, n = box->ChildCount(); i < n; ++i)
            if (CBox* child = box->Child(i)) end = ArrangeBox(child, end, nodes, next);
        node.size = node.region = static_cast<uint32_t>(end - at);
        return end;
    }
    node.size = node.region = box->GetSize();
    TableShape shape;
    if (box->Shape(&shape)) {
        node.kind = kTable;
        node.room = static_cast<uint32_t>(RoomAfter(node.size));
        node.region += node.room;
    } else {
        node.kind = kFixed;
    }
    return at + node.region;
}

bool CMoovBackup::Arrange(CBox_moov* moov, Image& image) {
    uint32_t count = 0;
    uint64_t fixed = 0;
    const uint64_t total = Measure(moov, &count, &fixed);
    if (total > UINT32_MAX) return false;
    // Every fixed box is staged at every update: room for them now, so staging never fails.
    if (m_staged.capacity() < fixed && m_staged.Init(static_cast<uint32_t>(fixed)) != SG_OK)
        return false;
    image.nodes = new (std::nothrow) Node[count];
    if (!image.nodes) return false;
    if (m_spare.capacity >= total) {
        image.data = m_spare.data;
        image.capacity = m_spare.capacity;
        m_spare = Image();
    } else {
        // Layouts grow by about half each time: a block of three times this one takes the
        // layout after next, when it comes back as the spare.
        m_spare.Release();
        const uint64_t roomy = total * 3;
        image.capacity = static_cast<uint32_t>(roomy > UINT32_MAX ? total : roomy);
        image.data = new (std::nothrow) uint8_t[image.capacity];
        if (!image.data) {
            image.capacity = static_cast<uint32_t>(total);
            image.data = new (std::nothrow) uint8_t[image.capacity];
        }
    }
    if (!image.data) {
        image.Release();
        return false;
    }
    image.size = static_cast<uint32_t>(total);
    image.count = count;
    uint32_t next = 0;
    ArrangeBox(moov, 0, image.nodes, next);
    return true;
}

uint32_t CMoovBackup::LayOutWhole(CBox_moov* moov) {
    Image fresh;
    if (!Arrange(moov, fresh)) return SG_NO_MEMORY;
    std::memset(fresh.data, 0, fresh.size);
    if (!Plan(fresh, moov)) {
        Retire(fresh);
        return SG_NO_MEMORY;
    }
    Patch(fresh);
    Retire(m_next);
    Retire(m_image);
    m_image = fresh;
    m_compact.Init(0);
    return SG_OK;
}

void CMoovBackup::Retire(Image& image) {
    delete[] image.nodes;
    image.nodes = nullptr;
    if (!m_spare.data || m_spare.capacity < image.capacity) std::swap(m_spare, image);
    image.Release();
}

bool CMoovBackup::Plan(const Image& image, CBox_moov* moov) {
    m_staged.Clear();
    uint32_t next = 0;
    return PlanBox(image, moov, next) && next == image.count;
}

bool CMoovBackup::PlanBox(const Image& image, CBox* box, uint32_t& next) {
    if (next >= image.count) return false;
    const Node& node = image.nodes[next++];
    if (node.box != box) return false;
    if (IsContainer(box)) {
        if (node.kind != kContainer) return false;
        for (uint32_t i = 0, n = box->ChildCount(); i < n; ++i) {
            CBox* child = box->Child(i);
            if (child && !PlanBox(image, child, next)) return false;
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

void CMoovBackup::Patch(Image& image) {
    const uint8_t* staged = m_staged.data();
    for (uint32_t i = 0; i < image.count; ++i) {
        Node& node = image.nodes[i];
        uint8_t* at = image.data + node.offset;
        if (node.kind == kFixed) {
            std::memcpy(at, staged, node.size);
            staged += node.size;
            continue;
        }
        put_fourcc(at + 4, kBoxCodes[node.box->type()]);
        if (node.kind == kContainer) {
            put_be32(at, node.size);
            continue;
        }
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
        std::memset(at + 8, 0, shape.head);
        put_be32(at + 8, shape.versionFlags);
        put_be32(at + 8 + shape.countAt, shape.count);
        put_be32(at + size, node.region - size);
        put_fourcc(at + size + 4, kBoxCodes[kBoxFree]);
        node.size = size;
        node.entries = count;
    }
}

bool CMoovBackup::Fill(uint64_t budget) {
    // The room after each table first: every other byte is written by the copies and Patch.
    for (; m_zeroNode < m_next.count; ++m_zeroNode) {
        const Node& node = m_next.nodes[m_zeroNode];
        if (node.kind != kTable) continue;
        const uint64_t start = uint64_t(node.offset) + node.size, end = start + node.room;
        if (m_zeroed < start) m_zeroed = start;
        const uint64_t n = end - m_zeroed < budget ? end - m_zeroed : budget;
        std::memset(m_next.data + m_zeroed, 0, static_cast<size_t>(n));
        m_zeroed += n;
        budget -= n;
        if (m_zeroed < end) return false;
    }
    for (; m_copyNode < m_next.count; ++m_copyNode) {
        Node& node = m_next.nodes[m_copyNode];
        if (node.kind != kTable) continue;
        TableShape shape;
        node.box->Shape(&shape);
        const uint32_t width = shape.entries->width();
        const uint64_t left = shape.entries->count() - node.entries;
        const uint64_t n = left * width <= budget ? left : budget / width;
        uint8_t* entries = m_next.data + node.offset + 8 + shape.head;
        const uint32_t last = node.entries + static_cast<uint32_t>(n);
        shape.entries->CopyOut(node.entries, last, entries + size_t(node.entries) * width);
        node.entries = last;
        budget -= n * width;
        if (n < left) return false;
    }
    // Tables copied early have grown meanwhile: another pass while that is more than the
    // update that completes the layout should carry.
    uint64_t lag = 0;
    for (uint32_t i = 0; i < m_next.count; ++i) {
        const Node& node = m_next.nodes[i];
        TableShape shape;
        if (node.kind == kTable && node.box->Shape(&shape))
            lag += uint64_t(shape.entries->count() - node.entries) * shape.entries->width();
    }
    if (lag <= m_step / 4) return true;
    m_copyNode = 0;
    return false;
}

void CMoovBackup::Advance(CBox_moov* moov) {
    if (!m_next.data) {
        bool crowded = false;
        for (uint32_t i = 0; i < m_image.count && !crowded; ++i) {
            const Node& node = m_image.nodes[i];
            crowded = node.kind == kTable && node.region - node.size < node.room / 2;
        }
        // Without storage for the next layout now, a later backup tries again.
        if (!crowded || !Arrange(moov, m_next)) return;
        m_zeroed = 0;
        m_zeroNode = 0;
        m_copyNode = 0;
    }
    if (!Fill(m_step)) return;
    // The next layout holds every entry but the few of this backup: it is complete once the
    // fixed boxes and the table heads are written, and it is handed out from this backup on.
    if (!Plan(m_next, moov)) {
        Retire(m_next);
        return;
    }
    Patch(m_next);
    Retire(m_image);
    m_image = m_next;
    m_next = Image();
}

}  // namespace Bundlex
}  // namespace Orvane
