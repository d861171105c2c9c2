#include "app/VupReader.h"

#include <cstring>

#include "app/VupBadFile.h"
#include "app/VupByteSum.h"
#include "app/VupFormat.h"
#include "app/VupWriter.h"

namespace app {

namespace {

// How far the cursor moves between two reports to VupConsumedIntf_t.
constexpr std::size_t kConsumedStep = std::size_t{4} << 20;

// Reports progress through the input every kConsumedStep bytes; one compare per record.
class ConsumedTicker_t {
public:
    explicit ConsumedTicker_t(VupConsumedIntf_t* target) noexcept : sink(target) {}
    void At(std::size_t pos) {
        if (sink != nullptr && pos >= next) {
            sink->Consumed(pos);
            next = pos + kConsumedStep;
        }
    }

private:
    VupConsumedIntf_t* sink;
    std::size_t next = kConsumedStep;
};

}  // namespace

void VupReader_t::CheckHeader() {
    if (size < vup::kMagicSize) {
        throw BadVupFile_t(GLO_HERE, vup::kNotEnoughHeaderData);
    }
    if (std::memcmp(base, vup::kMagic, vup::kMagicSize) != 0) {
        throw BadVupFile_t(GLO_HERE, vup::kInvalidHeader);
    }
    pos = vup::kMagicSize;
    sum = vup::ByteSum(base, vup::kMagicSize);
    if (ReadField() != vup::kFormatVersion) {
        throw BadVupFile_t(GLO_HERE, vup::kInvalidFormatVersion);
    }
}

std::uint16_t VupReader_t::ReadField() {
    if (size - pos < vup::kFieldSize) {
        throw BadVupFile_t(GLO_HERE, vup::kPrematureEndOfFile);
    }
    const std::uint8_t lo = base[pos];
    const std::uint8_t hi = base[pos + 1];
    pos += vup::kFieldSize;
    sum = static_cast<std::uint8_t>(sum + lo + hi);
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

void VupReader_t::Validate(VupConsumedIntf_t* consumed) {
    CheckHeader();
    ConsumedTicker_t ticker(consumed);
    for (;;) {
        // Type field: a clean end here is the only way a sound file ends.
        if (size - pos < vup::kFieldSize) {
            if (pos == size) {
                return;
            }
            throw BadVupFile_t(GLO_HERE, vup::kInvalidFileLength);
        }
        const std::uint16_t type = ReadField();
        const std::uint16_t length = ReadField();
        if (length > size - pos) {
            throw BadVupFile_t(GLO_HERE, vup::kInvalidData);
        }
        const std::uint8_t* data = base + pos;
        if (type == vup::kTypeChecksum) {
            if (length != vup::kChecksumLength) {
                throw BadVupFile_t(GLO_HERE, vup::kInvalidRecord);
            }
            sum = static_cast<std::uint8_t>(sum + data[0]);
            if (sum != 0) {
                throw BadVupFile_t(GLO_HERE, vup::kInvalidChecksum);
            }
        } else if (type != vup::kTypePadding) {
            sum = static_cast<std::uint8_t>(sum + vup::ByteSum(data, length));
        }
        pos += length;
        ticker.At(pos);
    }
}

void VupReader_t::CopyRecords(VupWriter_t& out, VupConsumedIntf_t* consumed) {
    CheckHeader();
    ConsumedTicker_t ticker(consumed);
    while (pos != size) {
        if (size - pos < vup::kFieldSize) {
            throw BadVupFile_t(GLO_HERE, vup::kInvalidFileLength);
        }
        const std::uint16_t type = ReadField();
        const std::uint16_t length = ReadField();
        if (length > size - pos) {
            throw BadVupFile_t(GLO_HERE, vup::kInvalidData);
        }
        const std::uint8_t* data = base + pos;
        pos += length;
        switch (type) {
            case vup::kTypeEndZero:
            case vup::kTypeEnd:
                // The end record closes the input; nothing may follow it.
                if (pos != size) {
                    throw BadVupFile_t(GLO_HERE, vup::kInvalidFileLength);
                }
                return;
            case vup::kTypeChecksum:
                if (length != vup::kChecksumLength) {
                    throw BadVupFile_t(GLO_HERE, vup::kInvalidRecord);
                }
                sum = static_cast<std::uint8_t>(sum + data[0]);
                if (sum != 0) {
                    throw BadVupFile_t(GLO_HERE, vup::kInvalidChecksum);
                }
                break;
            case vup::kTypePadding:
                break;
            case vup::kTypeIdentifier:
            case vup::kTypeDropped:
                sum = static_cast<std::uint8_t>(sum + vup::ByteSum(data, length));
                break;
            default: {
                const std::uint8_t dataSum = vup::ByteSum(data, length);
                sum = static_cast<std::uint8_t>(sum + dataSum);
                out.WriteRecord(type, data, length, dataSum);
                break;
            }
        }
        ticker.At(pos);
    }
}

}  // namespace app
