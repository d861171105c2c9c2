/*
 * Stores a simulated NAND card in one file. The file holds a header with the geometry and factory
 * bad blocks, per-block erase, program and read counters, a capped violation log, a
 * programmed-page bitmap, an optional kept-page bitmap, and then the raw pages (data plus spare).
 * Everything before the raw pages is mapped shared and updated in place; pages go through pread
 * and pwrite. Files with a kept bitmap store pages as they are and ignore the bytes of pages whose
 * kept bit is clear. Files of the older version store each byte complemented, so zero-filled or
 * punched regions read back as erased 0xFF.
 */
#include "usb/sim/CardFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "glo/SplitMix64.h"
#include "usb/card/CardGeometry.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb::sim {

const char* ViolationText(Violation_t kind) {
    switch (kind) {
        case Violation_t::ProgramTwice:
            return "page programmed twice without erase";
        case Violation_t::EraseBadBlock:
            return "erase of a factory bad block";
        case Violation_t::ProgramBadBlock:
            return "program of a factory bad block";
        case Violation_t::Misaligned:
            return "misaligned request";
        case Violation_t::OutOfRange:
            return "request out of range";
        case Violation_t::PartialPage:
            return "write request closed with a partial page";
        case Violation_t::WrongCycles:
            return "wrong address cycles";
        case Violation_t::Protocol:
            return "bulk transfer without a request";
    }
    return "unknown violation";
}

namespace {

// Rounds up to the next multiple of kRegionAlign; a value already on one stays.
std::uint64_t Align(std::uint64_t value) {
    return (value + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
}

struct Layout_t {
    std::uint64_t bitmap;
    std::uint64_t kept;  // 0: no kept bitmap (version 1)
    std::uint64_t raw;
    std::uint64_t fileSize;
};

// The regions follow one another, each starting aligned: counters from kCountersOffset, then the
// programmed bitmap, then the kept bitmap (absent in the older version, so kept is 0), then the
// raw pages. With the fallback design (one chip, 128 blocks of 32 pages, 512+16 bytes) there are
// 4096 pages, 512-byte bitmaps and 4096 * 528 = 2162688 bytes of raw pages.
Layout_t LayoutOf(const CardDesign_t& s, std::uint32_t version) {
    const std::uint64_t blocks = static_cast<std::uint64_t>(s.BlocksPerChip) * s.ChipCount;
    const std::uint64_t pages = blocks * s.PagesPerBlock;
    const std::uint64_t bitmapSize = (pages + 7) / 8;
    Layout_t l{};
    l.bitmap = Align(kCountersOffset + blocks * kCounterSize);
    l.kept = version == kCardVersionWithoutKept ? 0 : Align(l.bitmap + bitmapSize);
    l.raw = Align((l.kept != 0 ? l.kept : l.bitmap) + bitmapSize);
    l.fileSize = l.raw + pages * (s.DataSize + s.SpareSize);
    return l;
}

bool IsPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Raises unless the design describes a card this simulator can hold.
void CheckDesign(const CardDesign_t& s, const std::string& path) {
    // Sizes and counts must be powers of two within fixed bounds, so a chip holds at most 65536
    // blocks of 1024 pages, and the page and byte products used for offsets stay bounded.
    const bool ok = s.ChipCount >= 1 && IsPowerOfTwo(s.DataSize) && s.DataSize >= 256 &&
                    s.DataSize <= 8192 && s.SpareSize <= 1024 && IsPowerOfTwo(s.PagesPerBlock) &&
                    s.PagesPerBlock <= 1024 && IsPowerOfTwo(s.BlocksPerChip) &&
                    s.BlocksPerChip <= 65536 && s.BadBlocks.size() <= kMaxBadBlocks;
    if (!ok) {
        throw glo::Exception_t(GLO_HERE, "Not a usable card geometry: " + path);
    }
}

// Sets the last error from errno before throwing, so callers that report Windows-style codes see
// the cause.
[[noreturn]] void ThrowFileError(const char* file, int line, const std::string& path) {
    win::SetLastErrorFromErrno(errno);
    throw win::FileError_t(file, line, path);
}

// Reads all n bytes, retrying on EINTR and continuing after short reads. Reaching the end of the
// file fills the rest with zeros; in the complemented format those read back as 0xFF.
void PreadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at, const std::string& path) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ThrowFileError(GLO_HERE, path);
        }
        if (got == 0) {  // beyond the end: erased
            std::memset(out, 0, n);
            return;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
}

