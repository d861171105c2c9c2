/*
 * Reads update data files record by record, either from bytes already in memory or from a source
 * streamed into one buffer, and keeps a one-byte running sum over every byte except padding data.
 * CheckHeader must run first. It resets the sum and leaves `cur` on the first record. Next then
 * takes one record per call and checks every checksum record against the sum. Validate and
 * CopyRecords are both CheckHeader followed by a Next loop. Refill moves the unconsumed tail of
 * the buffer in front of the fill zone, so a record that straddles two fills comes out contiguous.
 */
#include "app/VupReader.h"

#include <algorithm>
#include <cstring>

#include "app/VupBadFile.h"
#include "app/VupByteSum.h"
#include "app/VupFormat.h"
#include "app/VupWriter.h"
#include "bin/Byte.h"

namespace app {

namespace {

// The most a record can need at once: its header and its longest data.
constexpr std::size_t kCarryMax = vup::kRecordHeaderSize + vup::kMaxRecordData;
// Fills start on a multiple of this. The storage carries 2 * kFillAlign bytes of slack so that the
// rounding in the constructor never pushes a full fill past the allocation.
constexpr std::size_t kFillAlign = 4096;

}  // namespace

// With no source, Refill always returns false, so Ensure sees only these `length` bytes and
// `unread` stays 0.
VupReader_t::VupReader_t(const std::uint8_t* data, std::size_t length) noexcept
    : cur(data), end(data + length) {}

VupReader_t::VupReader_t(VupSourceIntf_t& input)
    : source(&input),
      storage(new std::uint8_t[kCarryMax + kFillSize + 2 * kFillAlign]),
      unread(input.Size()) {
    // The carry area sits just before an aligned fill zone, so every fill is aligned.
    const auto raw = reinterpret_cast<std::uintptr_t>(storage.get()) + kCarryMax;
    // Rounds up to the next multiple of kFillAlign, moving 1 to 4096 bytes. For example, raw %
    // 4096 == 100 adds 3996; an already aligned raw adds a full 4096. That leaves more than
    // kCarryMax bytes before fillZone for carried data.
    fillZone = storage.get() + (kCarryMax + (kFillAlign - raw % kFillAlign));
    // An empty window, so the first Ensure goes straight to Refill.
    cur = fillZone;
    end = fillZone;
}

VupReader_t::~VupReader_t() = default;

bool VupReader_t::Refill(std::size_t n) {
    const auto held = static_cast<std::size_t>(end - cur);
    // A memory reader, or an input with fewer than n bytes left. Nothing is moved, so `cur` and
    // `end` stay as they were.
    if (source == nullptr || held + unread < n) {
        return false;
    }
    // Only a record's worth is ever carried over: n is at most kCarryMax.
    std::uint8_t* const from = fillZone - held;
    // Refill is only reached when held < n, so the carried bytes fit before fillZone. The old and
    // new places can overlap, hence memmove rather than memcpy.
    std::memmove(from, cur, held);
    // A whole fill is read even when n is small. Only the last fill is shorter, holding exactly
    // what is left.
    const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(kFillSize, unread));
    source->Read(fillZone, fill);
    unread -= fill;
    cur = from;
    end = fillZone + fill;
    return true;
}

void VupReader_t::CheckHeader() {
    if (!Ensure(vup::kMagicSize)) {
        throw BadVupFile_t(GLO_HERE, vup::kNotEnoughHeaderData);
    }
    if (std::memcmp(cur, vup::kMagic, vup::kMagicSize) != 0) {
        throw BadVupFile_t(GLO_HERE, vup::kInvalidHeader);
    }
    // Assigned, not added: the running sum starts over at the header.
    sum = vup::ByteSum(cur, vup::kMagicSize);
    if (!Ensure(vup::kHeaderSize)) {
        throw BadVupFile_t(GLO_HERE, vup::kPrematureEndOfFile);
    }
    const std::uint8_t* version = cur + vup::kMagicSize;
    // The version bytes are summed and `cur` is moved past the whole header before the version is
    // compared, so a wrong version is rejected with the header already consumed.
    sum = static_cast<std::uint8_t>(sum + version[0] + version[1]);
    cur += vup::kHeaderSize;
    if (bin::LoadLE<std::uint16_t>(version) != vup::kFormatVersion) {
        throw BadVupFile_t(GLO_HERE, vup::kInvalidFormatVersion);
    }
}

bool VupReader_t::Next(VupRecord_t& record) {
    if (!Ensure(vup::kRecordHeaderSize)) {
        const std::uint64_t left = Remaining();
        if (left == 0) {
            return false;
        }
        // A type field needs two bytes, then its length field two more.
        throw BadVupFile_t(
            GLO_HERE, left < vup::kFieldSize ? vup::kInvalidFileLength : vup::kPrematureEndOfFile);
    }
    const std::uint8_t* head = cur;
    record.type = bin::LoadLE<std::uint16_t>(head);
    record.length = bin::LoadLE<std::uint16_t>(head + vup::kFieldSize);
    // The four header bytes go into the sum before the data is even known to be present.
    sum = static_cast<std::uint8_t>(sum + head[0] + head[1] + head[2] + head[3]);
    cur += vup::kRecordHeaderSize;
    // A zero length always passes; otherwise fewer than `length` bytes left means the data runs
    // past the end.
    if (!Ensure(record.length)) {
        throw BadVupFile_t(GLO_HERE, vup::kInvalidData);
    }
    record.data = cur;
    cur += record.length;
    record.dataSum = 0;
    // The single byte must make the sum of everything since the previous checksum record (or since
    // the header) 0 mod 256. The sum therefore stays 0 afterwards, which is where the next stretch
    // starts.
    if (record.type == vup::kTypeChecksum) {
        if (record.length != vup::kChecksumLength) {
            throw BadVupFile_t(GLO_HERE, vup::kInvalidRecord);
        }
        record.dataSum = record.data[0];
        sum = static_cast<std::uint8_t>(sum + record.dataSum);
        if (sum != 0) {
            throw BadVupFile_t(GLO_HERE, vup::kInvalidChecksum);
        }
    } else if (record.type != vup::kTypePadding) {
        record.dataSum = vup::ByteSum(record.data, record.length);
        sum = static_cast<std::uint8_t>(sum + record.dataSum);
    }
    return true;
}

void VupReader_t::Validate() {
    CheckHeader();
    VupRecord_t record;
    // All the checking happens inside Next. The loop only drives it to the clean end, and a bad
    // record throws out of here.
    while (Next(record)) {
    }
}

void VupReader_t::CopyRecords(VupWriter_t& out) {
    CheckHeader();
    VupRecord_t record;
    while (Next(record)) {
        switch (record.type) {
            case vup::kTypeEndZero:
            case vup::kTypeEnd:
                // The end record closes the input; nothing may follow it.
                if (Remaining() != 0) {
                    // Even padding after the end record is rejected.
                    throw BadVupFile_t(GLO_HERE, vup::kInvalidFileLength);
                }
                return;
            case vup::kTypeChecksum:
            case vup::kTypePadding:
            case vup::kTypeIdentifier:
            case vup::kTypeDropped:
                // Checksum, padding, identifier and dropped records are not copied. Their
                // checksums were still verified by Next before they were skipped.
                break;
            default:
                // Passes the dataSum that Next already computed, so the writer does not sum the
                // data a second time. An input without an end record simply ends the loop at its
                // clean end.
                out.WriteRecord(record.type, record.data, record.length, record.dataSum);
                break;
        }
    }
}

}  // namespace app
