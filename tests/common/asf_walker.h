#pragma once
// An independent reader of the ASF files and streams the ASF writer produces: walks the header
// objects, the data object and every data packet, reads the simple index, and checks that the
// counts, sizes and index entries agree with the bytes (no reader at hand notices when they
// do not).
#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

struct AsfObject {
    std::string guid;  // text form, upper case: "75B22630-668E-11CF-A6D9-00AA0062CE6C"
    uint64_t offset;   // in the file
    uint64_t size;
};

struct AsfPayload {
    uint8_t stream;  // stream number, without the key-frame bit
    bool key;
    uint8_t object;  // media object number
    uint32_t offsetInObject;
    uint32_t objectSize;
    uint32_t presentation;  // ms, from the replicated data
    uint64_t dataOffset;    // of the payload bytes in the file
    uint32_t size;
};

struct AsfDataPacket {
    uint64_t offset;
    uint32_t sendTime;
    uint32_t padding;
    std::vector<AsfPayload> payloads;
};

struct AsfStream {
    uint16_t number = 0;
    std::string type;  // "video", "audio"
    uint32_t width = 0, height = 0;
    std::string compression;  // FOURCC of the BITMAPINFOHEADER
    std::vector<uint8_t> codecPrivate;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t sampleRate = 0, avgBytes = 0;
    std::vector<uint8_t> formatExtra;  // cbSize bytes after WAVEFORMATEX
};

struct AsfFile {
    uint64_t headerSize = 0;
    uint32_t headerObjectCount = 0;
    std::vector<AsfObject> headerObjects;     // children of the Header Object
    std::vector<AsfObject> extensionObjects;  // children of the Header Extension Object
    std::vector<AsfObject> top;               // Header, Data, Simple Index, ...
    uint64_t fileSize = 0, creationDate = 0, packetCount = 0, playDuration = 0, sendDuration = 0,
             preroll = 0;
    uint32_t flags = 0, minPacketSize = 0, maxPacketSize = 0, maxBitrate = 0;
    std::vector<AsfStream> streams;
    uint64_t dataObjectSize = 0, dataPacketCount = 0;
    std::vector<AsfDataPacket> packets;
    uint64_t indexInterval = 0;
    std::vector<std::pair<uint32_t, uint16_t>> index;  // packet number, packet count
    std::vector<std::string> errors;                   // anything malformed
};

/// Reads a whole file (or what a stream delivered, which ends after its last packet).
AsfFile ReadAsf(const std::vector<uint8_t>& file);
/// Problems of a file-form file: the header's sizes and counts against the bytes (file size,
/// data packets in File Properties and Data Object, data object size), whole packets of the
/// announced size, send times that never fall, and every simple index entry pointing at the
/// first packet of a video key frame with the key frame's packet count. For a broadcast
/// (`flags` bit 0) the sizes and counts are not compared. Empty when all is well.
std::vector<std::string> CheckAsf(const AsfFile& file);
/// The media objects of one stream, reassembled from their payloads in file order: for each,
/// the presentation time, whether it is a key frame and its bytes.
struct AsfMediaObject {
    uint32_t presentation;
    bool key;
    std::vector<uint8_t> bytes;
};
std::vector<AsfMediaObject> AsfObjects(const AsfFile& asf, const std::vector<uint8_t>& file,
                                       uint8_t stream);

}  // namespace bxtest