// Writes all n bytes, retrying on EINTR and continuing after short writes; a write that makes no
// progress throws.
void PwriteAll(int fd, const std::uint8_t* in, std::size_t n, std::uint64_t at,
               const std::string& path) {
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, in, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ThrowFileError(GLO_HERE, path);
        }
        in += put;
        n -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
}

// The page loops below go eight bytes at a time (the compiler widens them further where it
// can); a tail of fewer than eight bytes goes byte by byte.
std::uint64_t Load64(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

void Store64(std::uint8_t* at, std::uint64_t v) {
    std::memcpy(at, &v, sizeof v);
}

// stored = ~stored (raw bytes as read from the file become the page's bytes).
void ComplementInPlace(std::uint8_t* stored, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Store64(stored + i, ~Load64(stored + i));
    }
    for (; i < n; ++i) {
        stored[i] = static_cast<std::uint8_t>(~stored[i]);
    }
}

// stored = ~data: what an erased page holds once data is programmed into it.
void ComplementInto(std::uint8_t* __restrict stored, const std::uint8_t* __restrict data,
                    std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Store64(stored + i, ~Load64(data + i));
    }
    for (; i < n; ++i) {
        stored[i] = static_cast<std::uint8_t>(~data[i]);
    }
}

// stored &= data: programming only ever clears bits of a page.
void AndInto(std::uint8_t* __restrict stored, const std::uint8_t* __restrict data, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Store64(stored + i, Load64(stored + i) & Load64(data + i));
    }
    for (; i < n; ++i) {
        stored[i] = static_cast<std::uint8_t>(stored[i] & data[i]);
    }
}

// stored |= ~data: the same for complemented bytes.
void OrComplementInto(std::uint8_t* __restrict stored, const std::uint8_t* __restrict data,
                      std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Store64(stored + i, Load64(stored + i) | ~Load64(data + i));
    }
    for (; i < n; ++i) {
        stored[i] = static_cast<std::uint8_t>(stored[i] | static_cast<std::uint8_t>(~data[i]));
    }
}

// Sets (on) or clears count bits of the bitmap from bit first, whole bytes at once.
void PutBits(std::uint8_t* bitmap, std::uint64_t first, std::uint64_t count, bool on) {
    // Bits are ordered least significant first within a byte, as IsKept and IsProgrammed read
    // them. With first 5 and count 20, bits 5 to 7 go one by one, bytes 1 and 2 (bits 8 to 23) go
    // in one memset, and bit 24 goes alone.
    const auto put = [&](std::uint64_t bit) {
        const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
        bitmap[bit / 8] =
            static_cast<std::uint8_t>(on ? bitmap[bit / 8] | mask : bitmap[bit / 8] & ~mask);
    };
    std::uint64_t bit = first;
    const std::uint64_t end = first + count;
    for (; bit < end && bit % 8 != 0; ++bit) {
        put(bit);
    }
    const std::uint64_t whole = (end - bit) / 8;
    std::memset(bitmap + bit / 8, on ? 0xFF : 0, static_cast<std::size_t>(whole));
    for (bit += whole * 8; bit < end; ++bit) {
        put(bit);
    }
}

}  // namespace

