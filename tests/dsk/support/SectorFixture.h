#pragma once
// Hand-laid sector 0 images for the disk tests, built byte by byte from the documented
// offsets, independently of the layer's own writer.

#include <cstdint>
#include <string>
#include <vector>

#include "dsk/Media.h"

namespace dsk::test {

using Sector_t = std::vector<std::uint8_t>;

struct SectorDesign_t {
    std::uint8_t imageFlags = 0x01;
    bool demo = false;
    std::uint16_t sectorsPerTrack = 63;
    std::uint16_t heads = 16;
    std::uint16_t cylinders = 100;
    std::string description = "Test image";
    std::uint8_t blockShift = 3;
    // Used partitions, contiguous from sector 0, in entries 0, 1, ...
    std::vector<std::uint32_t> partitionSectors = {1000, 1000};
};

// The 512 bytes of a valid plain sector 0.
Sector_t MakeSector(const SectorDesign_t& design = {});

// Stores linear sector `s` in the three-byte CHS form at `out` for the given geometry.
void PutChs(std::uint8_t* out, std::uint32_t s, std::uint16_t spt, std::uint16_t heads);

void PutU16(Sector_t& b, std::size_t at, std::uint16_t v);
void PutU32(Sector_t& b, std::size_t at, std::uint32_t v);

// Every byte XORed with `key`.
Sector_t Scramble(Sector_t b, std::uint8_t key);

// A medium that counts calls and can refuse reads or writes, over bytes in memory.
class SpyMedia_t : public Media_t {
public:
    explicit SpyMedia_t(std::vector<std::uint8_t> bytes, bool readOnly_ = true)
        : data(std::move(bytes)), readOnly(readOnly_) {}

    std::uint32_t GetSize() override;
    void Write(const std::uint8_t* p, std::uint32_t count) override;
    std::uint32_t Read(std::uint8_t* p, std::uint32_t count) override;
    void Seek(std::uint32_t position) override { pos = position; }
    std::string GetName() override { return "spy"; }
    bool IsReadOnly() override { return readOnly; }

    std::vector<std::uint8_t> data;
    bool readOnly;
    bool failReads = false;   // Read raises SpyReadError_t
    bool failWrites = false;  // Write raises SpyWriteError_t
    std::uint32_t pos = 0;
    int sizeCalls = 0;
    int writeCalls = 0;
    // (position, count) of every Read.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
};

struct SpyReadError_t {};
struct SpyWriteError_t {};

}  // namespace dsk::test