// Fills the geometry from the known-chip table. An unknown maker and device fall back to 512-byte
// pages with 16 spare bytes, 32 pages per block and 128 blocks per chip. Bad blocks are left
// empty.
CardDesign_t CardFile_t::DesignForCard(std::uint8_t maker, std::uint8_t device,
                                       std::uint8_t chips) {
    CardDesign_t s;
    s.Maker = maker;
    s.Device = device;
    s.ChipCount = chips;
    const auto geometry = FindGeometry(maker, device);
    if (geometry.IsSet()) {
        const auto& g = geometry.Get();
        s.DataSize = g.DataSize();
        s.SpareSize = g.SpareSize;
        s.PagesPerBlock = g.PagesPerBlock();
        s.BlocksPerChip = g.BlocksPerChip();
    } else {
        s.DataSize = 512;
        s.SpareSize = 16;
        s.PagesPerBlock = 32;
        s.BlocksPerChip = 128;
    }
    return s;
}

// The bad blocks are sorted, deduplicated and checked against the card size before anything is
// created. O_EXCL means an existing file is never overwritten. ftruncate gives a file of zeros, so
// counters and both bitmaps start at zero and every page starts unkept, reading as erased. New
// files use kCardVersion. If sizing or the header write fails, the partial file is removed and the
// error passes on.
void CardFile_t::Create(const std::string& path, const CardDesign_t& designIn) {
    CardDesign_t design = designIn;
    std::sort(design.BadBlocks.begin(), design.BadBlocks.end());
    design.BadBlocks.erase(std::unique(design.BadBlocks.begin(), design.BadBlocks.end()),
                           design.BadBlocks.end());
    CheckDesign(design, path);
    const std::uint32_t blocks = design.BlocksPerChip * design.ChipCount;
    for (auto b : design.BadBlocks) {
        if (b >= blocks) {
            throw glo::Exception_t(GLO_HERE, "Bad block " + std::to_string(b) +
                                                 " is beyond the card's " + std::to_string(blocks) +
                                                 " blocks");
        }
    }
    const Layout_t layout = LayoutOf(design, kCardVersion);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ThrowFileError(GLO_HERE, path);
    }
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    std::memcpy(header.data() + kOffMagic, kCardMagic, sizeof kCardMagic);
    bin::StoreLE<std::uint32_t>(header.data() + kOffVersion, kCardVersion);
    header[kOffMaker] = design.Maker;
    header[kOffDevice] = design.Device;
    header[kOffChips] = design.ChipCount;
    bin::StoreLE<std::uint32_t>(header.data() + kOffDataSize, design.DataSize);
    bin::StoreLE<std::uint32_t>(header.data() + kOffSpareSize, design.SpareSize);
    bin::StoreLE<std::uint32_t>(header.data() + kOffPagesPerBlock, design.PagesPerBlock);
    bin::StoreLE<std::uint32_t>(header.data() + kOffBlocksPerChip, design.BlocksPerChip);
    bin::StoreLE<std::uint32_t>(header.data() + kOffBadCount,
                                static_cast<std::uint32_t>(design.BadBlocks.size()));
    for (std::size_t i = 0; i < design.BadBlocks.size(); ++i) {
        bin::StoreLE<std::uint32_t>(header.data() + kOffBadList + 4 * i, design.BadBlocks[i]);
    }
    try {
        if (::ftruncate(fd, static_cast<off_t>(layout.fileSize)) != 0) {
            ThrowFileError(GLO_HERE, path);
        }
        PwriteAll(fd, header.data(), header.size(), 0, path);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    ::close(fd);
}

// Validates in this order: magic and version, then the bad block count against kMaxBadBlocks
// before the list is read, then the geometry, each bad block index, and finally that the file is
// as long as the layout needs. Only the metadata before the raw pages is mapped, read-write only
// when writable. The older version is read as complemented. Any failure closes the descriptor and
// rethrows.
CardFile_t::CardFile_t(const std::string& path, bool writable) : path_(path), writable_(writable) {
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        ThrowFileError(GLO_HERE, path);
    }
    try {
        std::vector<std::uint8_t> h(kHeaderSize);
        PreadAll(fd_, h.data(), h.size(), 0, path);
        const std::uint32_t version = bin::LoadLE<std::uint32_t>(h.data() + kOffVersion);
        if (std::memcmp(h.data(), kCardMagic, sizeof kCardMagic) != 0 ||
            (version != kCardVersion && version != kCardVersionWithoutKept)) {
            throw glo::Exception_t(GLO_HERE, "Not a simulated card file: " + path);
        }
        design_.Maker = h[kOffMaker];
        design_.Device = h[kOffDevice];
        design_.ChipCount = h[kOffChips];
        design_.DataSize = bin::LoadLE<std::uint32_t>(h.data() + kOffDataSize);
        design_.SpareSize = bin::LoadLE<std::uint32_t>(h.data() + kOffSpareSize);
        design_.PagesPerBlock = bin::LoadLE<std::uint32_t>(h.data() + kOffPagesPerBlock);
        design_.BlocksPerChip = bin::LoadLE<std::uint32_t>(h.data() + kOffBlocksPerChip);
        const std::uint32_t badCount = bin::LoadLE<std::uint32_t>(h.data() + kOffBadCount);
        if (badCount > kMaxBadBlocks) {
            throw glo::Exception_t(GLO_HERE, "Corrupt simulated card file: " + path);
        }
        CheckDesign(design_, path);
        bad_.assign(TotalBlocks(), false);
        for (std::uint32_t i = 0; i < badCount; ++i) {
            const std::uint32_t b = bin::LoadLE<std::uint32_t>(h.data() + kOffBadList + 4 * i);
            if (b >= TotalBlocks()) {
                throw glo::Exception_t(GLO_HERE, "Corrupt simulated card file: " + path);
            }
            // Bad blocks are kept in file order; bad_ gives constant-time lookup.
            design_.BadBlocks.push_back(b);
            bad_[b] = true;
        }
        const Layout_t layout = LayoutOf(design_, version);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            ThrowFileError(GLO_HERE, path);
        }
        if (static_cast<std::uint64_t>(st.st_size) < layout.fileSize) {
            throw glo::Exception_t(GLO_HERE, "Truncated simulated card file: " + path);
        }
        bitmapOffset_ = layout.bitmap;
        keptOffset_ = layout.kept;
        complemented_ = version == kCardVersionWithoutKept;
        rawOffset_ = layout.raw;
        metaSize_ = layout.raw;
        void* map = ::mmap(nullptr, metaSize_, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                           MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            ThrowFileError(GLO_HERE, path);
        }
        meta_ = static_cast<std::uint8_t*>(map);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

CardFile_t::~CardFile_t() {
    if (meta_) {
        ::munmap(meta_, metaSize_);
    }
    ::close(fd_);
}

// Counter and log fields are little-endian 32-bit values in the mapped metadata.
std::uint32_t CardFile_t::Get32(std::uint64_t at) const noexcept {
    return bin::LoadLE<std::uint32_t>(meta_ + at);
}

// On a read-only card the write is dropped silently, so counters and the violation log stay as
// they were.
void CardFile_t::Put32(std::uint64_t at, std::uint32_t value) noexcept {
    if (writable_) {
        bin::StoreLE<std::uint32_t>(meta_ + at, value);
    }
}

bool CardFile_t::IsBadBlock(std::uint32_t block) const noexcept {
    return block < bad_.size() && bad_[block];
}

// A reusable buffer that only grows; its contents are not cleared between uses.
std::uint8_t* CardFile_t::Scratch(std::size_t n) {
    if (scratch_.size() < n) {
        scratch_.resize(n);
    }
    return scratch_.data();
}

// Without a kept bitmap, every page counts as kept, so its stored bytes always matter.
bool CardFile_t::IsKept(std::uint64_t page) const noexcept {
    return keptOffset_ == 0 || ((meta_[keptOffset_ + page / 8] >> (page % 8)) & 1u);
}

// Returns how many pages from page, up to count, share the first page's kept state, which goes to
// kept; the result is at least 1. For example, kept, kept, unkept gives 2 with kept true.
std::uint32_t CardFile_t::KeptRun(std::uint64_t page, std::uint32_t count,
                                  bool& kept) const noexcept {
    kept = IsKept(page);
    std::uint32_t n = 1;
    while (n < count && IsKept(page + n) == kept) {
        ++n;
    }
    return n;
}

// Reads the pages in runs of equal kept state. Kept runs come from the file, complemented back
// where needed, and unkept runs read as 0xFF without touching the file.
void CardFile_t::ReadPages(std::uint64_t page, std::uint32_t count, std::uint8_t* out) const {
    const std::uint32_t raw = RawPageSize();
    for (std::uint32_t done = 0; done < count;) {
        bool kept = false;
        const std::uint32_t run = KeptRun(page + done, count - done, kept);
        std::uint8_t* to = out + static_cast<std::size_t>(done) * raw;
        const std::size_t n = static_cast<std::size_t>(run) * raw;
        if (kept) {
            PreadAll(fd_, to, n, RawOffset(page + done), path_);
            if (complemented_) {
                ComplementInPlace(to, n);
            }
        } else {
            std::memset(to, 0xFF, n);
        }
        done += run;
    }
}

// The fast path applies only to the plain format when every page is unkept: the caller's bytes are
// written directly. Otherwise the result is built run by run in the scratch buffer and written in
// one go. In the complemented format, old byte 0xF0 is stored as 0x0F; programming 0x3C must leave
// 0x30, stored as 0xCF, and 0x0F | ~0x3C gives 0xCF. With a kept bitmap, the pages are then marked
// kept.
void CardFile_t::ProgramPages(std::uint64_t page, std::uint32_t count, const std::uint8_t* data) {
    const std::uint32_t raw = RawPageSize();
    const std::size_t total = static_cast<std::size_t>(count) * raw;
    bool kept = false;
    if (!complemented_ && KeptRun(page, count, kept) == count && !kept) {
        // Erased pages take the new bytes as they are: straight from the caller.
        PwriteAll(fd_, data, total, RawOffset(page), path_);
    } else {
        std::uint8_t* stored = Scratch(total);
        // Programming ANDs the new bytes into the old ones; an erased page (0xFF) simply
        // takes them. Complemented files store ~(old & new) == ~old | ~new.
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t run = KeptRun(page + done, count - done, kept);
            const std::size_t at = static_cast<std::size_t>(done) * raw;
            const std::size_t n = static_cast<std::size_t>(run) * raw;
            if (kept) {
                PreadAll(fd_, stored + at, n, RawOffset(page + done), path_);
                if (complemented_) {
                    OrComplementInto(stored + at, data + at, n);
                } else {
                    AndInto(stored + at, data + at, n);
                }
            } else if (complemented_) {
                ComplementInto(stored + at, data + at, n);
            } else {
                std::memcpy(stored + at, data + at, n);
            }
            done += run;
        }
        PwriteAll(fd_, stored, total, RawOffset(page), path_);
    }
    if (keptOffset_ != 0) {
        PutBits(meta_ + keptOffset_, page, count, true);
    }
}

// In the complemented format the raw bytes are punched out, or else overwritten with zeros in
// pieces of at most 1 MiB, since zeros read as 0xFF. With a kept bitmap, only the kept bits are
// cleared and the stale bytes stay in the file. Both formats clear the programmed bits; erase
// counters are left to the caller.
void CardFile_t::EraseBlocks(std::uint32_t first, std::uint32_t count) {
    GLO_ASSERT(first <= TotalBlocks() && count <= TotalBlocks() - first);
    const std::uint64_t firstPage = static_cast<std::uint64_t>(first) * design_.PagesPerBlock;
    const std::uint64_t pages = static_cast<std::uint64_t>(count) * design_.PagesPerBlock;
    if (!writable_) {
        win::SetLastError(win::kErrorAccessDenied);
        throw win::FileError_t(GLO_HERE, path_);
    }
    if (keptOffset_ == 0) {
        // No kept bitmap: the stored bytes themselves must read as erased.
        const std::uint64_t at = RawOffset(firstPage);
        const std::uint64_t n = pages * RawPageSize();
        if (n > 0 && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                 static_cast<off_t>(at), static_cast<off_t>(n)) != 0) {
            // No holes on this file system: write zeros, a bounded piece at a time.
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20));
            const std::vector<std::uint8_t> zeros(piece, 0);
            for (std::uint64_t done = 0; done < n; done += piece) {
                const auto step =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - done));
                PwriteAll(fd_, zeros.data(), step, at + done, path_);
            }
        }
    } else {
        PutBits(meta_ + keptOffset_, firstPage, pages, false);
    }
    PutBits(meta_ + bitmapOffset_, firstPage, pages, false);
}

namespace {

// A byte whose bits are each set with chance `p`.
std::uint8_t RandomMask(glo::SplitMix64_t& random, double p) {
    std::uint8_t m = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (random.Chance(p)) {
            m = static_cast<std::uint8_t>(m | (1u << k));
        }
    }
    return m;
}

}  // namespace

// Programs a page as if the power failed part way. Each bit the full program would clear is
// cleared only where the mask, drawn from seed with chance done, picked it. All other bits are set
// to 1, which the AND in ProgramPages leaves unchanged. The same seed gives the same torn page.
void CardFile_t::TearProgram(std::uint64_t page, const std::uint8_t* data, double done,
                             std::uint64_t seed) {
    GLO_ASSERT(page < TotalPages() && done >= 0.0 && done <= 1.0);
    glo::SplitMix64_t random(seed);
    std::vector<std::uint8_t> torn(RawPageSize());
    for (std::size_t i = 0; i < torn.size(); ++i) {
        // A zero bit of the program is cleared only where the mask chose it.
        torn[i] = static_cast<std::uint8_t>(data[i] | ~RandomMask(random, done));
    }
    ProgramPages(page, 1, torn.data());
}

// Moves each kept page of the block part of the way back to erased by setting bits chosen with
// chance done; unkept pages already read as erased. The result is written straight to the file,
// complemented again for the older format, and the kept and programmed bits are left as they were.
void CardFile_t::TearErase(std::uint32_t block, double done, std::uint64_t seed) {
    GLO_ASSERT(block < TotalBlocks() && done >= 0.0 && done <= 1.0);
    if (!writable_) {
        win::SetLastError(win::kErrorAccessDenied);
        throw win::FileError_t(GLO_HERE, path_);
    }
    glo::SplitMix64_t random(seed);
    const std::uint32_t raw = RawPageSize();
    std::vector<std::uint8_t> stored(raw);
    const std::uint64_t first = static_cast<std::uint64_t>(block) * design_.PagesPerBlock;
    for (std::uint64_t page = first; page < first + design_.PagesPerBlock; ++page) {
        if (!IsKept(page)) {
            continue;  // already erased
        }
        ReadPages(page, 1, stored.data());
        for (std::uint8_t& b : stored) {
            b = static_cast<std::uint8_t>(b | RandomMask(random, done));
        }
        if (complemented_) {
            ComplementInPlace(stored.data(), raw);
        }
        PwriteAll(fd_, stored.data(), raw, RawOffset(page), path_);
    }
}

// Flips one stored bit of a page. An unkept page is first written as 0xFF and marked kept, so the
// flip lands on erased content rather than on stale bytes. That branch runs only with a kept
// bitmap, since IsKept is always true without one. In the complemented format, flipping a stored
// bit flips the page bit the same way.
void CardFile_t::FlipBit(std::uint64_t page, std::uint32_t bit) {
    GLO_ASSERT(page < TotalPages() && bit < RawPageSize() * 8);
    if (!IsKept(page)) {
        // An erased page whose stale bytes do not count: store it as erased first.
        const std::vector<std::uint8_t> erased(RawPageSize(), 0xFF);
        PwriteAll(fd_, erased.data(), erased.size(), RawOffset(page), path_);
        PutBits(meta_ + keptOffset_, page, 1, true);
    }
    std::uint8_t byte = 0;
    const std::uint64_t at = RawOffset(page) + bit / 8;
    PreadAll(fd_, &byte, 1, at, path_);
    byte = static_cast<std::uint8_t>(byte ^ (1u << (bit % 8)));
    PwriteAll(fd_, &byte, 1, at, path_);
}

// Holds one bit per card page, set on program and cleared by erase; Board uses it to spot a page
// programmed twice.
bool CardFile_t::IsProgrammed(std::uint64_t page) const noexcept {
    return (meta_[bitmapOffset_ + page / 8] >> (page % 8)) & 1u;
}

void CardFile_t::MarkProgrammed(std::uint64_t page) noexcept {
    if (writable_) {
        meta_[bitmapOffset_ + page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
    }
}

// Each block's counter slot holds three words, erases at +0, programs at +4 and reads at +8,
// returned in that order.
BlockCounters_t CardFile_t::Counters(std::uint32_t block) const noexcept {
    const std::uint64_t at = kCountersOffset + static_cast<std::uint64_t>(block) * kCounterSize;
    return {Get32(at), Get32(at + 4), Get32(at + 8)};
}

void CardFile_t::CountErase(std::uint32_t block) noexcept {
    const std::uint64_t at = kCountersOffset + static_cast<std::uint64_t>(block) * kCounterSize;
    Put32(at, Get32(at) + 1);
}

void CardFile_t::CountPrograms(std::uint32_t block, std::uint32_t pages) noexcept {
    const std::uint64_t at = kCountersOffset + static_cast<std::uint64_t>(block) * kCounterSize + 4;
    Put32(at, Get32(at) + pages);
}

void CardFile_t::CountReads(std::uint32_t block, std::uint32_t pages) noexcept {
    const std::uint64_t at = kCountersOffset + static_cast<std::uint64_t>(block) * kCounterSize + 8;
    Put32(at, Get32(at) + pages);
}

// The count keeps rising past kMaxViolations while only the first kMaxViolations records are
// stored, so ViolationCount can exceed what Violations returns. On a read-only card, nothing
// changes.
void CardFile_t::AddViolation(const ViolationRecord_t& r) noexcept {
    const std::uint32_t n = Get32(kOffViolations);
    if (n < kMaxViolations) {
        const std::uint64_t at = kViolationsOffset + static_cast<std::uint64_t>(n) * kViolationSize;
        Put32(at, static_cast<std::uint32_t>(r.Kind));
        Put32(at + 4, r.Chip);
        Put32(at + 8, r.Address);
        Put32(at + 12, r.Value);
    }
    Put32(kOffViolations, n + 1);
}

std::uint32_t CardFile_t::ViolationCount() const noexcept {
    return Get32(kOffViolations);
}

// Returns the stored records in order, at most kMaxViolations of them, even when more were
// counted.
std::vector<ViolationRecord_t> CardFile_t::Violations() const {
    const std::uint32_t n = std::min(ViolationCount(), kMaxViolations);
    std::vector<ViolationRecord_t> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = kViolationsOffset + static_cast<std::uint64_t>(i) * kViolationSize;
        out.push_back(
            {static_cast<Violation_t>(Get32(at)), Get32(at + 4), Get32(at + 8), Get32(at + 12)});
    }
    return out;
}

}  // namespace usb::sim
